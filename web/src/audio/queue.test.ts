import { describe, expect, it } from 'vitest';
import {
  applyResult, audioCacheFolder, bumpProgress, clock, dedupeAgainstQueue, estimateDuration, estimateSize, flashcardTrack, folderOf,
  makeTrack, readStoredQueue, reorder, retried, shorten, sizeNumber, viewpointTrack, workspaceTrack,
} from './queue';
import type { Flashcard, Viewpoint } from '../data/records';

describe('estimates and display forms', () => {
  it.each([
    ['', 60],
    ['x'.repeat(16), 60],
    ['x'.repeat(200), 75],
    ['x'.repeat(8000), 1800],
  ])('a text of %#: duration %i s', (text, seconds) => expect(estimateDuration(text)).toBe(seconds));
  it.each([
    [720, '8.0 MB'],
    [10, '0.4 MB'],
  ])('duration %i s is %s', (d, size) => expect(estimateSize(d)).toBe(size));
  it('shortens on collapsed space with an ellipsis', () => {
    expect(shorten('  a   b  ')).toBe('a b');
    expect(shorten('abcdefghij', 5)).toBe('abcd…');
  });
  it('shows durations, cache folders and file folders', () => {
    expect(clock(605)).toBe('10:05');
    expect(audioCacheFolder('C:\\cache\\')).toBe('C:\\cache/audio');
    expect(audioCacheFolder('/home/u/cache//')).toBe('/home/u/cache/audio');
    expect(folderOf('C:\\cache\\audio\\t1.mp3')).toBe('C:/cache/audio');
    expect(folderOf('t1.mp3')).toBe('t1.mp3');
  });
  it.each([
    ['2.0 MB', 2],
    ['--', 0],
    ['workspace', 0],
  ])('size text %s counts %d', (s, n) => expect(sizeNumber(s)).toBe(n));
});

describe('track builders', () => {
  it('makes a queued track with estimates and trimmed text', () => {
    const t = makeTrack({ title: '  ', author: '', content: '  hello  ' });
    expect(t).toMatchObject({ title: '未命名音频', author: 'Zeltoria', status: 'queued', progress: 0, size: '--', transcript: 'hello', duration: 60 });
    expect(makeTrack({ title: 'r', content: 'x', status: 'ready' })).toMatchObject({ progress: 100, size: '0.7 MB' });
    expect(makeTrack({ title: 'g', content: 'x', status: 'generating' }).progress).toBe(14);
  });
  it('makes flashcard and viewpoint tracks with their sources', () => {
    const card = { id: 'c1', front: 'What do sparse readers skip when they read?', back: 'Parts', source: 'seed', sourceType: null, sourceId: null } as Flashcard;
    expect(flashcardTrack(card)).toMatchObject({
      title: '今日复习 · What do sparse readers skip…',
      author: 'Zeltoria Memory',
      transcript: 'What do sparse readers skip when they read?\n\nParts',
      sourceType: 'MEMORY_FLASHCARD',
      sourceId: 'c1',
      sourceLabel: 'seed',
    });
    const manual = { id: 'v1', content: 'A view', sourceType: 'MANUAL', sourceId: null } as Viewpoint;
    expect(viewpointTrack(manual)).toMatchObject({ title: '最新观点 · A view', sourceType: 'MANUAL', sourceId: 'viewpoint:v1', sourceLabel: 'MANUAL' });
    const none = { id: 'v2', content: 'B', sourceType: null, sourceId: null } as Viewpoint;
    expect(viewpointTrack(none)).toMatchObject({ sourceType: 'MANUAL', sourceId: 'viewpoint:v2', sourceLabel: '本地观点' });
  });
  it('makes a workspace track of at least 30 seconds', () => {
    const t = workspaceTrack(
      { id: 'w1', workspaceId: 'ws', status: 'pending', sourceType: 'DOSSIER', sourceId: 'd1', title: 'T', relativePath: null, audioRelativePath: '.zelto/audio/a.md', error: null, durationSeconds: null, text: 'short', updatedAt: null },
      null,
    );
    expect(t).toMatchObject({ id: 'workspace-audio-w1', status: 'queued', size: 'workspace', duration: 60, sourceLabel: '.zelto/audio/a.md', generatedBy: 'workspace-audio' });
    expect(workspaceTrack({ id: 'w2', status: 'ready', title: 'x', text: '', durationSeconds: 12, relativePath: 'a.md', audioRelativePath: null, sourceId: null, sourceType: null, error: null, updatedAt: null, workspaceId: '' }, '/r').duration).toBe(30);
  });
  it('dedupes candidates against the queue and against each other', () => {
    const a = makeTrack({ title: 'A', content: 'x', sourceType: 'S', sourceId: '1' });
    const a2 = makeTrack({ title: 'A', content: 'y', sourceType: 'S', sourceId: '1' });
    const b = makeTrack({ title: 'B', content: 'x', sourceType: 'S', sourceId: '1' });
    const c = makeTrack({ title: 'C', content: 'x' });
    const c2 = { ...c, id: 'other' };
    expect(dedupeAgainstQueue([a], [a2, b, b, c, c2]).map((t) => t.title)).toEqual(['B', 'C', 'C']);
  });
});

describe('stored queue', () => {
  it('drops members without a text id or title, and reads nothing from junk', () => {
    const list = readStoredQueue(JSON.stringify([{ id: 't1', title: 'One', status: 'ready', transcript: 'x' }, { id: 't2' }, { title: 'no id' }, 5, null]));
    expect(list.map((t) => t.id)).toEqual(['t1']);
    expect(list[0].status).toBe('ready');
    expect(readStoredQueue('{not json')).toEqual([]);
    expect(readStoredQueue(JSON.stringify({ id: 'x' }))).toEqual([]);
    expect(readStoredQueue(null)).toEqual([]);
  });
});

describe('queue rules', () => {
  it('steps progress from 14 by 22 to at most 88, then 100', () => {
    expect([0, -3, 14, 36, 80, 88, 95].map(bumpProgress)).toEqual([14, 14, 36, 58, 88, 100, 100]);
  });
  it('retries a failed track as queued, keeping the size only of a ready one', () => {
    const failed = { ...makeTrack({ title: 'x', content: 'y' }), status: 'failed' as const, failureReason: 'no', size: '1.0 MB' };
    expect(retried(failed)).toMatchObject({ status: 'queued', progress: 0, failureReason: null, generatedAt: null, size: '--' });
    const ready = { ...failed, status: 'ready' as const };
    expect(retried(ready).size).toBe('1.0 MB');
  });
  it('applies a generator answer: success and failure', () => {
    const t = { ...makeTrack({ title: 'x', content: 'y' }), status: 'generating' as const, generatedBy: 'old' };
    expect(applyResult(t, { ok: true, audioDataUrl: 'data:audio/wav;base64,AA', providerLabel: 'Local Speech' })).toMatchObject({
      status: 'ready', progress: 100, size: '0.7 MB', generatedBy: 'Local Speech', audioDataUrl: 'data:audio/wav;base64,AA', failureReason: null,
    });
    expect(applyResult(t, { ok: false })).toMatchObject({ status: 'failed', progress: 0, size: '--', failureReason: '朗读任务生成失败', generatedBy: 'old' });
  });
  it('moves a track from one position to another', () => {
    expect(reorder(['a', 'b', 'c'], 0, 2)).toEqual(['b', 'c', 'a']);
    expect(reorder(['a', 'b'], 0, 5)).toEqual(['a', 'b']);
  });
});
