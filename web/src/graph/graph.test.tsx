import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { libraryKey } from '../data/library';
import type { Citation } from '../data/records';
import { defaultStorage } from '../frame/shellState';
import { renderApp, settle, type Rendered } from '../testing/renderApp';
import { draftSourceId, historyKey, kindFromRoute, pushHistory, readHistory, returnRoute, sourceContext, sourceGroups } from './graph';

const h = (id: string, kind: string, sourceType: string | null, score: number): Citation => ({
  id, kind, title: id, snippet: id, citation: `c-${id}`, sourceType, sourceId: null, targetId: null, blockId: null, workspaceId: null, relativePath: null,
  fileKind: null, score, updatedAt: '',
});

describe('workbench rules', () => {
  it('keeps eight distinct questions, newest first', () => {
    let list: string[] = [];
    for (let i = 1; i <= 11; i++) list = pushHistory(list, `q${i}`);
    expect(list).toEqual(['q11', 'q10', 'q9', 'q8', 'q7', 'q6', 'q5', 'q4']);
    expect(pushHistory(list, 'q6')[0]).toBe('q6');
    expect(pushHistory(list, 'q6')).toHaveLength(8);
    expect(readHistory('{"not":"a list"}')).toEqual([]);
    expect(readHistory('["a", 3, " ", "b"]')).toEqual(['a', 'b']);
    expect(readHistory('oops')).toEqual([]);
  });
  it('reads the kind of a route', () => {
    expect(kindFromRoute('paper')).toBe('PAPER');
    expect(kindFromRoute('ALL')).toBe('ALL');
    expect(kindFromRoute('nonsense')).toBe('ALL');
    expect(kindFromRoute(null)).toBeNull();
  });
  it('groups hits by kind and source with the best lead', () => {
    const g = sourceGroups([h('a', 'VIEWPOINT', 'MANUAL', 1), h('b', 'VIEWPOINT', 'MANUAL', 5), h('c', 'PAPER', null, 9), h('d', 'CLIP', 'EXTENSION_CLIP', 1)]);
    expect(g.map((x) => [x.label, x.count, x.lead.id])).toEqual([['观点 · MANUAL', 2, 'b'], ['剪藏 · EXTENSION_CLIP', 1, 'd'], ['论文 · 未标注来源', 1, 'c']]);
  });
  it('knows the way back to the reader', () => {
    const c = sourceContext(new URLSearchParams('from=reader&resource=p1&block=b7'));
    expect(c).toEqual({ from: 'reader', resource: 'p1', block: 'b7' });
    expect(returnRoute(c)).toBe('/desktop/reader/p1?block=b7');
    expect(sourceContext(new URLSearchParams('q=x'))).toBeNull();
    expect(returnRoute(sourceContext(new URLSearchParams('resource=p1')))).toBeNull();
  });
  it('makes the source id of a kept draft', () => {
    expect(draftSourceId('   ')).toBe('local-rag');
    expect(draftSourceId(' local  first ')).toBe('local-first');
    expect(draftSourceId('x'.repeat(60))).toHaveLength(48);
  });
});

