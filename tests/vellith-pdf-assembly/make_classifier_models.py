"""Writes small picture-classifier models for the classifier tests.

Usage: make_classifier_models.py <output folder>

classes26.onnx  input float [1, 3, 224, 224] -> logits [1, 26]: the channel means times a fixed
                3 x 26 weight; a red picture scores "photograph" (1) highest, a blue one "bar_chart" (5).
classes30.onnx  the same with 30 outputs; positions 26 to 29 score like 1 (red) and are "other".
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def model(path, n):
    w = np.zeros((3, n), dtype=np.float32)
    w[0, 1] = 4.0   # red -> photograph
    w[2, 5] = 4.0   # blue -> bar_chart
    for k in range(26, n):
        w[0, k] = 3.0
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 224, 224])
    y = helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, n])
    nodes = [
        helper.make_node("GlobalAveragePool", ["input"], ["pooled"]),
        helper.make_node("Flatten", ["pooled"], ["means"]),
        helper.make_node("MatMul", ["means", "w"], ["logits"]),
    ]
    graph = helper.make_graph(nodes, "classes", [x], [y], initializer=[numpy_helper.from_array(w, "w")])
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="vellith tests")
    m.ir_version = 7
    onnx.checker.check_model(m)
    onnx.save(m, path)


out = sys.argv[1]
os.makedirs(out, exist_ok=True)
model(os.path.join(out, "classes26.onnx"), 26)
model(os.path.join(out, "classes30.onnx"), 30)
