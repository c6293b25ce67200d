"""Writes a model pack of our own for the paper worker's parse mode: the small layout and table
models of tests/support/make_layout_table_models.py under the pack's file names, the real PP-OCR
models copied from .deps, and a manifest with their sizes and SHA-256 digests.

Usage: make_pack.py <models root> <PP-OCR assets folder> <pack folder name> [--no-layout | --fit PDF]
With --no-layout the pack carries no layout model (as a pack without trained layout weights).
With --fit the layout model answers the regions of that one-page paper and the table decoder plays
its table (fit_layout.py).
Prints the manifest path.
"""
import hashlib
import json
import os
import shutil
import sys

import subprocess


def main():
    root, ocr, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    pack = os.path.join(root, "models", folder)
    os.makedirs(os.path.join(pack, "tableformer"), exist_ok=True)
    made = os.path.join(root, "made")
    here = os.path.dirname(os.path.abspath(__file__))
    args = sys.argv[4:]
    fitted = None
    script = []
    if "--fit" in args:
        os.makedirs(made, exist_ok=True)
        fitted = os.path.join(made, "fitted_layout.onnx")
        script = [os.path.join(made, "table_script.json")]
        subprocess.run([sys.executable, os.path.join(here, "fit_layout.py"), args[args.index("--fit") + 1], fitted,
                        script[0]], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([sys.executable, os.path.join(here, "..", "support", "make_layout_table_models.py"), made] + script,
                   check=True)
    for dst, src in {"layout_vantle_int8.onnx": "layout.onnx",
                     "tableformer/encoder_fp16.onnx": "tableformer/encoder.onnx",
                     "tableformer/decoder_int8.onnx": "tableformer/decoder_k3.onnx",
                     "tableformer/bbox.onnx": "tableformer/bbox.onnx",
                     "tableformer/bbox.onnx.data": "tableformer/bbox.onnx.data"}.items():
        shutil.copyfile(os.path.join(made, src), os.path.join(pack, dst))
    copies = {
        "ocr_det.onnx": "ch_PP-OCRv4_det_infer.onnx",
        "ocr_rec_v6.onnx": "ch_PP-OCRv4_rec_infer.onnx",
        "ocr_textline_ori.onnx": "ch_ppocr_mobile_v2.0_cls_infer.onnx",
        "ocr_rec_v6_dict.txt": "ppocr_keys_v1.txt",
    }
    for dst, src in copies.items():
        shutil.copyfile(os.path.join(ocr, src), os.path.join(pack, dst))
    if fitted:
        shutil.copyfile(fitted, os.path.join(pack, "layout_vantle_int8.onnx"))
    if "--no-layout" in args:
        os.remove(os.path.join(pack, "layout_vantle_int8.onnx"))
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
