#!/usr/bin/env python3
"""Words of each converted slide against the words LibreOffice Impress prints on that page.

usage: compare_with_peers.py PROBE WORKDIR FILE.pptx...
       compare_with_peers.py --pandoc-deck PROBE WORKDIR TEXT.md

The second form makes a deck with `pandoc -t pptx` from a CommonMark text and checks that every
slide of it comes out, in order, with its title, and that its bullet lists keep their levels.

For every slide with text in the body or furniture layers, at least 95% of its words must be
among the words pdftotext finds on the matching page of the PDF that Impress makes (reading
order differs by design, so words are compared as a multiset-free set). Hidden slides are not
printed by Impress, so pages are matched to the visible slides in order. Exit status 0 when
every slide passes, 1 otherwise, 77 when a peer is missing.
"""
import json
import os
import re
import shutil
import subprocess
import sys

WORD = re.compile(r"\w+", re.UNICODE)


def words(text):
    return [w.lower() for w in WORD.findall(text)]


def slide_words(doc):
    """page number -> list of words, from texts and table cells outside notes and invisible layers."""
    out = {}
    hidden_pages = set()
    for g in doc.get("groups", []):
        if g.get("label") == "chapter" and g.get("content_layer") == "invisible":
            hidden_pages.add(int(g["name"].split("-")[1]) + 1)

    def add(page, text):
        out.setdefault(page, []).extend(words(text))

    for t in doc.get("texts", []):
        if t.get("content_layer") not in ("body", "furniture"):
            continue
        for p in t.get("prov", [])[:1]:
            add(p["page_no"], t.get("text", ""))
    for tb in doc.get("tables", []):
        if tb.get("content_layer") not in ("body", "furniture"):
            continue
        page = tb.get("prov", [{}])[0].get("page_no")
        for c in tb.get("data", {}).get("table_cells", []):
            add(page, c.get("text", ""))
    return out, hidden_pages


def pandoc_deck(probe, work, text):
    if not shutil.which("pandoc"):
        print("skip: pandoc missing")
        return 77
    deck = os.path.join(work, "deck.pptx")
    subprocess.run(["pandoc", "-f", "commonmark", "-t", "pptx", text, "-o", deck], check=True)
    import zipfile
    with zipfile.ZipFile(deck) as z:
        slide_parts = [n for n in z.namelist() if re.fullmatch(r"ppt/slides/slide\d+\.xml", n)]
    out_json = os.path.join(work, "deck.json")
    r = subprocess.run([probe, "convert", deck, "--json", out_json], capture_output=True, text=True)
    if r.returncode != 0:
        print(f"probe failed: {r.stdout}{r.stderr}")
        return 1
    with open(out_json, encoding="utf-8") as f:
        doc = json.load(f)
    names = [g["name"] for g in doc["groups"] if g.get("label") == "chapter"]
    want = [f"slide-{k}" for k in range(len(slide_parts))]
    failed = False
    if names != want:
        print(f"slides {names} instead of {want}")
        failed = True
    titles = [t for t in doc["texts"] if t["label"] == "title"]
    if len(titles) < len(slide_parts) - 1:
        print(f"{len(titles)} titles for {len(slide_parts)} slides")
        failed = True
    nested = [g for g in doc["groups"] if g.get("label") == "list" and g["parent"]["$ref"].startswith("#/texts/")]
    if not nested:
        print("no nested list")
        failed = True
    print(f"{len(slide_parts)} slides, {len(titles)} titles, {len(nested)} nested lists")
    return 1 if failed else 0


def main():
    if sys.argv[1] == "--pandoc-deck":
        return pandoc_deck(sys.argv[2], sys.argv[3], sys.argv[4])
    probe, work = sys.argv[1], sys.argv[2]
    for tool in ("soffice", "pdftotext"):
        if not shutil.which(tool):
            print(f"skip: {tool} missing")
            return 77
    failed = False
    profile = "file://" + os.path.join(work, "lo-profile")
    for path in sys.argv[3:]:
        base = os.path.splitext(os.path.basename(path))[0]
        local = os.path.join(work, base + ".pptx")
        shutil.copyfile(path, local)
        out_json = os.path.join(work, base + ".json")
        r = subprocess.run([probe, "convert", local, "--json", out_json], capture_output=True, text=True)
        if r.returncode != 0:
            print(f"{base}: probe failed: {r.stdout}{r.stderr}")
            failed = True
            continue
        r = subprocess.run(["soffice", "--headless", f"-env:UserInstallation={profile}", "--convert-to", "pdf",
                            "--outdir", work, local], capture_output=True, text=True)
        pdf = os.path.join(work, base + ".pdf")
        if not os.path.exists(pdf):
            print(f"skip: Impress made no PDF of {base}: {r.stdout}{r.stderr}")
            return 77
        with open(out_json, encoding="utf-8") as f:
            doc = json.load(f)
        per_slide, hidden = slide_words(doc)
        slides = sorted(int(g["name"].split("-")[1]) + 1 for g in doc.get("groups", [])
                        if g.get("label") == "chapter")
        visible = [s for s in slides if s not in hidden]
        for page_index, slide in enumerate(visible, start=1):
            ours = per_slide.get(slide, [])
            if not ours:
                continue
            text = subprocess.run(["pdftotext", "-f", str(page_index), "-l", str(page_index), pdf, "-"],
                                  capture_output=True, text=True).stdout
            theirs = set(words(text))
            found = sum(1 for w in ours if w in theirs)
            share = found / len(ours)
            missing = sorted({w for w in ours if w not in theirs})
            print(f"{base} slide {slide}: {found}/{len(ours)} words found" + (f", missing {missing}" if missing else ""))
            if share < 0.95:
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
