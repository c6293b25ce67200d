#!/usr/bin/env python3
"""Writes a small code and formula model with exact behaviour (python3-onnx) and its tokenizer.json.

Usage: make_code_formula_model.py <folder> <mode>, mode "ends", "loops" or "bad_image_id".

vision.onnx: pixel_values [N, 3, 512, 512] -> image_features [N, 64, 576], every value the mean
of its image's block (so the features stay within [-1, 1]).
embed.onnx: input_ids [1, n] -> inputs_embeds [1, n, 576], every value the token's id.
decoder_kv.onnx: the next token is NEXT[largest id among the fed embeddings], so the first step
reads the task word ("<code>" and "<formula>" hold the prompt's largest ids) and every later step
the token it was fed; the logits hold a second 1 at id 0, so a decoder that took the lowest of two
equal scores would write "!" instead. new_k / new_v append the fed positions to the caches.
"ends": <formula> -> x ^ 2 </formula> -> end; <code> -> <_sql_> " " 1 </code> -> end.
"loops": <formula> -> x ^ x ^ ... for ever.
"bad_image_id": as "ends", but the tokenizer gives "<image>" another id than the model's.
"""
import json
import os
import sys

import onnx
from onnx import TensorProto, helper

folder, mode = sys.argv[1], sys.argv[2]
os.makedirs(folder, exist_ok=True)
END = 100338
V = END + 1


def byte_char(b):
    printable = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    if b in printable:
        return chr(b)
    return chr(256 + [x for x in range(256) if x not in printable].index(b))


chars = ["!"] + [byte_char(ord(c)) for c in "user:\nassitnx^2 1"]
vocab = {}
for c in chars:
    vocab.setdefault(c, len(vocab))
merges = ["u s", "us e", "use r"]
for m in merges:
    vocab.setdefault(m.replace(" ", ""), len(vocab))
added = {"<|start_of_role|>": 1000, "<fake_token_around_image>": 1001, "<global-img>": 1002,
         "<end_of_utterance>": 1003, "</formula>": 1004, "</code>": 1005, "<_sql_>": 1006,
         "<image>": 100270 if mode != "bad_image_id" else 5000, "<code>": 2000, "<formula>": 2001}
for r in range(1, 5):
    for c in range(1, 5):
        added["<row_%d_col_%d>" % (r, c)] = 1100 + r * 10 + c
tokenizer = {
    "version": "1.0",
    "added_tokens": [{"id": i, "content": t, "special": True} for t, i in added.items()],
    "normalizer": None,
    "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": True},
    "decoder": {"type": "ByteLevel"},
    "model": {"type": "BPE", "vocab": vocab, "merges": merges},
}
with open(os.path.join(folder, "tokenizer.json"), "w") as f:
    json.dump(tokenizer, f)

ids = lambda text: [vocab[byte_char(b)] for b in text.encode()]
nxt = [0] * V
if mode == "loops":
    x, caret = ids("x^")
    nxt[2001], nxt[x], nxt[caret] = x, caret, x
else:
    chain = [2001] + ids("x^2") + [1004, END]
    for a, b in zip(chain, chain[1:]):
        nxt[a] = b
    chain = [2000, 1006] + ids(" 1") + [1005, END]
    for a, b in zip(chain, chain[1:]):
        nxt[a] = b


def save(graph, name):
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    onnx.save(m, os.path.join(folder, name))


save(helper.make_graph(
    [
        helper.make_node("ReduceMean", ["pixel_values"], ["m"], axes=[1, 2, 3], keepdims=1),
        helper.make_node("Reshape", ["m", "s3"], ["m3"]),
        helper.make_node("Expand", ["m3", "full"], ["image_features"]),
    ],
    "vision",
    [helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, ["n", 3, 512, 512])],
    [helper.make_tensor_value_info("image_features", TensorProto.FLOAT, ["n", 64, 576])],
    [helper.make_tensor("s3", TensorProto.INT64, [3], [-1, 1, 1]),
     helper.make_tensor("full", TensorProto.INT64, [3], [1, 64, 576])],
), "vision.onnx")

save(helper.make_graph(
    [
        helper.make_node("Cast", ["input_ids"], ["f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["f", "ax2"], ["f3"]),
        helper.make_node("Expand", ["f3", "wide"], ["inputs_embeds"]),
    ],
    "embed",
    [helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "n"])],
    [helper.make_tensor_value_info("inputs_embeds", TensorProto.FLOAT, [1, "n", 576])],
    [helper.make_tensor("ax2", TensorProto.INT64, [1], [2]),
     helper.make_tensor("wide", TensorProto.INT64, [3], [1, 1, 576])],
), "embed.onnx")

cache = lambda name, dim: helper.make_tensor_value_info(name, TensorProto.FLOAT, [30, 1, 3, dim, 64])
save(helper.make_graph(
    [
        helper.make_node("Slice", ["inputs_embeds", "z", "one", "ax2"], ["first"]),
        helper.make_node("ReduceMax", ["first"], ["top"], axes=[1, 2], keepdims=0),
        helper.make_node("Cast", ["top"], ["prev"], to=TensorProto.INT64),
        helper.make_node("Gather", ["next_table", "prev"], ["tok"]),
        helper.make_node("OneHot", ["tok", "depth", "onoff"], ["oh"]),
        helper.make_node("OneHot", ["z", "depth", "onoff"], ["oh0"]),
        helper.make_node("Add", ["oh", "oh0"], ["logits"]),
        helper.make_node("Cast", ["position_ids"], ["pf"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["pf", "s5"], ["p5"]),
        helper.make_node("Expand", ["p5", "heads"], ["pk"]),
        helper.make_node("Concat", ["past_k", "pk"], ["new_k"], axis=3),
        helper.make_node("Concat", ["past_v", "pk"], ["new_v"], axis=3),
    ],
    "decoder_kv",
    [helper.make_tensor_value_info("inputs_embeds", TensorProto.FLOAT, [1, "s", 576]),
     helper.make_tensor_value_info("position_ids", TensorProto.INT64, [1, "s"]),
     cache("past_k", "p"), cache("past_v", "p")],
    [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, V]),
     cache("new_k", "q"), cache("new_v", "q")],
    [helper.make_tensor("z", TensorProto.INT64, [1], [0]),
     helper.make_tensor("one", TensorProto.INT64, [1], [1]),
     helper.make_tensor("ax2", TensorProto.INT64, [1], [2]),
     helper.make_tensor("next_table", TensorProto.INT64, [V], nxt),
     helper.make_tensor("depth", TensorProto.INT64, [1], [V]),
     helper.make_tensor("onoff", TensorProto.FLOAT, [2], [0.0, 1.0]),
     helper.make_tensor("s5", TensorProto.INT64, [5], [1, 1, 1, -1, 1]),
     helper.make_tensor("heads", TensorProto.INT64, [5], [30, 1, 3, 1, 64])],
), "decoder_kv.onnx")
