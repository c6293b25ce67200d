"""Writes a model pack of our own for the paper worker's parse mode: small layout and table
models with the pack's file names, the real PP-OCR models copied from .deps, and a manifest
with their sizes and SHA-256 digests.

Usage: make_pack.py <models root> <PP-OCR assets folder> <pack folder name>
Prints the manifest path.
"""
import hashlib
import json
import os
import shutil
import sys

import onnx
from onnx import TensorProto, helper


def tiny(path, inputs, outputs):
    ins = [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in inputs]
    outs = [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in outputs]
    nodes = [helper.make_node("Identity", [inputs[0][0]], [outputs[0][0]])]
    model = helper.make_model(helper.make_graph(nodes, os.path.basename(path), ins, outs),
                              opset_imports=[helper.make_opsetid("", 13)], producer_name="vellith tests")
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main():
    root, ocr, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    pack = os.path.join(root, "models", folder)
    os.makedirs(os.path.join(pack, "tableformer"), exist_ok=True)
    tiny(os.path.join(pack, "layout_vantle_int8.onnx"), [("images", [1, 3, "h", "w"])], [("boxes", [1, 3, "h", "w"])])
    tiny(os.path.join(pack, "tableformer", "encoder_fp16.onnx"), [("image", [1, 3, 448, 448])], [("memory", [1, 3, 448, 448])])
    tiny(os.path.join(pack, "tableformer", "decoder_int8.onnx"), [("tags", [1, "n"])], [("logits", [1, "n"])])
    tiny(os.path.join(pack, "tableformer", "bbox.onnx"), [("hidden", [1, "n"])], [("boxes", [1, "n"])])
    copies = {
        "ocr_det.onnx": "ch_PP-OCRv4_det_infer.onnx",
        "ocr_rec_v6.onnx": "ch_PP-OCRv4_rec_infer.onnx",
        "ocr_textline_ori.onnx": "ch_ppocr_mobile_v2.0_cls_infer.onnx",
        "ocr_rec_v6_dict.txt": "ppocr_keys_v1.txt",
    }
    for dst, src in copies.items():
        shutil.copyfile(os.path.join(ocr, src), os.path.join(pack, dst))
    files = []
    for dirpath, _, names in os.walk(pack):
        for n in sorted(names):
            p = os.path.join(dirpath, n)
            rel = os.path.relpath(p, pack)
            data = open(p, "rb").read()
            files.append({"path": rel, "remote": rel.replace("/", "_"), "size": len(data),
                          "sha256": hashlib.sha256(data).hexdigest()})
    manifest = os.path.join(root, "manifest.json")
    with open(manifest, "w") as f:
        json.dump({"baseUrl": "http://127.0.0.1:9/unused", "files": files}, f, indent=2)
    print(manifest)


if __name__ == "__main__":
    main()
