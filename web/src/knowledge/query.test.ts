import { beforeEach, describe, expect, it } from 'vitest';
import { libraryKey } from '../data/library';
import type { Citation } from '../data/records';
import { defaultStorage } from '../frame/shellState';
import { answerDraft, contextPack, queryLocalKnowledge, scoreLibrary, snippetOf } from './query';

const ref = { dbPath: defaultStorage().dbPath };
const vp = (id: string, content: string, updatedAt = '2026-01-01T00:00:00Z', extra: object = {}) => ({
  id, content, sourceType: null, sourceId: null, citations: [], isPrivate: true, createdAt: updatedAt, updatedAt, syncStatus: 'PENDING_PUSH', versionHash: 'vp-' + id, ...extra,
});
const hitN = (n: number): Citation => ({ id: `h${n}`, kind: 'VIEWPOINT', title: 't', snippet: `snippet  ${n}`, citation: `c${n}`, sourceType: null, sourceId: null,
  targetId: null, blockId: null, workspaceId: null, relativePath: null, fileKind: null, score: 1, updatedAt: '' });

describe('scoring the library', () => {
  it('scores the whole question, long and short tokens', () => {
    const hits = scoreLibrary('local first', {
      viewpoints: [vp('both', 'Keep it local first.') as never, vp('one', 'first things') as never, vp('none', 'nothing here') as never],
      annotations: [], clips: [], papers: [], books: [],
    });
    // Both words have five letters, so each adds 2 to the 12 of the whole question.
    expect(hits.map((h) => [h.id, h.score])).toEqual([['both', 16], ['one', 2]]);
    expect(hits[0]).toMatchObject({ kind: 'VIEWPOINT', title: 'Local Viewpoint', citation: 'Viewpoint · both' });
  });
  it('builds the citation and bonus of each kind', () => {
    const hits = scoreLibrary('sparse', {
      viewpoints: [vp('v', 'sparse', '2026-01-02T00:00:00Z', { sourceType: 'READER_BLOCK', sourceId: 'p1:b2', isPrivate: false }) as never],
      annotations: [{ id: 'a', targetType: 'PAPER', targetId: 'p1', blockId: 'b3', selectedText: 'sparse', note: '', sourceType: null, sourceId: null, updatedAt: '2026-01-01T00:00:00Z' } as never],
      clips: [{ id: 'c', extensionId: 'ext', pageTitle: '', selectedText: 'sparse', note: '', url: null, updatedAt: '2026-01-01T00:00:00Z' } as never],
      papers: [{ id: 'p', title: 'Sparse', authors: [], arxivId: null, doi: null, abstractText: '', sourceUrl: '', updatedAt: '2026-01-01T00:00:00Z' } as never],
      books: [{ id: 'k', title: 'Sparse', authorString: null, isbn: null, sourceUrl: 'https://b', updatedAt: '2026-01-01T00:00:00Z' } as never],
    });
    const by = Object.fromEntries(hits.map((h) => [h.id, h]));
    expect(by.v).toMatchObject({ title: 'Synced Viewpoint', citation: 'Viewpoint · READER_BLOCK/p1:b2', blockId: 'b2', score: 16 });
    expect(by.a).toMatchObject({ title: 'PAPER Annotation', citation: 'Annotation · PAPER/p1#b3', targetId: 'p1', score: 17 });
    expect(by.c).toMatchObject({ title: 'Extension Clip', citation: 'Clip · ext', sourceType: 'EXTENSION_CLIP', score: 16 });
    expect(by.p).toMatchObject({ citation: 'Paper · p', sourceType: 'LOCAL_PAPER', targetId: 'p', score: 18 });
    expect(by.k).toMatchObject({ citation: 'Book · https://b', score: 17 });
    expect(hits[0].id).toBe('p');
  });
  it('cuts a snippet around the question', () => {
    const text = 'x'.repeat(10) + 'needle' + 'y'.repeat(484);
    const s = snippetOf(text, 'needle');
    expect(s.startsWith('xxxxxxxxxxneedle')).toBe(true);
    expect(s.endsWith('…')).toBe(true);
    expect(s.length).toBe(10 + 36 + 96 + 1);
    expect(snippetOf('z'.repeat(100) + 'needle' + 'z'.repeat(200), 'needle').startsWith('…')).toBe(true);
    expect(snippetOf('a  b\n c'.repeat(100), 'missing')).toHaveLength(180);
  });
  it('numbers the pack and writes a draft from three hits', () => {
    const hits = [1, 2, 3, 4, 5].map(hitN);
    expect(contextPack(hits.slice(0, 2))).toBe('[#1] c1\nsnippet  1\n\n[#2] c2\nsnippet  2');
    const d = answerDraft('q', hits);
    expect(d.answerDraft.split('\n')).toEqual([
      '针对“q”，当前本地资料先给出一版桌面侧回答草稿：', '1. c1 指向的本地材料显示：snippet 1', '2. c2 指向的本地材料显示：snippet 2', '3. c3 指向的本地材料显示：snippet 3',
      '其余 2 条命中可继续作为补充证据展开。',
    ]);
    expect(d.answerCitations).toEqual(['c1', 'c2', 'c3']);
    expect(answerDraft('q', hits.slice(0, 1)).answerDraft.endsWith('如果要继续深化，可以把其中一条命中转成观点或继续写批注。')).toBe(true);
  });
});

describe('the query in the browser', () => {
  beforeEach(() => localStorage.clear());
  it('answers a blank question with nothing', async () => {
    expect(await queryLocalKnowledge('  ', ref)).toEqual({ query: '  ', hits: [], contextPack: '', totalCandidates: 0, answerDraft: '', answerCitations: [] });
  });
  it('scores the stored library and keeps the limit', async () => {
    localStorage.setItem(libraryKey('viewpoints', ref), JSON.stringify([vp('a', 'local first reading'), vp('b', 'first'), vp('c', 'first again')]));
    const r = await queryLocalKnowledge(' local first ', ref, 2);
    expect(r.query).toBe('local first');
    expect(r.totalCandidates).toBe(3);
    expect(r.hits.map((h) => h.id)).toEqual(['a', 'b']);
    expect(r.contextPack.startsWith('[#1] Viewpoint · a\nlocal first reading')).toBe(true);
    expect(r.answerCitations).toEqual(['Viewpoint · a', 'Viewpoint · b']);
  });
});
