"""Writes small layout and table-structure models with the signatures the converter loads.

Usage: make_layout_table_models.py <output folder> [script.json]

Their outputs depend on their inputs so that channel order, scaling and normalisation faults
show, and the table decoder plays a script of tags, one row per table, indexed by its cache length.

layout.onnx         pixel_values [batch, 3, 640, 640] -> logits [batch, 5, 17], pred_boxes [batch, 5, 4]
layout_fixed.onnx   the same with the batch fixed at 1 (refuses a batch of several pages)
  query 0 "table" 0.9 with the scripted box; query 1 "text" 0.8 with box (mean R, mean G, 0.2, 0.2);
  query 2 "picture" 0.7 with box (mean B, 0.5, 0.1, 0.1); query 3 "title" exactly at the floor
  (logit ln(3/7)); query 4 a second "table" 0.85 when the script gives two table boxes.
tableformer/encoder.onnx         image [1, 3, 448, 448] -> enc_out [1, 1, 3] (per-channel means),
                                 cross_kt_{0..5} [1, 8, 64, 4], cross_v_{0..5} [1, 8, 4, 64],
                                 cross_k, cross_v [6, 1, 8, 4, 64] (all filled with the mean of R)
tableformer/encoder_stacked.onnx only enc_out, cross_k, cross_v
tableformer/encoder_stacked_no_v.onnx  only enc_out and cross_k
tableformer/decoder_k3.onnx      per-layer caches cache_kt_{i} / cache_v_{i}, batched "tag" [n, 1]
tableformer/decoder_k3_single.onnx  the same with "tag" fixed at [1, 1]
tableformer/decoder_k2.onnx      stacked caches cache_k / cache_v, per-layer cross inputs
tableformer/decoder_k1.onnx      stacked caches and stacked cross inputs
tableformer/decoder_k0.onnx      "tags" [T, 1], stacked cross inputs, one "cache"
tableformer/bbox.onnx            enc_out, tag_h [rows, 512] -> boxes (tag_h[:, 0:4]), classes (2),
                                 its weights in the external file bbox.onnx.data
  Decoder outputs: logits [n, 13] (the script's tag at step t scores 10, others 0; past the script
  the end tag), hidden [n, 512] = (the script's box at step t, the fed tag, the row's cross mean, 0...).

The script (JSON): {"rows": [{"tags": [...], "boxes": [[cx, cy, w, h], ...]}, ...],
                    "table_boxes": [[cx, cy, w, h], ...]} (page fractions; one or two)
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
IR_VERSION = 7
VOCAB = 13
STEPS = 1030
MAX_ROWS = 8
HIDDEN = 512


def save(path, graph, external=None):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="vellith tests")
    model.ir_version = IR_VERSION
    onnx.checker.check_model(model)
    if external:
        onnx.save_model(model, path, save_as_external_data=True, all_tensors_to_one_file=True,
                        location=external, size_threshold=0)
    else:
        onnx.save(model, path)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def i64(*v):
    return np.array(v, dtype=np.int64)


def layout_model(path, batch, table_boxes):
    dim = batch if batch else "batch"
    x = helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [dim, 3, 640, 640])
    logits = helper.make_tensor_value_info("logits", TensorProto.FLOAT, [dim, 5, 17])
    boxes = helper.make_tensor_value_info("pred_boxes", TensorProto.FLOAT, [dim, 5, 4])
    lg = np.full((1, 5, 17), -20.0, dtype=np.float32)
    lg[0, 0, 8] = np.log(0.9 / 0.1)
    lg[0, 1, 9] = np.log(0.8 / 0.2)
    lg[0, 2, 6] = np.log(0.7 / 0.3)
    lg[0, 3, 10] = np.float32(np.log(0.3 / 0.7))
    base = np.zeros((1, 5, 4), dtype=np.float32)
    base[0, 0] = table_boxes[0]
    base[0, 1, 2:] = [0.2, 0.2]
    base[0, 2, 1:] = [0.5, 0.1, 0.1]
    base[0, 3] = [0.5, 0.5, 0.1, 0.1]
    base[0, 4] = [0.5, 0.5, 0.1, 0.1]
    if len(table_boxes) > 1:  # a second table region, query 4
        lg[0, 4, 8] = np.log(0.85 / 0.15)
        base[0, 4] = table_boxes[1]
    m = np.zeros((3, 20), dtype=np.float32)
    m[0, 4] = 1   # query 1 cx = mean R
    m[1, 5] = 1   # query 1 cy = mean G
    m[2, 8] = 1   # query 2 cx = mean B
    nodes = [
        helper.make_node("ReduceMean", ["pixel_values"], ["all_mean"], axes=[1, 2, 3], keepdims=1),
        helper.make_node("Reshape", ["all_mean", "to_n11"], ["all_mean3"]),
        helper.make_node("Mul", ["all_mean3", "zero"], ["zeros"]),
        helper.make_node("Add", ["lg", "zeros"], ["logits"]),
        helper.make_node("ReduceMean", ["pixel_values"], ["ch_mean4"], axes=[2, 3], keepdims=1),
        helper.make_node("Reshape", ["ch_mean4", "to_n3"], ["ch_mean"]),
        helper.make_node("MatMul", ["ch_mean", "m"], ["moved"]),
        helper.make_node("Reshape", ["moved", "to_nq4"], ["moved3"]),
        helper.make_node("Add", ["base", "moved3"], ["pred_boxes"]),
    ]
    inits = [const("lg", lg), const("zero", np.array([0.0], np.float32)), const("base", base), const("m", m),
             const("to_n3", i64(-1, 3)), const("to_n11", i64(-1, 1, 1)), const("to_nq4", i64(-1, 5, 4))]
    save(path, helper.make_graph(nodes, "layout", [x], [logits, boxes], initializer=inits))


def encoder_model(path, per_layer=True, skip_key_layer=None, stacked_v=True):
    x = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, 448, 448])
    outs = [helper.make_tensor_value_info("enc_out", TensorProto.FLOAT, [1, 1, 3])]
    nodes = [
        helper.make_node("ReduceMean", ["image"], ["ch_mean4"], axes=[2, 3], keepdims=1),
        helper.make_node("Reshape", ["ch_mean4", "to_113"], ["enc_out"]),
        helper.make_node("Slice", ["enc_out", "s0", "s1", "s2"], ["mean_r"]),
    ]
    inits = [const("to_113", i64(1, 1, 3)), const("s0", i64(0)), const("s1", i64(1)), const("s2", i64(2))]

    def filled(name, shape):
        inits.append(const(name + "_shape", i64(*shape)))
        nodes.append(helper.make_node("Expand", ["mean_r", name + "_shape"], [name]))
        outs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, list(shape)))

    if per_layer:
        for i in range(6):
            if i != skip_key_layer:
                filled(f"cross_kt_{i}", (1, 8, 64, 4))
        for i in range(6):
            filled(f"cross_v_{i}", (1, 8, 4, 64))
    filled("cross_k", (6, 1, 8, 4, 64))
    if stacked_v:
        filled("cross_v", (6, 1, 8, 4, 64))
    save(path, helper.make_graph(nodes, "encoder", [x], outs, initializer=inits))


def script_tables(script):
    rows = script.get("rows", [])
    # "max_rows": how many rows a decoder step answers (fewer than asked makes a batched step fail).
    max_rows = script.get("max_rows", MAX_ROWS)
    logits = np.zeros((max_rows, STEPS, VOCAB), dtype=np.float32)
    logits[:, :, 3] = 10.0
    boxes = np.zeros((max_rows, STEPS, 4), dtype=np.float32)
    for r, row in enumerate(rows[:max_rows]):
        for s, tag in enumerate(row.get("tags", [])[:STEPS]):
            logits[r, s, :] = 0
            logits[r, s, tag] = 10.0
        for s, box in enumerate(row.get("boxes", [])[:STEPS]):
            boxes[r, s] = box
    return logits, boxes


def decoder_model(path, kind, script, batched=True):
    logits_t, boxes_t = script_tables(script)
    n = "n" if batched else 1
    inputs, outputs, nodes = [], [], []
    inits = [const("L", logits_t), const("B", boxes_t), const("one_i", i64(1)), const("zero_i", i64(0)),
             const("i2", i64(2)), const("i3", i64(3)), const("i4", i64(4)), const("zeros506", np.zeros((1, 506), np.float32))]
    tag_name = "tags" if kind == 0 else "tag"
    inputs.append(helper.make_tensor_value_info(tag_name, TensorProto.INT64, ["T" if kind == 0 else n, 1]))
    # Row count and step index.
    nodes.append(helper.make_node("Shape", [tag_name], ["tag_shape"]))
    nodes.append(helper.make_node("Slice", ["tag_shape", "zero_i", "one_i"], ["rows_or_t"]))
    if kind == 3:
        for i in range(6):
            inputs.append(helper.make_tensor_value_info(f"cache_kt_{i}", TensorProto.FLOAT, [n, 8, 64, "t"]))
        for i in range(6):
            inputs.append(helper.make_tensor_value_info(f"cache_v_{i}", TensorProto.FLOAT, [n, 8, "t", 64]))
    if kind in (3, 2):
        for i in range(6):
            inputs.append(helper.make_tensor_value_info(f"cross_kt_{i}", TensorProto.FLOAT, [n, 8, 64, 4]))
        for i in range(6):
            inputs.append(helper.make_tensor_value_info(f"cross_v_{i}", TensorProto.FLOAT, [n, 8, 4, 64]))
        cross = "cross_kt_0"
    else:
        inputs.append(helper.make_tensor_value_info("cross_k", TensorProto.FLOAT, [6, 1, 8, 4, 64]))
        inputs.append(helper.make_tensor_value_info("cross_v", TensorProto.FLOAT, [6, 1, 8, 4, 64]))
        cross = "cross_k"
    if kind in (2, 1):
        inputs.append(helper.make_tensor_value_info("cache_k", TensorProto.FLOAT, [6, n, 8, "t", 64]))
        inputs.append(helper.make_tensor_value_info("cache_v", TensorProto.FLOAT, [6, n, 8, "t", 64]))
    if kind == 0:
        inputs.append(helper.make_tensor_value_info("cache", TensorProto.FLOAT, [6, "t", 1, 512]))

    if kind == 0:
        nodes.append(helper.make_node("Sub", ["rows_or_t", "one_i"], ["step"]))
        inits.append(const("rows1", i64(1)))
        rows = "rows1"
    else:
        nodes.append(helper.make_node("Shape", ["cache_kt_0" if kind == 3 else "cache_k"], ["cache_shape"]))
        axis = "i3"
        nodes.append(helper.make_node("Slice", ["cache_shape", axis, "i4"], ["step"]))
        rows = "rows_or_t"
    nodes += [
        helper.make_node("Gather", ["L", "step"], ["L_step"], axis=1),       # [R, 1, V]
        helper.make_node("Slice", ["L_step", "zero_i", rows], ["L_rows"]),   # [n, 1, V]
        helper.make_node("Squeeze", ["L_rows", "one_i"], ["logits"]),
        helper.make_node("Gather", ["B", "step"], ["B_step"], axis=1),
        helper.make_node("Slice", ["B_step", "zero_i", rows], ["B_rows"]),
        helper.make_node("Squeeze", ["B_rows", "one_i"], ["boxes4"]),        # [n, 4]
    ]
    # The fed tag (the last one for kind 0) and the row's cross mean ride along in the hidden state.
    if kind == 0:
        nodes.append(helper.make_node("Gather", ["tags", "step"], ["last_tag"], axis=0))  # [1, 1]
    else:
        nodes.append(helper.make_node("Identity", ["tag"], ["last_tag"]))
    nodes.append(helper.make_node("Cast", ["last_tag"], ["tag_f"], to=TensorProto.FLOAT))
    if kind in (3, 2):
        nodes.append(helper.make_node("ReduceMean", [cross], ["cross_mean4"], axes=[1, 2, 3], keepdims=1))
        inits.append(const("to_n1", i64(-1, 1)))
        nodes.append(helper.make_node("Reshape", ["cross_mean4", "to_n1"], ["cross_mean"]))
    else:
        nodes.append(helper.make_node("ReduceMean", [cross], ["cross_mean5"], keepdims=0))
        inits.append(const("to_11", i64(1, 1)))
        nodes.append(helper.make_node("Reshape", ["cross_mean5", "to_11"], ["cross_mean"]))
    nodes.append(helper.make_node("Concat", [rows, "i506"], ["pad_shape"], axis=0))
    inits.append(const("i506", i64(506)))
    nodes.append(helper.make_node("Expand", ["zeros506", "pad_shape"], ["pad"]))
    nodes.append(helper.make_node("Concat", ["boxes4", "tag_f", "cross_mean", "pad"], ["hidden"], axis=1))
    outputs.append(helper.make_tensor_value_info("logits", TensorProto.FLOAT, [n, VOCAB]))
    outputs.append(helper.make_tensor_value_info("hidden", TensorProto.FLOAT, [n, HIDDEN]))

    def grown(inp, out, new_shape_tail, axis, shape_out):
        shape_name = out + "_new_shape"
        nodes.append(helper.make_node("Concat", new_shape_tail, [shape_name], axis=0))
        nodes.append(helper.make_node("Expand", ["one_f", shape_name], [out + "_new"]))
        nodes.append(helper.make_node("Concat", [inp, out + "_new"], [out], axis=axis))
        outputs.append(helper.make_tensor_value_info(out, TensorProto.FLOAT, shape_out))

    inits += [const("one_f", np.array([1.0], np.float32)), const("c8_64_1", i64(8, 64, 1)), const("c8_1_64", i64(8, 1, 64)),
              const("c6", i64(6)), const("c8_1_64b", i64(8, 1, 64)), const("c1_1_512", i64(1, 1, 512))]
    if kind == 3:
        for i in range(6):
            grown(f"cache_kt_{i}", f"out_cache_kt_{i}", [rows, "c8_64_1"], 3, [n, 8, 64, "t1"])
        for i in range(6):
            grown(f"cache_v_{i}", f"out_cache_v_{i}", [rows, "c8_1_64"], 2, [n, 8, "t1", 64])
    elif kind in (2, 1):
        grown("cache_k", "out_cache_k", ["c6", rows, "c8_1_64b"], 3, [6, n, 8, "t1", 64])
        grown("cache_v", "out_cache_v", ["c6", rows, "c8_1_64b"], 3, [6, n, 8, "t1", 64])
    else:
        grown("cache", "out_cache", ["c6", "c1_1_512"], 1, [6, "t1", 1, 512])
    save(path, helper.make_graph(nodes, f"decoder{kind}", inputs, outputs, initializer=inits))


def bbox_model(path):
    enc = helper.make_tensor_value_info("enc_out", TensorProto.FLOAT, [1, 1, 3])
    tag_h = helper.make_tensor_value_info("tag_h", TensorProto.FLOAT, ["rows", HIDDEN])
    wb = np.zeros((HIDDEN, 4), dtype=np.float32)
    wb[0:4, 0:4] = np.eye(4)
    wc = np.zeros((HIDDEN, 3), dtype=np.float32)
    nodes = [
        helper.make_node("MatMul", ["tag_h", "wb"], ["boxes_raw"]),
        helper.make_node("ReduceSum", ["enc_out"], ["enc_sum"], keepdims=0),
        helper.make_node("Mul", ["enc_sum", "zero"], ["enc_zero"]),
        helper.make_node("Add", ["boxes_raw", "enc_zero"], ["boxes"]),
        helper.make_node("MatMul", ["tag_h", "wc"], ["classes_raw"]),
        helper.make_node("Add", ["classes_raw", "class_bias"], ["classes"]),
    ]
    inits = [const("wb", wb), const("wc", wc), const("zero", np.array(0.0, np.float32)),
             const("class_bias", np.array([0.0, 0.0, 1.0], np.float32))]
    outs = [helper.make_tensor_value_info("boxes", TensorProto.FLOAT, ["rows", 4]),
            helper.make_tensor_value_info("classes", TensorProto.FLOAT, ["rows", 3])]
    save(path, helper.make_graph(nodes, "bbox", [enc, tag_h], outs, initializer=inits), external="bbox.onnx.data")


def main():
    out = sys.argv[1]
    script = {}
    if len(sys.argv) > 2:
        with open(sys.argv[2]) as f:
            script = json.load(f)
    table_boxes = script.get("table_boxes", [script.get("table_box", [0.5, 0.3, 0.6, 0.2])])
    os.makedirs(os.path.join(out, "tableformer"), exist_ok=True)
    layout_model(os.path.join(out, "layout.onnx"), None, table_boxes)
    layout_model(os.path.join(out, "layout_fixed.onnx"), 1, table_boxes)
    tf = os.path.join(out, "tableformer")
    encoder_model(os.path.join(tf, "encoder.onnx"))
    encoder_model(os.path.join(tf, "encoder_stacked.onnx"), per_layer=False)
    encoder_model(os.path.join(tf, "encoder_no_kt3.onnx"), skip_key_layer=3)
    encoder_model(os.path.join(tf, "encoder_stacked_no_v.onnx"), per_layer=False, stacked_v=False)
    for kind in (3, 2, 1, 0):
        decoder_model(os.path.join(tf, f"decoder_k{kind}.onnx"), kind, script)
    decoder_model(os.path.join(tf, "decoder_k3_single.onnx"), 3, script, batched=False)
    bbox_model(os.path.join(tf, "bbox.onnx"))


if __name__ == "__main__":
    main()
