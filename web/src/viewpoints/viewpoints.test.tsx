import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { libraryKey } from '../data/library';
import { defaultStorage } from '../frame/shellState';
import { renderApp, type Rendered } from '../testing/renderApp';
import { annotationSource, sourceFilters, sourceLine, viewpointSource, visibleViewpoints } from './viewpoints';
import type { Viewpoint } from '../data/records';

const vp = (id: string, sourceType: string | null, sourceId: string | null = null, extra: Partial<Viewpoint> = {}): Viewpoint => ({
  id,
  content: `content of ${id}`,
  sourceType,
  sourceId,
  citations: [],
  isPrivate: true,
  createdAt: `2026-01-0${id.length}T00:00:00Z`,
  updatedAt: `2026-01-0${id.length}T00:00:00Z`,
  syncStatus: 'PENDING_PUSH',
  versionHash: `vp-${id}`,
  ...extra,
});

describe('viewpoint rules', () => {
  const list = [vp('a', 'MANUAL'), vp('b', 'READER_SELECTION', 'p1:b3'), vp('c', null), vp('d', 'MANUAL')];
  it('offers ALL and each source type in order of first appearance, UNKNOWN for none', () => {
    expect(sourceFilters(list)).toEqual(['ALL', 'MANUAL', 'READER_SELECTION', 'UNKNOWN']);
  });
  it('filters by type and keeps a focused viewpoint first even when the filter hides it', () => {
    expect(visibleViewpoints(list, 'MANUAL').map((v) => v.id)).toEqual(['a', 'd']);
    expect(visibleViewpoints(list, 'MANUAL', 'b').map((v) => v.id)).toEqual(['b', 'a', 'd']);
    expect(visibleViewpoints(list, 'ALL', 'd').map((v) => v.id)).toEqual(['d', 'a', 'b', 'c']);
    expect(visibleViewpoints(list, 'UNKNOWN', 'gone').map((v) => v.id)).toEqual(['c']);
  });
  it.each([
    [{ sourceType: 'READER_BLOCK', sourceId: 'p1:b2' }, 'READER_BLOCK · p1:b2'],
    [{ sourceType: 'MANUAL', sourceId: null }, 'MANUAL'],
    [{ sourceType: null, sourceId: 'x' }, 'UNKNOWN'],
  ])('source line of %j is %s', (r, line) => expect(sourceLine(r)).toBe(line));
  it('gives derived items the viewpoint id for manual viewpoints and the own source otherwise', () => {
    expect(viewpointSource(vp('a', 'MANUAL', 'desktop-shell'))).toEqual({ sourceType: 'MANUAL', sourceId: 'viewpoint:a' });
    expect(viewpointSource(vp('a', null))).toEqual({ sourceType: 'MANUAL', sourceId: 'viewpoint:a' });
    expect(viewpointSource(vp('a', 'PERSON_RESEARCH'))).toEqual({ sourceType: 'PERSON_RESEARCH', sourceId: 'a' });
    expect(viewpointSource(vp('a', 'READER_RAG', 'p1:b1'))).toEqual({ sourceType: 'READER_RAG', sourceId: 'p1:b1' });
    expect(annotationSource({ sourceType: null, sourceId: null, targetId: 'p1', blockId: 'b4' })).toEqual({ sourceType: 'READER_WORKBENCH', sourceId: 'p1:b4' });
  });
});

