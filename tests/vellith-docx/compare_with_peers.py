#!/usr/bin/env python3
"""Compares our conversion of DOCX files with pandoc's and docx2txt's readings.

Usage: compare_with_peers.py PROBE structure FILE...   heading texts and levels, list items and
                                                       depth, table row counts, note texts
       compare_with_peers.py PROBE words FILE...       share of docx2txt's words found in order
       compare_with_peers.py PROBE math FILE           formulas equal to pandoc's, spaces removed
Prints one line per file: the name, then "ok" or "DIFF" per aspect with both sides after it.
"""
import difflib, json, re, subprocess, sys, tempfile, os

def stringify(inl):
    out = []
    for x in inl:
        t = x['t']
        if t == 'Str': out.append(x['c'])
        elif t in ('Space', 'SoftBreak', 'LineBreak'): out.append(' ')
        elif t in ('Emph', 'Strong', 'Underline', 'Strikeout', 'Superscript', 'Subscript', 'SmallCaps'):
            out.append(stringify(x['c']))
        elif t in ('Link', 'Span', 'Quoted'): out.append(stringify(x['c'][1]))
        elif t == 'Math': out.append('$' + x['c'][1] + '$')
        elif t == 'Code': out.append(x['c'][1])
    return ''.join(out)

def pandoc_json(path):
    r = subprocess.run(['pandoc', '-f', 'docx', '-t', 'json', path], capture_output=True, text=True)
    if r.returncode != 0: return None
    return json.loads(r.stdout)

def pandoc_structure(d):
    heads, items, tables, notes = [], [], [], []
    def blocks(bs, depth):
        for b in bs:
            t = b['t']
            if t == 'Header': heads.append((b['c'][0], stringify(b['c'][2])))
            elif t in ('BulletList', 'OrderedList'):
                for it in (b['c'] if t == 'BulletList' else b['c'][1]):
                    first = [x for x in it if x['t'] in ('Para', 'Plain')]
                    items.append((depth, stringify(first[0]['c']) if first else ''))
                    blocks([x for x in it if x['t'] not in ('Para', 'Plain')], depth + 1)
            elif t == 'Table':
                n = len(b['c'][3][1]) + sum(len(bd[3]) for bd in b['c'][4])
                tables.append(n)
            elif t == 'Div': blocks(b['c'][1], depth)
            elif t == 'BlockQuote': blocks(b['c'], depth)
    def walk_notes(x):
        if isinstance(x, dict):
            if x.get('t') == 'Note':
                notes.append(' '.join(stringify(b['c']) for b in x['c'] if b['t'] in ('Para', 'Plain')))
                return
            for v in x.values(): walk_notes(v)
        elif isinstance(x, list):
            for v in x: walk_notes(v)
    blocks(d['blocks'], 0)
    walk_notes(d['blocks'])
    return heads, items, tables, notes

def ours_json(probe, path):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, 'v.json')
        subprocess.run([probe, 'convert', path, '--json', out], capture_output=True)
        with open(out) as f: return json.load(f)

def ours_structure(d):
    heads, items, tables, notes = [], [], [], []
    refs = {}
    for coll in ('texts', 'groups', 'tables', 'pictures'):
        for i, x in enumerate(d.get(coll, [])): refs['#/%s/%d' % (coll, i)] = x
    def text_of(x):
        if x.get('text'): return x['text']
        return ''.join(text_of(refs[c['$ref']]) for c in x.get('children', []))
    def walk(ref, depth):
        x = refs[ref['$ref']]
        if x.get('content_layer') != 'body': return
        lab = x.get('label')
        if lab == 'section_header': heads.append((x.get('level'), x['text']))
        if lab == 'list_item': items.append((depth - 1, text_of(x)))
        if 'data' in x and 'num_rows' in x['data']: tables.append(x['data']['num_rows'])
        for c in x.get('children', []): walk(c, depth + 1 if lab in ('list', 'ordered_list') else depth)
    for c in d['body']['children']: walk(c, 0)
    for x in d['texts']:
        if x.get('content_layer') == 'notes' and x.get('parent', {}).get('$ref') == '#/body': notes.append(x['text'])
    return heads, items, tables, notes

def words(text): return re.findall(r'\w+', text)

def ours_texts(d):
    # Body texts in reading order, a table's cells row by row (a merged cell once).
    refs = {}
    for coll in ('texts', 'groups', 'tables', 'pictures'):
        for i, x in enumerate(d.get(coll, [])): refs['#/%s/%d' % (coll, i)] = x
    out = []
    def walk(ref):
        x = refs[ref['$ref']]
        if x.get('content_layer') != 'body': return
        if 'data' in x and 'table_cells' in x['data']:
            for c in x['data']['table_cells']: out.append(c['text'])
            return
        # docx2txt writes list numbers as text; ours are the item's marker.
        if x.get('label') == 'list_item' and x.get('enumerated') and x.get('marker'): out.append(x['marker'])
        if x.get('text'): out.append(x['text'])
        for c in x.get('children', []): walk(c)
    for c in d['body']['children']: walk(c)
    return out

def main():
    probe, mode, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    for f in files:
        name = os.path.basename(f)
        if mode == 'structure':
            p = pandoc_json(f)
            if p is None: print(name, 'pandoc cannot read it'); continue
            a, b = pandoc_structure(p), ours_structure(ours_json(probe, f))
            line = [name]
            for what, x, y in zip(('headings', 'lists', 'tables', 'notes'), a, b):
                line.append('%s %s' % (what, 'ok' if x == y else 'DIFF pandoc=%r ours=%r' % (x, y)))
            print('; '.join(line))
        elif mode == 'words':
            peer = words(subprocess.run(['docx2txt'], stdin=open(f, 'rb'), capture_output=True, text=True).stdout)
            ours = words(' '.join(ours_texts(ours_json(probe, f))))
            m = difflib.SequenceMatcher(None, peer, ours, autojunk=False)
            same = sum(b.size for b in m.get_matching_blocks())
            print('%s words %d/%d %.1f%%' % (name, same, len(peer), 100.0 * same / max(1, len(peer))))
        elif mode == 'math':
            p = pandoc_json(f)
            found = []
            def w(x):
                if isinstance(x, dict):
                    if x.get('t') == 'Math': found.append(x['c'][1]); return
                    for v in x.values(): w(v)
                elif isinstance(x, list):
                    for v in x: w(v)
            w(p['blocks'])
            d = ours_json(probe, f)
            mine = [t['text'] for t in d['texts'] if t['label'] == 'formula']
            norm = lambda s: re.sub(r'\s+', '', s)
            a, b = [norm(x) for x in found], [norm(y) for y in mine]
            # Formulas are paired in order; a formula one side has and the other lacks does not
            # shift the pairs after it.
            m = difflib.SequenceMatcher(None, a, b, autojunk=False)
            eq = sum(blk.size for blk in m.get_matching_blocks())
            print('%s formulas pandoc %d ours %d equal %d %.1f%%' % (name, len(found), len(mine), eq,
                                                                   100.0 * eq / max(1, len(found))))
            for op, i1, i2, j1, j2 in m.get_opcodes():
                if op == 'equal': continue
                for k in range(max(i2 - i1, j2 - j1)):
                    x = found[i1 + k] if i1 + k < i2 else '-'
                    y = mine[j1 + k] if j1 + k < j2 else '-'
                    print('  pandoc: %s\n  ours:   %s' % (x, y))

main()
