import { describe, expect, it } from 'vitest';
import type { Annotation, Citation, Clip, Viewpoint } from '../data/records';
import { makeTrack } from '../audio/queue';
import {
  annotatableBlocks, annotationFlashcard, annotationHit, annotationViewpoint, appendNote, audioHit, audioKind, blockHitCounts, blockViewpoints,
  citationGroups, clipHit, dedupeHits, modelAnswerCitations, emptyWorkbench, graphRoute, hitKey, hitLine, hitText, inject, matchClips, readerBlockHit, recentAudio,
  resourceViewpoints, selectionNote, viewpointHit, viewpointTextFromHits, workbenchAnnotation, workspaceFileHit,
} from './inspector';

const cite = (over: Partial<Citation>): Citation => ({
  id: 'h', kind: 'VIEWPOINT', title: 't', snippet: 's', citation: 'c', sourceType: null, sourceId: null, targetId: null, blockId: null,
  workspaceId: null, relativePath: null, fileKind: null, score: 1, updatedAt: '2026-01-01T00:00:00Z', ...over,
});
const vp = (over: Partial<Viewpoint>): Viewpoint => ({
  id: 'v', content: 'c', sourceType: null, sourceId: null, citations: [], isPrivate: true, createdAt: '2026-01-01', updatedAt: '2026-01-01', syncStatus: 'LOCAL_ONLY' as Viewpoint['syncStatus'], versionHash: '', ...over,
});
const ann = (over: Partial<Annotation>): Annotation => ({
  id: 'a1', targetType: 'PAPER', targetId: 'R', blockId: 'p1', selectedText: 'quoted', note: 'my note', sourceType: null, sourceId: null, citations: [], type: 'highlight' as Annotation['type'],
  isPaid: false, price: 0, isUnlocked: false, author: '', createdAt: '2026-01-01', updatedAt: '2026-01-02', syncStatus: 'LOCAL_ONLY' as Annotation['syncStatus'], versionHash: '', highlightColor: null, ...over,
});
const clip = (over: Partial<Clip>): Clip => ({
  id: 'c1', extensionId: 'ext', url: null, pageTitle: null, selectedText: null, note: null, htmlBase64: null, source: null, createdAt: '', updatedAt: '2026-01-03', syncStatus: '', versionHash: '', ...over,
});

