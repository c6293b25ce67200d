#!/usr/bin/env python3
"""Writes two small OCR models with exact behaviour (python3-onnx), into the folder given.

det.onnx: input x [1, 3, H, W]; output [1, 1, H, W] = (plane 0 + 1) / 2, so a pixel is text
exactly where its first plane (blue, by the detector's plane order) is bright.
rec.onnx: input x [n, 3, 48, W]; output [n, W / 8, 3]: per 8-column band the mean of each
plane, so a red band reads as class 0 (blank), green as class 1, blue as class 2.
cls.onnx: input x [n, 3, 80, 160]; output [n, 2] = (max of plane 1 / 2, max of plane 0): a crop
holding full blue (plane 0, by the classifier's plane order) scores "turned" 1 against at most 0.5.
"""
import sys
import onnx
from onnx import TensorProto, helper

out = sys.argv[1]

det = helper.make_graph(
    [
        helper.make_node("Slice", ["x", "s0", "s1", "ax"], ["p0"]),
        helper.make_node("Add", ["p0", "one"], ["p1"]),
        helper.make_node("Mul", ["p1", "half"], ["y"]),
    ],
    "det",
    [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, "h", "w"])],
    [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 1, "h", "w"])],
    [
        helper.make_tensor("s0", TensorProto.INT64, [1], [0]),
        helper.make_tensor("s1", TensorProto.INT64, [1], [1]),
        helper.make_tensor("ax", TensorProto.INT64, [1], [1]),
        helper.make_tensor("one", TensorProto.FLOAT, [], [1.0]),
        helper.make_tensor("half", TensorProto.FLOAT, [], [0.5]),
    ],
)
m = helper.make_model(det, opset_imports=[helper.make_opsetid("", 13)])
m.ir_version = 8
onnx.save(m, out + "/det.onnx")

rec = helper.make_graph(
    [
        helper.make_node("ReduceMean", ["x"], ["m"], axes=[2], keepdims=0),  # [n, 3, W]
        helper.make_node("Reshape", ["m", "shape"], ["r"]),                   # [n, 3, T, 8]
        helper.make_node("ReduceMean", ["r"], ["b"], axes=[3], keepdims=0),  # [n, 3, T]
        helper.make_node("Transpose", ["b"], ["y"], perm=[0, 2, 1]),          # [n, T, 3]
    ],
    "rec",
    [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["n", 3, 48, "w"])],
    [helper.make_tensor_value_info("y", TensorProto.FLOAT, ["n", "t", 3])],
    [helper.make_tensor("shape", TensorProto.INT64, [4], [0, 3, -1, 8])],
)
m = helper.make_model(rec, opset_imports=[helper.make_opsetid("", 13)])
m.ir_version = 8
onnx.save(m, out + "/rec.onnx")
with open(out + "/dict.txt", "w") as f:
    f.write("a\nb\n")

cls = helper.make_graph(
    [
        helper.make_node("ReduceMax", ["x"], ["m"], axes=[2, 3], keepdims=0),  # [n, 3]
        helper.make_node("Gather", ["m", "idx"], ["g"], axis=1),              # [n, 2]
        helper.make_node("Mul", ["g", "w"], ["y"]),
    ],
    "cls",
    [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["n", 3, 80, 160])],
    [helper.make_tensor_value_info("y", TensorProto.FLOAT, ["n", 2])],
    [helper.make_tensor("idx", TensorProto.INT64, [2], [1, 0]),
     helper.make_tensor("w", TensorProto.FLOAT, [2], [0.5, 1.0])],
)
m = helper.make_model(cls, opset_imports=[helper.make_opsetid("", 13)])
m.ir_version = 8
onnx.save(m, out + "/cls.onnx")
