"""Writes small embedding models with the input signatures the embedding engine tells apart.

Usage: make_embedding_models.py <output folder>

features384.onnx  features float [n, 256] -> MatMul with W [256, 384], W[j][j] = 1: the output
                  row is the text's 256 features followed by 128 zeros
features300.onnx  the same into 300 columns (W[j][j] = 1, j < 256): projected to 384 by the engine
features_rank1.onnx  features [n, 256] -> ReduceSum over rows, [256]: one vector for the batch
tokens_int64.onnx    ids int64 [n, L], mask int64 [n, L] -> Cast(ids) float [n, L]
tokens_int32.onnx    ids int32 [n, L] -> Cast float [n, L] (a signature the engine refuses)
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def feature_model(path, cols):
    w = np.zeros((256, cols), dtype=np.float32)
    for j in range(min(256, cols)):
        w[j, j] = 1.0
    graph = helper.make_graph(
        [helper.make_node("MatMul", ["features", "W"], ["embedding"])],
        "features",
        [helper.make_tensor_value_info("features", TensorProto.FLOAT, ["n", 256])],
        [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, ["n", cols])],
        [numpy_helper.from_array(w, "W")],
    )
    save(graph, path)


def rank1_model(path):
    axes = numpy_helper.from_array(np.array([0], dtype=np.int64), "axes")
    graph = helper.make_graph(
        [helper.make_node("ReduceSum", ["features", "axes"], ["embedding"], keepdims=0)],
        "rank1",
        [helper.make_tensor_value_info("features", TensorProto.FLOAT, ["n", 256])],
        [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, [256])],
        [axes],
    )
    save(graph, path)


def token_model(path, id_type, with_mask):
    inputs = [helper.make_tensor_value_info("input_ids", id_type, ["n", "L"])]
    if with_mask:
        inputs.append(helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["n", "L"]))
    graph = helper.make_graph(
        [helper.make_node("Cast", ["input_ids"], ["out"], to=TensorProto.FLOAT)],
        "tokens",
        inputs,
        [helper.make_tensor_value_info("out", TensorProto.FLOAT, ["n", "L"])],
    )
    save(graph, path)


def main():
    out = sys.argv[1]
    feature_model(out + "/features384.onnx", 384)
    feature_model(out + "/features300.onnx", 300)
    rank1_model(out + "/features_rank1.onnx")
    token_model(out + "/tokens_int64.onnx", TensorProto.INT64, True)
    token_model(out + "/tokens_int32.onnx", TensorProto.INT32, False)


if __name__ == "__main__":
    main()