describe('the hits the inspector builds', () => {
  it('a reader block carries its source type, the block and the resource', () => {
    expect(readerBlockHit('R', 'p2', 'READER_RAG', 'text')).toMatchObject({
      id: 'R:p2:READER_RAG', kind: 'ANNOTATION', title: 'Reader Block · p2', snippet: 'text', citation: 'Reader Block · R/p2', sourceType: 'READER_RAG', sourceId: 'R:p2', targetId: 'R', blockId: 'p2',
    });
  });
  it.each([
    ['w3', 'workspace-file:wfile_1:w3', 'Workspace File · notes/a.md#w3', 'wfile_1:w3'],
    [null, 'workspace-file:wfile_1:file', 'Workspace File · notes/a.md', 'wfile_1'],
  ])('a workspace file block %s', (block, id, citation, sourceId) => {
    const h = workspaceFileHit({ fileId: 'wfile_1', workspaceId: 'ws', title: '', fileName: 'a.md', relativePath: 'notes/a.md', fileKind: 'markdown' }, block, 'x');
    expect(h).toMatchObject({ id, kind: 'WORKSPACE_FILE', title: 'a.md', citation, sourceType: 'WORKSPACE_FILE', sourceId, targetId: 'wfile_1', blockId: block, workspaceId: 'ws', relativePath: 'notes/a.md', fileKind: 'markdown' });
  });
  it.each([
    [{ sourceType: 'READER_BLOCK', sourceId: 'R:p4' }, 'READER_BLOCK · R:p4', 'p4'],
    [{ sourceType: 'MANUAL', sourceId: null }, 'MANUAL', null],
    [{ sourceType: null, sourceId: null }, 'UNKNOWN', null],
  ])('a viewpoint %o', (src, citation, block) => {
    expect(viewpointHit(vp({ ...src, content: 'body' }))).toMatchObject({ kind: 'VIEWPOINT', title: 'Local Viewpoint', snippet: 'body', citation, blockId: block, targetId: null });
  });
  it('an annotation names its source, else its target and block; its own update time', () => {
    expect(annotationHit(ann({}))).toMatchObject({ title: 'PAPER Annotation', snippet: 'quoted\nmy note', citation: 'Annotation · PAPER/R#p1', updatedAt: '2026-01-02' });
    expect(annotationHit(ann({ sourceType: 'READER_WORKBENCH', sourceId: 'R:p1' })).citation).toBe('Annotation · READER_WORKBENCH/R:p1');
  });
  it('a clip', () => {
    expect(clipHit(clip({ selectedText: 'sel', url: 'https://x' }))).toMatchObject({ kind: 'CLIP', title: 'Extension Clip', snippet: 'sel\nhttps://x', citation: 'Clip · ext', sourceType: 'EXTENSION_CLIP', sourceId: 'c1' });
  });
  it.each([
    ['EXTENSION_CLIP', 'CLIP'], ['LOCAL_PAPER', 'PAPER'], ['BOOK_NOTE', 'BOOK'], ['READER_RAG', 'ANNOTATION'], ['WORKSPACE_ANNOTATION', 'ANNOTATION'], ['MANUAL', 'VIEWPOINT'],
  ])('an audio item from %s is a %s hit', (type, kind) => expect(audioKind(type, 'x')).toBe(kind));
  it('an audio item without any source is no hit; with one it splits its source id', () => {
    expect(audioHit(makeTrack({ title: 't', content: 'x' }))).toBeNull();
    expect(audioHit(makeTrack({ title: 't', content: 'spoken', sourceType: 'READER_RAG', sourceId: 'R:p2', sourceLabel: 'lbl' }))).toMatchObject({ kind: 'ANNOTATION', snippet: 'spoken', citation: 'lbl', targetId: 'R', blockId: 'p2' });
  });
});

describe('hit identity and text', () => {
  it.each([
    [{ kind: 'A', targetId: 'R', blockId: 'p1', citation: 'c' }, 'A:R:p1:c'],
    [{ kind: 'A', sourceType: 'S', citation: 'c' }, 'A:S:UNKNOWN:c'],
    [{ kind: 'A', id: 'x', citation: 'c' }, 'A:x:c'],
  ])('%o has the key %s', (h, key) => expect(hitKey(cite(h))).toBe(key));
  it('keeps the first of each key', () => {
    const a = cite({ id: '1', targetId: 'R', blockId: 'p1' }), b = cite({ id: '2', targetId: 'R', blockId: 'p1' }), c = cite({ id: '3' });
    expect(dedupeHits([a, b, c]).map((h) => h.id)).toEqual(['1', '3']);
  });
  it('a viewpoint from hits lists each distinct citation once', () => {
    expect(viewpointTextFromHits('body', [cite({ citation: ' x ' }), cite({ citation: 'x' }), cite({ citation: '' }), cite({ citation: 'y' })])).toBe('body\n\nSources:\nx\ny');
    expect(viewpointTextFromHits('body', [])).toBe('body');
  });
  it.each([
    [{ title: 'Paper A', snippet: ' a  b ' }, 'Paper A\na b'],
    [{ title: 'Local Viewpoint', snippet: 'a' }, 'a'],
    [{ title: 'PAPER Annotation', snippet: 'a' }, 'a'],
    [{ title: 'in', snippet: 'within' }, 'within'],
    [{ title: 'T', snippet: '' }, 'T'],
    [{ title: '', snippet: '', citation: 'C' }, 'C'],
  ])('the text of %o', (h, text) => expect(hitText(cite(h))).toBe(text));
  it('the injected line falls back to the citation', () => {
    expect(hitLine(cite({ snippet: ' a ' }))).toBe('代表命中：a');
    expect(hitLine(cite({ snippet: '', citation: 'C' }))).toBe('代表命中：C');
  });
});

