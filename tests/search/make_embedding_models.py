"""Writes small embedding models with the input signatures the embedding engine tells apart.

Usage: make_embedding_models.py <output folder>

features384.onnx  features float [n, 256] -> MatMul with W [256, 384], W[j][j] = 1: the output
                  row is the text's 256 features followed by 128 zeros
features300.onnx  the same into 300 columns (W[j][j] = 1, j < 256): projected to 384 by the engine
features_rank1.onnx  features [n, 256] -> ReduceSum over rows, [256]: one vector for the batch
tokens_int64.onnx    ids int64 [n, L], mask int64 [n, L] -> Cast(ids) float [n, L]
tokens_int32.onnx    ids int32 [n, L] -> Cast float [n, L] (a signature the engine refuses)
tokens_int32_mask.onnx  ids int32 and mask int64: the input names of a token model, with ids the
                     engine cannot feed
named_input.onnx     one float input named "input" [n, 256] -> Identity
reordered.onnx       input_ids, token_type_ids, attention_mask int64 -> Cast(ids): the names of a
                     token model in an order the lane does not take
onehot2.onnx         ids, mask int64 [n, L] -> Gather over a 16 x 16 identity: [n, L, 16], row t
                     the one-hot vector of id t
onehot3.onnx         ids, mask, token types int64 [n, L] -> the same table at ids + token types, so
                     any non-zero token type moves the hot column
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


def token_model(path, id_type, with_mask, extra=()):
    inputs = [helper.make_tensor_value_info("input_ids", id_type, ["n", "L"])]
    for name in extra:
        inputs.append(helper.make_tensor_value_info(name, TensorProto.INT64, ["n", "L"]))
    if with_mask:
        inputs.append(helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["n", "L"]))
    graph = helper.make_graph(
        [helper.make_node("Cast", ["input_ids"], ["out"], to=TensorProto.FLOAT)],
        "tokens",
        inputs,
        [helper.make_tensor_value_info("out", TensorProto.FLOAT, ["n", "L"])],
    )
    save(graph, path)


def onehot_model(path, with_types):
    inputs = [
        helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["n", "L"]),
        helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["n", "L"]),
    ]
    nodes = []
    index = "input_ids"
    if with_types:
        inputs.append(helper.make_tensor_value_info("token_type_ids", TensorProto.INT64, ["n", "L"]))
        nodes.append(helper.make_node("Add", ["input_ids", "token_type_ids"], ["shifted"]))
        index = "shifted"
    nodes.append(helper.make_node("Gather", ["E", index], ["hidden"], axis=0))
    graph = helper.make_graph(
        nodes,
        "onehot",
        inputs,
        [helper.make_tensor_value_info("hidden", TensorProto.FLOAT, ["n", "L", 16])],
        [numpy_helper.from_array(np.eye(16, dtype=np.float32), "E")],
    )
    save(graph, path)


def named_input_model(path):
    graph = helper.make_graph(
        [helper.make_node("Identity", ["input"], ["embedding"])],
        "named",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, ["n", 256])],
        [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, ["n", 256])],
    )
    save(graph, path)


def main():
    out = sys.argv[1]
    feature_model(out + "/features384.onnx", 384)
    feature_model(out + "/features300.onnx", 300)
    rank1_model(out + "/features_rank1.onnx")
    token_model(out + "/tokens_int64.onnx", TensorProto.INT64, True)
    token_model(out + "/tokens_int32.onnx", TensorProto.INT32, False)
    token_model(out + "/tokens_int32_mask.onnx", TensorProto.INT32, True)
    token_model(out + "/reordered.onnx", TensorProto.INT64, True, extra=["token_type_ids"])
    named_input_model(out + "/named_input.onnx")
    onehot_model(out + "/onehot2.onnx", False)
    onehot_model(out + "/onehot3.onnx", True)


if __name__ == "__main__":
    main()