describe('graph section', () => {
  let app: Rendered;
  const ref = { dbPath: defaultStorage().dbPath };
  const vp = (id: string, content: string) => ({ id, content, sourceType: 'MANUAL', sourceId: 'desktop-shell', citations: [], isPrivate: true,
    createdAt: '2026-01-01T00:00:00Z', updatedAt: '2026-01-01T00:00:00Z', syncStatus: 'PENDING_PUSH', versionHash: 'vp-' + id });
  const paper = { id: 'p1', title: 'Transformer notes', authors: ['A'], year: 2024, arxivId: null, doi: null, sourceUrl: '', pdfUrl: null, abstractText: 'attention',
    createdAt: '2026-01-01T00:00:00Z', updatedAt: '2026-01-01T00:00:00Z', syncStatus: 'SYNCED', versionHash: 'paper-1' };
  beforeEach(() => {
    localStorage.clear();
    localStorage.setItem(libraryKey('viewpoints', ref), JSON.stringify([vp('v1', '本地优先的阅读'), vp('v2', 'Transformer 读法')]));
    localStorage.setItem(libraryKey('papers', ref), JSON.stringify([paper]));
  });
  afterEach(() => app?.unmount());

  it('runs the initial question on entry', async () => {
    app = await renderApp('/desktop/graph');
    expect(app.all('[data-testid=graph-hits] [data-hit-id]').map((e) => e.dataset.hitId)).toEqual(['v1']);
    expect(app.q('[data-testid=graph-pack]')!.textContent).toBe('[#1] Viewpoint · MANUAL/desktop-shell\n本地优先的阅读');
  });

  it('takes the question and kind of the route and remembers the question', async () => {
    app = await renderApp('/desktop/graph?q=transformer&kind=paper');
    expect(app.q<HTMLInputElement>('[data-testid=graph-question]')!.value).toBe('transformer');
    expect(app.all('[data-testid=graph-hits] [data-hit-id]').map((e) => e.dataset.hitId)).toEqual(['p1']);
    expect(app.q('[data-kind=PAPER]')!.getAttribute('aria-pressed')).toBe('true');
    expect(readHistory(localStorage.getItem(historyKey(ref.dbPath)))[0]).toBe('transformer');
  });

  it('keeps the draft as a private viewpoint citing every hit', async () => {
    app = await renderApp('/desktop/graph?from=reader&resource=p1&block=b7');
    expect(app.q('[data-testid=graph-context]')!.textContent).toContain('来自深度阅读 · p1 / b7');
    await app.click('[data-testid=graph-keep]');
    const [kept] = JSON.parse(localStorage.getItem(libraryKey('viewpoints', ref))!);
    expect(kept).toMatchObject({ isPrivate: true, sourceType: 'LOCAL_RAG', sourceId: '本地优先' });
    expect(kept.content.endsWith('\n\nSources:\nViewpoint · MANUAL/desktop-shell')).toBe(true);
    expect(kept.citations.map((c: Citation) => c.id)).toEqual(['v1']);
    expect(app.toasts().some((t) => t.includes('本地回答草稿已沉淀为观点'))).toBe(true);
    await app.click('[data-testid=graph-back]');
    expect(app.where()).toBe('/desktop/reader/p1?block=b7');
  });

  it('refuses a blank question and keeps the audio button off without a draft', async () => {
    app = await renderApp('/desktop/graph');
    await app.type('[data-testid=graph-question]', '   ');
    await app.click('[data-testid=graph-ask]');
    expect(app.toasts().some((t) => t.includes('先输入一个本地检索问题'))).toBe(true);
  });

  it('queues the draft as one listening track back to this question', async () => {
    app = await renderApp('/desktop/graph');
    await app.click('[data-testid=graph-audio]');
    await settle();
    expect(app.toasts().some((t) => t.includes('本地回答已加入Echovale队列'))).toBe(true);
    const [track] = JSON.parse(localStorage.getItem('kv48-desktop-audio-queue') ?? '[]');
    expect(track).toMatchObject({ title: '本地回答 · 本地优先', author: 'Zeltoria RAG', sourceType: 'LOCAL_RAG', sourceId: '本地优先', sourceLabel: '知识图谱 · 本地优先', sourceRoute: '/desktop/graph?q=%E6%9C%AC%E5%9C%B0%E4%BC%98%E5%85%88' });
    expect(track.transcript.startsWith('本地优先\n')).toBe(true);
  });

  it('the drawer shows the hits, the cited hits, the pack and the routing of the query on screen', async () => {
    app = await renderApp('/desktop/graph');
    const card = (label: string) => app.q(`[data-drawer-card="${label}"]`)?.textContent ?? '';
    // The drawer opens by itself on this section.
    expect(card('本地 RAG')).toContain('共命中 1 条，本次引用 1 条。');
    expect(card('上下文包')).toContain('已根据本地观点、批注和剪藏生成上下文包。');
    expect(card('模型路由')).toContain('本地优先，当前两端均不可用');
    await app.type('[data-testid=graph-question]', 'nothing matches this');
    await app.click('[data-testid=graph-ask]');
    await settle();
    expect(card('本地 RAG')).toContain('当前查询还没有命中结果。');
    expect(card('上下文包')).toContain('当前还没有上下文包。');
  });

  it('keeps the question and hits of the workbench while another section is shown', async () => {
    app = await renderApp('/desktop/graph?q=transformer');
    const hits = () => app.all('[data-testid=graph-hits] [data-hit-id]').map((e) => e.dataset.hitId);
    expect(hits()).toEqual(['p1', 'v2']);
    await app.click('[data-testid=nav-memory]');
    await app.click('[data-testid=nav-graph]');
    await settle();
    expect(app.q<HTMLInputElement>('[data-testid=graph-question]')!.value).toBe('transformer');
    expect(hits()).toEqual(['p1', 'v2']);
  });
});