describe('citation groups and block counts', () => {
  const hits = [
    cite({ id: '1', kind: 'VIEWPOINT', sourceType: 'MANUAL', citation: 'a', score: 1 }),
    cite({ id: '2', kind: 'ANNOTATION', sourceType: null, citation: 'b', score: 2 }),
    cite({ id: '3', kind: 'ANNOTATION', sourceType: null, citation: 'c', score: 5 }),
    cite({ id: '4', kind: 'CLIP', sourceType: 'EXTENSION_CLIP', citation: 'uncited' }),
  ];
  it('groups the cited hits, the largest first, the best scored as lead', () => {
    const g = citationGroups(hits, ['a', 'b', 'c']);
    expect(g.map((x) => [x.label, x.count, x.lead.id])).toEqual([['批注 · 未标注来源', 2, '3'], ['观点 · MANUAL', 1, '1']]);
    expect(citationGroups(hits, ['a', 'b', 'c'], false)[0].label).toBe('观点 · MANUAL');
    expect(citationGroups(hits, ['uncited'])[0].label).toBe('剪藏 · EXTENSION_CLIP');
  });
  it('counts the hits of R and of no target per block', () => {
    const m = blockHitCounts(
      [cite({ blockId: 'p1', targetId: 'R' }), cite({ blockId: 'p1', sourceId: 'R:p1' }), cite({ blockId: 'p1', targetId: 'other' }), cite({ blockId: 'p2' }), cite({})],
      'R', 'a question that is longer than twenty-four',
    );
    expect([...m.entries()]).toEqual([['p1', { count: 2, query: 'a question that is longer than twenty-four' }], ['p2', { count: 1, query: 'a question that is longer than twenty-four' }]]);
  });
});

describe('clips of a block', () => {
  const clips = [clip({ id: '1', pageTitle: 'Nothing here' }), clip({ id: '2', selectedText: 'LOCAL-first' }), clip({ id: '3', url: 'https://x/transformer' }), clip({ id: '4', note: 'ab' })];
  it('matches by the selected text inside the block or by a token of three letters or more', () => {
    expect(matchClips(clips, 'Local-first software and the Transformer, ab').map((c) => c.id)).toEqual(['2', '3']);
  });
  it('shows the first three clips when none matches', () => {
    expect(matchClips(clips, 'zz qq').map((c) => c.id)).toEqual(['1', '2', '3']);
  });
});

describe('the resource records', () => {
  const vs = [
    vp({ id: 'own', sourceId: 'R:p1', updatedAt: '2026-01-01' }),
    vp({ id: 'cites', citations: [cite({ targetId: 'R', blockId: 'p2' })], updatedAt: '2026-01-05' }),
    vp({ id: 'other', sourceId: 'RX:p1' }),
  ];
  it('lists the viewpoints from R or citing R, newest first, and those of a block', () => {
    expect(resourceViewpoints(vs, 'R').map((v) => v.id)).toEqual(['cites', 'own']);
    expect(blockViewpoints(vs, 'R', 'p2').map((v) => v.id)).toEqual(['cites']);
    expect(blockViewpoints(vs, 'R', 'p1').map((v) => v.id)).toEqual(['own']);
  });
  it('recent audio: the last three of R, newest first', () => {
    const q = ['a', 'b', 'c', 'd'].map((t) => makeTrack({ title: t, content: t, sourceId: `R:${t}`, sourceType: 'READER_RAG' }));
    q.push(makeTrack({ title: 'e', content: 'e', sourceRoute: '/desktop/reader/R?block=p1' }), makeTrack({ title: 'f', content: 'f', sourceId: 'RX:1' }));
    expect(recentAudio(q, 'R').map((t) => t.title)).toEqual(['e', 'd', 'c']);
  });
  it('the paragraphs, quotes and headings of the first ten blocks', () => {
    const blocks = Array.from({ length: 14 }, (_, i) => ({ id: `b${i}`, type: i === 0 ? 'h1' : i % 3 === 0 ? 'quote' : 'p', text: `t${i}` }));
    const got = annotatableBlocks(blocks as never);
    expect(got).toHaveLength(10);
    expect(got[0].id).toBe('b1');
  });
});

