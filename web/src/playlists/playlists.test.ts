import { describe, expect, it } from 'vitest';
import { bookText, importedItemBody, insertText, itemSource, paperText, readPlaylist, shownItems, viewpointItemBody } from './playlists';

describe('playlists', () => {
  it('reads camelCase and snake_case records', () => {
    const p = readPlaylist({ id: 'l1', title: 'T', summary: 'S', owner_name: 'Ann', editor_note: 'N', items: [{ id: 'i1', target_id: 't1', target_type: 'VIEWPOINT', author_name: 'Bo' }, { title: 'no id' }] });
    expect(p).toMatchObject({ description: 'S', curator: 'Ann', editorNote: 'N', itemsCount: 1 });
    expect(p!.items).toEqual([{ id: 'i1', targetId: 't1', title: '', author: 'Bo', type: 'viewpoint', summary: '' }]);
    expect(readPlaylist({ id: 'l2', items_count: 7 })!.itemsCount).toBe(7);
    expect(readPlaylist({ id: 'l3', items: [{ id: 'x' }] })!.items[0]).toMatchObject({ targetId: 'x', type: 'article' });
  });
  it('inserts after a blank line, or in place of blank text', () => {
    expect(insertText('   \n ', 'new')).toBe('new');
    expect(insertText(' old ', 'new')).toBe('old\n\nnew');
  });
  it('writes papers and books as text', () => {
    expect(paperText({ title: 'P', authors: ['A', 'B'], arxivId: null, doi: '10.1/x', abstractText: '', sourceUrl: 'https://p' })).toBe('论文：P\n作者：A / B\nDOI：10.1/x\n来源：https://p');
    expect(bookText({ title: 'B', authorString: null, isbn: '978', sourceUrl: 'https://b' })).toBe('图书：B\nISBN：978\n来源：https://b');
  });
  it('makes the private remote viewpoint of local material', () => {
    expect(viewpointItemBody({ id: 'v1', content: 'c', sourceType: null, sourceId: null })).toEqual({
      content: 'c', source: 'MANUAL:viewpoint:v1', tags: ['source-type:MANUAL', 'source-id:viewpoint:v1'], is_public: false,
    });
    expect(viewpointItemBody({ id: 'v2', content: 'c', sourceType: 'READER_BLOCK', sourceId: 'p1:b2' }).source).toBe('READER_BLOCK:p1:b2');
    expect(importedItemBody('paper', 'p1', 'x').tags).toEqual(['desktop-imported-source', 'desktop-imported-paper', 'source-type:LOCAL_PAPER', 'source-id:p1', 'playlist-curation']);
  });
  it('finds an item source from tags or the source text', () => {
    expect(itemSource({ tags: ['source-id:p1', 'desktop-imported-paper'] })).toEqual({ sourceType: 'LOCAL_PAPER', sourceId: 'p1' });
    expect(itemSource({ tags: [], source: 'READER_BLOCK:p1:b2' })).toEqual({ sourceType: 'READER_BLOCK', sourceId: 'p1:b2' });
    expect(itemSource({ tags: [], source: 'desktop-playlist-curation' })).toBeNull();
  });
  it('shows an item added in this visit once when the list also holds it', () => {
    const a = { id: 'a', targetId: 'a', title: '', author: '', type: 'article', summary: '' };
    const b = { ...a, id: 'b' };
    expect(shownItems([a], [a, b]).map((i) => i.id)).toEqual(['a', 'b']);
  });
});
