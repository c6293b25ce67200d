import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as lib from './library';
import { normalizeAnnotation, normalizeViewpoint } from './records';
import { ID_PATTERN } from '../lib/ids';

const W = window as unknown as Record<string, unknown>;
beforeEach(() => localStorage.clear());
afterEach(() => {
  delete W.__ZELTO__;
});

describe('browser fallbacks', () => {
  it('a created viewpoint gets a ULID-style id and is listed first', async () => {
    const s = { dbPath: '/d.sqlite' };
    await lib.createViewpoint(s, { content: 'old', isPrivate: true });
    const v = await lib.createViewpoint(s, { content: 'new', isPrivate: false, sourceType: 'MANUAL' });
    expect(v.id).toMatch(ID_PATTERN);
    expect(v.syncStatus).toBe('PENDING_PUSH');
    expect(v.versionHash.startsWith('vp-')).toBe(true);
    expect(localStorage.getItem('kv48-desktop-local-viewpoints:/d.sqlite')).not.toBeNull();
    const list = await lib.listViewpoints(s);
    expect(list.map((x) => x.content)).toEqual(['new', 'old']);
  });

  it('articles stay empty in the browser even after a replace', async () => {
    await lib.replaceArticles({}, [{ id: 'a' } as never]);
    expect(await lib.listArticles({})).toEqual([]);
  });

  it('with a core, a failing command rejects with its text and writes nothing to browser storage', async () => {
    W.__ZELTO__ = {
      core: {
        invoke: async (c: string) =>
          c === 'list_viewpoints' ? [{ id: 'v', content: 'c', created_at: 't', is_public: false }] : Promise.reject('missing field `score`'),
      },
    };
    const list = await lib.listViewpoints({});
    expect(list[0]).toMatchObject({ id: 'v', createdAt: 't', isPrivate: true });
    const create = lib.createAnnotation({}, { targetType: 'PAPER', targetId: 'p', blockId: 'b', selectedText: 's', note: 'n' });
    await expect(create).rejects.toThrow('missing field `score`');
    await expect(lib.createViewpoint({}, { content: 'x', isPrivate: true })).rejects.toThrow('missing field `score`');
    await expect(lib.createFlashcard({}, { front: 'f', back: 'b' })).rejects.toThrow('missing field `score`');
    await expect(lib.listPapers({})).rejects.toThrow('missing field `score`');
    await expect(lib.authorizeExtension('ext-b')).rejects.toThrow('missing field `score`');
    await expect(lib.promoteClipToViewpoint({}, 'c')).rejects.toThrow('missing field `score`');
    expect(localStorage.length).toBe(0);
  });

  it('with a core, a record the interface cannot read is an error, not a local copy', async () => {
    W.__ZELTO__ = { core: { invoke: async () => ({ id: 'only-an-id' }) } };
    await expect(lib.createViewpoint({}, { content: 'x', isPrivate: true })).rejects.toThrow('桌面端返回的记录无法读取');
    expect(localStorage.length).toBe(0);
  });

  it('sends a card source the core requires, made as the browser store makes it', async () => {
    const sent: Record<string, unknown>[] = [];
    W.__ZELTO__ = {
      core: {
        invoke: async (_c: string, args: Record<string, unknown>) => {
          sent.push(args);
          return { id: 'f', front: 'f', back: 'b', source: args.source, createdAt: 't', updatedAt: 't' };
        },
      },
    };
    await lib.createFlashcard({}, { front: 'f', back: 'b' });
    await lib.createFlashcard({}, { front: 'f', back: 'b', sourceType: 'LOCAL_PAPER', sourceId: 'p1' });
    await lib.createFlashcard({}, { front: 'f', back: 'b', source: 'Article · e.org' });
    expect(sent.map((a) => a.source)).toEqual(['本地闪卡', 'LOCAL_PAPER:p1', 'Article · e.org']);
  });

  it('reviews a stored card by the review rule, unknown cards fail', async () => {
    const c = await lib.createFlashcard({}, { front: 'f', back: 'b' });
    const r1 = await lib.reviewFlashcard({}, c.id, true);
    expect(r1).toMatchObject({ rep: 1, interval: 1, daysUntilReview: 1, level: 2, reviewCount: 1 });
    expect(r1.ease).toBeCloseTo(2.5, 5);
    const r2 = await lib.reviewFlashcard({}, c.id, true);
    expect(r2).toMatchObject({ rep: 2, interval: 6 });
    const r3 = await lib.reviewFlashcard({}, c.id, false);
    expect(r3).toMatchObject({ rep: 0, interval: 1, level: 2 });
    expect(r3.ease).toBeCloseTo(1.96, 5);
    await expect(lib.reviewFlashcard({}, 'nope', true)).rejects.toThrow('flashcard not found');
  });

  it('authorising twice keeps one entry per extension', async () => {
    await expect(lib.authorizeExtension('  ')).rejects.toThrow('extension id is required');
    const a = await lib.authorizeExtension('ext-a');
    await lib.authorizeExtension('ext-a');
    const status = await lib.loadBridgeStatus({});
    expect(a.token.startsWith('ext_')).toBe(true);
    expect(status.authorizedExtensions).toHaveLength(1);
    expect(status.bridgeState).toBe('idle');
  });

});