describe('the annotation workbench', () => {
  it('appends after a blank line, never twice', () => {
    expect(appendNote('', ' x ')).toBe('x');
    expect(appendNote(' a ', 'b')).toBe('a\n\nb');
    expect(appendNote('a\n\nb', 'b')).toBe('a\n\nb');
  });
  it('injecting the same viewpoint twice leaves one copy and one citation', () => {
    const v = vp({ content: 'insight', sourceType: 'MANUAL' });
    const once = inject(emptyWorkbench(), `观点引用：${v.content}`, [viewpointHit(v)]);
    const twice = inject(once, `观点引用：${v.content}`, [viewpointHit(v)]);
    expect(twice.note).toBe('观点引用：insight');
    expect(twice.citations).toHaveLength(1);
  });
  it('a selection is quoted into the note unless already there', () => {
    expect(selectionNote({ ...emptyWorkbench(), note: 'x' }, 'sel')).toBe('x\n\n选区引用：sel');
    expect(selectionNote({ ...emptyWorkbench(), note: 'has sel' }, 'sel')).toBe('has sel');
  });
  it('the workbench annotation carries its citations and the block hit', () => {
    const w = { blockId: 'p3', selectedText: '', note: ' n ', citations: [cite({ id: 'x', targetId: 'R', blockId: 'p3', citation: 'q' })] };
    const a = workbenchAnnotation('PAPER', 'R', w);
    expect(a).toMatchObject({ targetType: 'PAPER', targetId: 'R', blockId: 'p3', note: 'n', sourceType: 'READER_WORKBENCH', sourceId: 'R:p3' });
    expect((a.citations as Citation[]).map((c) => c.id)).toEqual(['x', 'R:p3:READER_WORKBENCH']);
    expect((a.citations as Citation[])[1].snippet).toBe('n');
  });
});

describe('write-back inputs', () => {
  it('an annotation flashcard and viewpoint need some text', () => {
    expect(annotationFlashcard(ann({ note: '', selectedText: '' }))).toBeNull();
    expect(annotationViewpoint(ann({ note: '', selectedText: ' ' }))).toBeNull();
    expect(annotationFlashcard(ann({}))).toMatchObject({ front: 'R/p1 的批注重点是什么？', back: 'my note', source: 'Annotation · R#p1', level: 1, daysUntilReview: 0 });
    const v = annotationViewpoint(ann({}))!;
    expect(v).toMatchObject({ content: 'my note\n\nSources:\nAnnotation · PAPER/R#p1', sourceType: 'READER_WORKBENCH', sourceId: 'R:p1', isPrivate: true });
  });
  it.each([
    ['quoted', '/desktop/graph?q=quoted&kind=ANNOTATION&from=reader&resource=R&block=p1'],
    ['  ', '/desktop/graph'],
  ])('the graph route for %j', (text, route) => expect(graphRoute('R', 'p1', text)).toBe(route));
});

describe('the citations of a local model answer', () => {
  const hits = [cite({ id: 'a', citation: 'Viewpoint · MANUAL' }), cite({ id: 'b', citation: 'Paper · p1' }), cite({ id: 'c', citation: 'Viewpoint · MANUAL' }), cite({ id: 'd', citation: 'Clip · ext' })];
  it.each([
    ['cites by pack number, in pack order', 'first [#4], then [#2].', ['Paper · p1', 'Clip · ext']],
    ['cites by citation text, each once', 'As Paper · p1 and Viewpoint · MANUAL say', ['Viewpoint · MANUAL', 'Paper · p1']],
    ['ignores numbers outside the pack and bare numbers', 'see [#9] and #2 and [2]', []],
    ['cites nothing', 'no sources here', []],
  ])('%s', (_, answer, cited) => expect(modelAnswerCitations(answer, hits)).toEqual(cited));
  it('groups the hits it cites', () => {
    const groups = citationGroups(hits, modelAnswerCitations('[#3]', hits));
    expect(groups.map((g) => [g.label, g.count])).toEqual([['观点 · 未标注来源', 2]]);
  });
});