describe('viewpoints section', () => {
  let app: Rendered;
  beforeEach(() => localStorage.clear());
  afterEach(() => app?.unmount());
  const seed = (list: Viewpoint[]) => localStorage.setItem(libraryKey('viewpoints', { dbPath: defaultStorage().dbPath }), JSON.stringify(list));
  const stored = () => JSON.parse(localStorage.getItem(libraryKey('viewpoints', { dbPath: defaultStorage().dbPath })) ?? '[]') as Viewpoint[];

  it('writes a trimmed private manual viewpoint, clears the draft and lists it first', async () => {
    seed([vp('old', 'MANUAL')]);
    app = await renderApp('/desktop/viewpoints');
    const write = app.q<HTMLButtonElement>('[data-testid=viewpoint-write]')!;
    expect(write.disabled).toBe(true); // blank draft
    await app.type('[data-testid=viewpoint-draft]', '  本地优先的阅读更专注  ');
    expect(write.disabled).toBe(false);
    await app.click(write);
    const [first] = stored();
    expect(first).toMatchObject({ content: '本地优先的阅读更专注', isPrivate: true, sourceType: 'MANUAL', sourceId: 'desktop-shell' });
    expect(app.q<HTMLTextAreaElement>('[data-testid=viewpoint-draft]')!.value).toBe('');
    expect(app.all('[data-testid=viewpoint-content]').map((e) => e.textContent)).toEqual(['本地优先的阅读更专注', 'content of old']);
    expect(app.toasts().some((t) => t.includes('本地观点已写入桌面库'))).toBe(true);
    expect(app.q('[data-testid=viewpoint-visible-count]')!.textContent).toBe('2 条可见 / 共 2 条');
  });

  it('stores a ghost viewpoint private and a public one shared', async () => {
    app = await renderApp('/desktop/viewpoints');
    for (const [option, isPrivate] of [['ghost', true], ['public', false]] as const) {
      await app.click(`[data-testid=visibility-${option}]`);
      await app.type('[data-testid=viewpoint-draft]', `${option} view`);
      await app.click('[data-testid=viewpoint-write]');
      expect(stored()[0]).toMatchObject({ content: `${option} view`, isPrivate });
    }
  });

  it('refuses a blank draft on the keyboard path with a toast', async () => {
    app = await renderApp('/desktop/viewpoints');
    await app.type('[data-testid=viewpoint-draft]', '   ');
    const area = app.q('[data-testid=viewpoint-draft]')!;
    area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
    await new Promise((r) => setTimeout(r, 0));
    await app.click('[data-testid=viewpoint-filters] [data-filter=ALL]');
    expect(app.toasts().some((t) => t.includes('请输入本地观点内容'))).toBe(true);
    expect(stored()).toEqual([]);
    expect(app.q('[data-testid=viewpoint-empty]')!.textContent).toContain('当前筛选下还没有观点');
  });

  it('follows a reader source to its block, offers no source for a manual one, and puts a focused one first', async () => {
    const cite = { id: 'h1', kind: 'ANNOTATION', title: 't', snippet: 's', citation: 'Reader Block · p1/b3', sourceType: 'READER_BLOCK',
      sourceId: 'p1:b3', targetId: 'p1', blockId: 'b3', workspaceId: null, relativePath: null, fileKind: null, score: 0, updatedAt: '2026-01-01T00:00:00Z' };
    seed([vp('manual', 'MANUAL', 'desktop-shell'), vp('sel', 'READER_SELECTION', 'p1:b3', { citations: [cite] })]);
    app = await renderApp('/desktop/viewpoints?viewpoint=sel');
    await app.click('[data-filter=MANUAL]');
    const cards = app.all('[data-testid=viewpoint-card]');
    expect(cards.map((c) => c.dataset.viewpointId)).toEqual(['sel', 'manual']);
    expect(cards[0].querySelector('[data-testid=viewpoint-focused]')?.textContent).toBe('当前来源');
    expect(cards[0].textContent).toContain('1 refs');
    expect(cards[1].querySelector('[data-testid=viewpoint-open-source]')).toBeNull();
    await app.click(cards[0].querySelector<HTMLElement>('[data-testid=viewpoint-open-source]')!);
    expect(app.where()).toBe('/desktop/reader/p1?block=b3');
  });

  it('opens a citation and the poster of a viewpoint', async () => {
    const cite = { id: 'h1', kind: 'VIEWPOINT', title: 't', snippet: 's', citation: 'MANUAL · viewpoint:other', sourceType: 'MANUAL',
      sourceId: 'viewpoint:other', targetId: null, blockId: null, workspaceId: null, relativePath: null, fileKind: null, score: 0, updatedAt: '2026-01-01T00:00:00Z' };
    seed([vp('v1', 'MANUAL', null, { citations: [cite] })]);
    app = await renderApp('/desktop/viewpoints');
    await app.click('[data-testid=viewpoint-citation]');
    expect(app.where()).toBe('/desktop/viewpoints?viewpoint=other');
    await app.click('[data-testid=viewpoint-poster]');
    expect(app.where()).toBe('/desktop/poster/v1');
  });

  it('the drawer counts what the filter leaves visible, lists the source types and the sync queue', async () => {
    seed([vp('a', 'MANUAL'), vp('b', 'READER_SELECTION', 'p1:b3'), vp('c', null, null, { syncStatus: 'SYNCED' })]);
    app = await renderApp('/desktop/viewpoints');
    const card = (label: string) => app.q(`[data-drawer-card="${label}"]`)?.textContent ?? '';
    // The drawer is closed on this section until it is opened.
    await app.click('[title=展开面板]');
    expect(card('当前结果')).toContain('3 条可见 / 共 3 条观点。');
    expect(card('来源类型')).toContain('MANUAL / READER_SELECTION / UNKNOWN');
    expect(card('同步状态')).toContain('同步队列中还有 2 条记录待处理。');
    await app.click('[data-filter=READER_SELECTION]');
    expect(card('当前结果')).toContain('1 条可见 / 共 3 条观点。');
    expect(app.q('[data-testid=viewpoint-visible-count]')!.textContent).toBe('1 条可见 / 共 3 条');
  });

  it('the drawer of an empty library has no source types', async () => {
    app = await renderApp('/desktop/viewpoints');
    await app.click('[title=展开面板]');
    expect(app.q('[data-drawer-card="来源类型"]')!.textContent).toContain('当前还没有来源类型。');
    expect(app.q('[data-drawer-card="当前结果"]')!.textContent).toContain('0 条可见 / 共 0 条观点。');
  });
});
