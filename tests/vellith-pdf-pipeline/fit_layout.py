"""Writes a layout model that answers the regions of one given one-page paper, and a table script
for the table decoder of tests/support/make_layout_table_models.py that plays that paper's table.

Usage: fit_layout.py <paper.pdf> <layout.onnx> <script.json>

No trained layout weights exist on these machines, so a window test of the full road needs a
stand-in whose regions are right for its page: they come from poppler's word boxes
(pdftotext -bbox) and, for the figure, from the page drawn by pdftoppm (the one region of
strongly coloured pixels). Lines are sorted into the title, numbered section headers, the table
(from its header row to its last row), captions, reference entries, the page number and body
paragraphs (runs of lines with no wider gap than a line between them).
The model answers the same regions for every page in the batch, whatever the pixels.
"""
import json
import re
import subprocess
import sys
from html import unescape

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

LABELS = ["caption", "footnote", "formula", "list_item", "page_footer", "page_header", "picture",
          "section_header", "table", "text", "title", "document_index", "code", "checkbox_selected",
          "checkbox_unselected", "form", "key_value_region"]
FCEL, NL = 5, 9
PAD = 2.0


def words_of(pdf):
    out = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"], check=True,
                         capture_output=True, text=True).stdout
    size = re.search(r'<page width="([\d.]+)" height="([\d.]+)"', out)
    words = [(float(a), float(b), float(c), float(d), unescape(t)) for a, b, c, d, t in re.findall(
        r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', out)]
    return float(size.group(1)), float(size.group(2)), words


def lines_of(words):
    lines = []
    for w in sorted(words, key=lambda w: (w[1], w[0])):
        if lines and abs(lines[-1][0][1] - w[1]) < 2.0:
            lines[-1].append(w)
        else:
            lines.append([w])
    return [sorted(line) for line in lines]


def box_of(items):
    return [min(i[0] for i in items), min(i[1] for i in items), max(i[2] for i in items), max(i[3] for i in items)]


def text_of(line):
    return " ".join(w[4] for w in line)


def picture_box(pdf, width, height):
    ppm = subprocess.run(["pdftoppm", "-f", "1", "-l", "1", "-r", "72", pdf], check=True, capture_output=True).stdout
    head = ppm.split(b"\n", 3)
    w, h = map(int, head[1].split())
    px = np.frombuffer(head[3][: w * h * 3], dtype=np.uint8).reshape(h, w, 3).astype(int)
    ys, xs = np.nonzero(px.max(axis=2) - px.min(axis=2) > 60)
    if len(xs) == 0:
        return None
    sx, sy = width / w, height / h
    return [xs.min() * sx, ys.min() * sy, (xs.max() + 1) * sx, (ys.max() + 1) * sy]


def regions(pdf):
    width, height, words = words_of(pdf)
    lines = lines_of(words)
    out = []  # (label, [l, t, r, b])
    table_rows = []
    in_table = False
    paragraph = []

    def flush():
        if paragraph:
            out.append(("text", box_of([box_of(line) + [0] for line in paragraph])))
            paragraph.clear()

    for i, line in enumerate(lines):
        text = text_of(line)
        label = None
        if text.startswith("Strait "):
            in_table = True
        if in_table:
            table_rows.append(line)
            if text.startswith("Moskstraumen"):
                in_table = False
            continue
        if i == 0:
            label = "title"
        elif re.fullmatch(r"\d+(\.\d+)* [A-Z][a-z]+", text) or text == "References":
            label = "section_header"
        elif re.match(r"(Table|Figure) \d+:", text):
            label = "caption"
        elif re.match(r"\[\d+\] ", text):
            label = "list_item"
        elif re.fullmatch(r"\d+", text) and line[0][1] > height * 0.85:
            label = "page_footer"
        if label:
            flush()
            out.append((label, box_of(line)))
            continue
        if paragraph:
            prev = box_of(paragraph[-1])
            if line[0][1] - prev[3] > prev[3] - prev[1]:
                flush()
        paragraph.append(line)
    flush()
    table = box_of([box_of(r) + [0] for r in table_rows])
    out.append(("table", table))
    pic = picture_box(pdf, width, height)
    if pic:
        out.append(("picture", pic))
    return width, height, out, table, table_rows


def fraction(box, width, height, pad=PAD):
    l, t, r, b = box[0] - pad, box[1] - pad, box[2] + pad, box[3] + pad
    return [(l + r) / 2 / width, (t + b) / 2 / height, (r - l) / width, (b - t) / height]


def table_script(width, height, table, rows):
    # One decoder row (the one table): a cell tag per word of each row, a new-line tag after it;
    # each cell's box in fractions of the table region the page crop is cut from. The decoder's
    # state after a tag carries the box of the tag before it, so the boxes start one step late.
    l, t, r, b = table[0] - PAD, table[1] - PAD, table[2] + PAD, table[3] + PAD
    tags, boxes = [], [[0, 0, 0, 0]]
    for row in rows:
        for w in row:
            tags.append(FCEL)
            boxes.append([((w[0] + w[2]) / 2 - l) / (r - l), ((w[1] + w[3]) / 2 - t) / (b - t),
                          (w[2] - w[0]) / (r - l), (w[3] - w[1]) / (b - t)])
        tags.append(NL)
        boxes.append([0, 0, 0, 0])
    return {"rows": [{"tags": tags, "boxes": boxes}], "table_boxes": [fraction(table, width, height)]}


def layout_model(path, clusters, width, height):
    q = len(clusters)
    lg = np.full((1, q, len(LABELS)), -20.0, dtype=np.float32)
    bx = np.zeros((1, q, 4), dtype=np.float32)
    for k, (label, box) in enumerate(clusters):
        lg[0, k, LABELS.index(label)] = np.log(0.95 / 0.05)
        bx[0, k] = fraction(box, width, height)
    x = helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, ["batch", 3, 640, 640])
    logits = helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["batch", q, len(LABELS)])
    boxes = helper.make_tensor_value_info("pred_boxes", TensorProto.FLOAT, ["batch", q, 4])
    nodes = [
        helper.make_node("ReduceMean", ["pixel_values"], ["mean"], axes=[1, 2, 3], keepdims=1),
        helper.make_node("Reshape", ["mean", "to_n11"], ["mean3"]),
        helper.make_node("Mul", ["mean3", "zero"], ["zeros"]),
        helper.make_node("Add", ["lg", "zeros"], ["logits"]),
        helper.make_node("Add", ["bx", "zeros"], ["pred_boxes"]),
    ]
    inits = [numpy_helper.from_array(lg, "lg"), numpy_helper.from_array(bx, "bx"),
             numpy_helper.from_array(np.array([0.0], np.float32), "zero"),
             numpy_helper.from_array(np.array([-1, 1, 1], np.int64), "to_n11")]
    model = helper.make_model(helper.make_graph(nodes, "fitted_layout", [x], [logits, boxes], initializer=inits),
                              opset_imports=[helper.make_opsetid("", 13)], producer_name="vellith tests")
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main():
    pdf, model_path, script_path = sys.argv[1:4]
    width, height, clusters, table, rows = regions(pdf)
    layout_model(model_path, clusters, width, height)
    with open(script_path, "w") as f:
        json.dump(table_script(width, height, table, rows), f)
    for label, box in clusters:
        print(label, " ".join(f"{v:.1f}" for v in box))


if __name__ == "__main__":
    main()
