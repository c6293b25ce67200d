"""Writes the small ONNX models that the asset_probe tests load: one per input layout.

Usage: make_models.py <output folder>
"""
import os
import sys

import onnx
from onnx import TensorProto, helper

# Old enough for every runtime the probe supports, new enough for the operators used here.
OPSET = 13
IR_VERSION = 7


def token_model(path, names, output_shape):
    """int64 [batch, sequence] inputs summed and cast to one float output."""
    inputs = [helper.make_tensor_value_info(n, TensorProto.INT64, ["batch", "sequence"]) for n in names]
    nodes = []
    current = names[0]
    for i, name in enumerate(names[1:]):
        out = f"sum_{i}"
        nodes.append(helper.make_node("Add", [current, name], [out]))
        current = out
    nodes.append(helper.make_node("Cast", [current], ["embeddings"], to=TensorProto.FLOAT))
    output = helper.make_tensor_value_info("embeddings", TensorProto.FLOAT, output_shape)
    save(path, helper.make_graph(nodes, "probe_tokens", inputs, [output]))


def single_input_model(path):
    x = helper.make_tensor_value_info("input", TensorProto.FLOAT, ["n", 8])
    y = helper.make_tensor_value_info("output", TensorProto.FLOAT, ["n", 8])
    save(path, helper.make_graph([helper.make_node("Identity", ["input"], ["output"])],
                                 "probe_single", [x], [y]))


def save(path, graph):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                              producer_name="asset_probe tests")
    model.ir_version = IR_VERSION
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    token_model(os.path.join(out, "three_inputs.onnx"),
                ["input_ids", "attention_mask", "token_type_ids"], ["batch", "sequence"])
    token_model(os.path.join(out, "two_inputs.onnx"), ["input_ids", "attention_mask"],
                ["batch", "sequence"])
    token_model(os.path.join(out, "reversed_inputs.onnx"), ["attention_mask", "input_ids"],
                ["batch", "sequence"])
    token_model(os.path.join(out, "four_inputs.onnx"),
                ["input_ids", "attention_mask", "token_type_ids", "position_ids"],
                ["batch", "sequence"])
    token_model(os.path.join(out, "ids_only.onnx"), ["input_ids"], ["batch", "sequence"])
    single_input_model(os.path.join(out, "single_input.onnx"))


if __name__ == "__main__":
    main()
