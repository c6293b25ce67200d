import { describe, expect, it } from 'vitest';
import { posterRoute, recordRoute, type RoutableRecord } from './recordRoutes';

const annotations = [{ id: 'a1', targetId: 'paper-1', blockId: 'b 2' }];

describe('record routes', () => {
  it.each<[string, RoutableRecord, string | null]>([
    ['annotation with a target', { kind: 'annotation', targetId: 't', blockId: 'b/1' }, '/desktop/reader/t?block=b%2F1'],
    ['workspace file from its source id', { sourceType: 'WORKSPACE_FILE', sourceId: 'wfile_1:blk' }, '/desktop/reader/wfile_1?block=blk'],
    ['workspace file without a target', { kind: 'WORKSPACE_FILE' }, '/desktop/workspaces'],
    ['reader block', { sourceType: 'READER_BLOCK', sourceId: 'p1:b1' }, '/desktop/reader/p1?block=b1'],
    ['reader block without a target', { sourceType: 'READER_RAG', sourceId: '' }, null],
    ['person with an event', { sourceType: 'PERSON_RESEARCH', sourceId: 'ada:1843 notes' }, '/desktop/chronicle/ada?event=1843%20notes'],
    ['playlist item', { sourceType: 'PLAYLIST_ITEM', sourceId: 'pl:it' }, '/desktop/playlists/pl?item=it'],
    ['local rag', { sourceType: 'LOCAL_RAG', sourceId: '-sparse-readers-' }, '/desktop/graph?q=sparse%20readers'],
    ['empty local rag', { sourceType: 'LOCAL_RAG', sourceId: '--' }, '/desktop/graph'],
    ['clip', { kind: 'CLIP', id: 'c1' }, '/desktop/settings?panel=storage-sync&clip=c1'],
    ['memory paper', { sourceType: 'MEMORY_PAPER', sourceId: 'paper:p9' }, '/desktop/reader/p9'],
    ['local book', { sourceType: 'LOCAL_BOOK', sourceId: 'book:b9' }, '/desktop/reader/b9'],
    ['memory annotation known', { sourceType: 'MEMORY_ANNOTATION', sourceId: 'annotation:a1' }, '/desktop/reader/paper-1?block=b%202'],
    ['memory annotation unknown', { sourceType: 'MEMORY_ANNOTATION', sourceId: 'annotation:zz' }, null],
    ['memory viewpoint from the record id', { sourceType: 'MEMORY_VIEWPOINT', id: 'viewpoint:v1' }, '/desktop/viewpoints?viewpoint=v1'],
    ['memory flashcard', { sourceType: 'MEMORY_FLASHCARD', sourceId: 'flashcard:f1' }, '/desktop/memory?flashcard=f1'],
    ['viewpoint routed by its source', { kind: 'VIEWPOINT', sourceType: 'LOCAL_PAPER', sourceId: 'p2' }, '/desktop/reader/p2'],
    ['viewpoint without a source type', { kind: 'VIEWPOINT', id: 'v3' }, '/desktop/viewpoints?viewpoint=v3'],
    ['bare annotation by id', { kind: 'ANNOTATION', id: 'a1' }, '/desktop/reader/paper-1?block=b%202'],
    ['bare paper by id', { kind: 'PAPER', id: 'p5' }, '/desktop/reader/p5'],
    ['manual', { sourceType: 'MANUAL', id: 'v4' }, '/desktop/viewpoints?viewpoint=v4'],
    ['unknown source', { sourceType: 'SOMETHING', id: 'x' }, null],
  ])('%s', (_n, record, route) => expect(recordRoute(record, annotations)).toBe(route));

  it('poster route only for viewpoint ids', () => {
    expect(posterRoute({ id: 'viewpoint:a b' })).toBe('/desktop/poster/a%20b');
    expect(posterRoute({ id: 'x', sourceId: 'viewpoint:v' })).toBe('/desktop/poster/v');
    expect(posterRoute({ id: 'x' })).toBeNull();
  });
});