describe('record normalising', () => {
  it.each([
    ['no block id', { id: 'a', targetType: 'PAPER', targetId: 'p', selectedText: 's', note: 'n', createdAt: 't' }, false],
    ['block id from the locator', { id: 'a', targetType: 'PAPER', targetId: 'p', locator_json: '{"blockId":"b"}', selectedText: 's', content: 'n', created_at: 't' }, true],
    ['a book target', { id: 'a', targetType: 'BOOK', targetId: 'p', blockId: 'b', selectedText: 's', note: 'n', createdAt: 't' }, true],
    ['a blank target type', { id: 'a', targetType: ' ', targetId: 'p', blockId: 'b', selectedText: 's', note: 'n', createdAt: 't' }, false],
  ])('annotation with %s', (_n, raw, kept) => {
    expect(normalizeAnnotation(raw) !== null).toBe(kept);
  });
  it('splits a viewpoint source text into type and id', () => {
    expect(normalizeViewpoint({ id: 'v', content: 'c', createdAt: 't', source: 'LOCAL_PAPER:p:1' })).toMatchObject({ sourceType: 'LOCAL_PAPER', sourceId: 'p:1', syncStatus: 'SYNCED' });
  });
});

describe('clip promotion in the browser', () => {
  const queue = (clips: object[]) => localStorage.setItem('kv48-extension-clip-queue', JSON.stringify(clips));
  const target = { targetType: 'ARTICLE', targetId: 'art', blockId: 'full' };
  it('a clip with only a URL becomes a highlight annotation noted with the URL, and leaves the queue', async () => {
    queue([{ id: 'c1', url: ' https://e.org/a ' }, { id: 'c2', url: 'x' }]);
    const a = await lib.promoteClipToAnnotation({}, 'c1', target);
    expect(a).toMatchObject({ note: 'https://e.org/a', type: 'highlight', selectedText: '', sourceType: 'EXTENSION_CLIP', sourceId: 'c1' });
    expect(JSON.parse(localStorage.getItem('kv48-extension-clip-queue')!).map((c: { id: string }) => c.id)).toEqual(['c2']);
    await expect(lib.promoteClipToAnnotation({}, 'c1', target)).rejects.toThrow('clip not found');
  });
  it('a viewpoint joins the text, the note and the source', async () => {
    queue([{ id: 'c', selectedText: ' S ', note: 'N', pageTitle: 'T', url: 'https://u' }]);
    const v = await lib.promoteClipToViewpoint({}, 'c');
    expect(v.content).toBe('S\n\n注记：N\n\n来源：T · https://u');
    expect(v.isPrivate).toBe(true);
  });
  it('an empty clip is refused and stays queued', async () => {
    queue([{ id: 'c' }]);
    await expect(lib.promoteClipToViewpoint({}, 'c')).rejects.toThrow('clip does not contain enough content to create a viewpoint');
    await expect(lib.promoteClipToFlashcard({}, 'c')).rejects.toThrow('clip does not contain enough content to create a flashcard');
    expect(JSON.parse(localStorage.getItem('kv48-extension-clip-queue')!)).toHaveLength(1);
  });
  it('a highlight batch asks what the highlights stress', async () => {
    queue([{ id: 'c', source: 'selection-highlight-batch', selectedText: 'a', note: 'b', pageTitle: 'P' }]);
    const f = await lib.promoteClipToFlashcard({}, 'c');
    expect(f).toMatchObject({ front: '《P》这组高亮在强调什么？', back: 'a\n\nb', source: 'Highlight Batch · P', level: 1, daysUntilReview: 0 });
  });
});
