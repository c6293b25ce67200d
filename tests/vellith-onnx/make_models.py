"""Writes the small ONNX models the session-layer tests load.

Usage: make_models.py <output folder>

scale.onnx   x float [1, 4, "h", "w"] -> y = x * 2 + 1, through a 64 x 64 MatMul whose 16 KiB weight
             initializer is large enough that the optimised graph keeps it in a companion file.
twice.onnx   x float ["n", 3] -> y = x + x.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
IR_VERSION = 7


def save(path, graph):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="vellith-onnx tests")
    model.ir_version = IR_VERSION
    onnx.checker.check_model(model)
    onnx.save(model, path)


def scale_model(path):
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 4, "h", "w"])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 4, "h", "w"])
    # Reshape to rows of 64 values, multiply by 2 * identity, reshape back, add 1.
    eye = numpy_helper.from_array((2.0 * np.eye(64)).astype(np.float32), "eye2")
    one = numpy_helper.from_array(np.array([1.0], dtype=np.float32), "one")
    flat = numpy_helper.from_array(np.array([-1, 64], dtype=np.int64), "flat")
    nodes = [
        helper.make_node("Shape", ["x"], ["xshape"]),
        helper.make_node("Reshape", ["x", "flat"], ["rows"]),
        helper.make_node("MatMul", ["rows", "eye2"], ["scaled"]),
        helper.make_node("Reshape", ["scaled", "xshape"], ["back"]),
        helper.make_node("Add", ["back", "one"], ["y"]),
    ]
    save(path, helper.make_graph(nodes, "scale", [x], [y], initializer=[eye, one, flat]))


def twice_model(path):
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, ["n", 3])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, ["n", 3])
    save(path, helper.make_graph([helper.make_node("Add", ["x", "x"], ["y"])], "twice", [x], [y]))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    scale_model(os.path.join(out, "scale.onnx"))
    twice_model(os.path.join(out, "twice.onnx"))


if __name__ == "__main__":
    main()
