import { describe, expect, it } from 'vitest';
import { POSTER_THEMES, browserExport, cardSource, entryPage, posterSlug, posterText, readStoredExports, sourceLine, themeById } from './poster';

const local = (sourceType: string | null, sourceId: string | null) => ({ id: 'v1', content: 'Anchors matter', sourceType, sourceId, remote: false });

describe('poster', () => {
  it('has the 36 themes, 18 of each group, and falls back to the first', () => {
    expect(POSTER_THEMES).toHaveLength(36);
    expect(POSTER_THEMES.filter((t) => t.group === '深色')).toHaveLength(18);
    expect(new Set(POSTER_THEMES.map((t) => t.id)).size).toBe(36);
    expect(POSTER_THEMES[0].id).toBe('mint-grid');
    expect(POSTER_THEMES[35].id).toBe('mint-lagoon');
    expect(themeById('nope').id).toBe('mint-grid');
  });
  it.each([
    [local('PERSON_RESEARCH', null), 'PERSON_RESEARCH'],
    [local('READER_BLOCK', 'p1:b2'), 'READER_BLOCK · p1:b2'],
    [local(null, null), '本地观点'],
    [{ ...local(null, null), remote: true, source: null }, '云端观点'],
  ])('source line %#', (v, line) => expect(sourceLine(v)).toBe(line));
  it('writes the poster text and the flashcard source', () => {
    expect(posterText(local(null, null))).toBe('「Anchors matter」\n\n本地观点\n策展人：桌面策展\nfrom Zeltoria Desktop');
    expect(cardSource(local('MANUAL', 'x'))).toEqual({ sourceType: 'MANUAL', sourceId: 'viewpoint:v1' });
    expect(cardSource(local('READER_BLOCK', null))).toEqual({ sourceType: 'READER_BLOCK', sourceId: 'v1' });
  });
  it('names a browser packet after its lower-cased title and the date', () => {
    const title = '观点海报-01JABCDEFGHJKMNPQRSTVWXYZ1';
    expect(posterSlug(title, 'q')).toBe('观点海报-01jabcdefghjkmnpqrstvwxyz1');
    expect(posterSlug('', '  !!  ')).toBe('poster');
    expect(posterSlug('x'.repeat(60), '')).toHaveLength(48);
    const now = new Date('2026-12-27T10:00:00Z');
    const p = { exportPath: '/exports', title, quote: 'q'.repeat(120), themeId: 'mint-grid', shareUrl: 's', desktopUrl: 'd', cloudShareUrl: null };
    const first = browserExport([], p, now);
    expect(first.record.path).toBe('/exports/poster-观点海报-01jabcdefghjkmnpqrstvwxyz1-2026-12-27');
    expect(first.record.quotePreview).toHaveLength(96);
    expect(first.record.bundleFiles).toEqual(['poster.svg', 'poster-qr.svg', 'poster.txt', 'poster.json', 'index.html']);
    // The same path twice keeps one record.
    const second = browserExport(first.list, p, now);
    expect(second.list).toHaveLength(1);
    expect(second.list[0].id).not.toBe(first.record.id);
  });
  it('reads stored records only with their text fields', () => {
    const ok = { id: 'a', title: 't', quotePreview: 'q', themeId: 'mint-grid', path: '/p', exportedAt: '2026-01-01', bundleFiles: 'x' };
    const list = readStoredExports(JSON.stringify([ok, { ...ok, path: 5 }]));
    expect(list).toHaveLength(1);
    expect(list[0]).toMatchObject({ bundleFiles: [], shareUrl: '', cloudShareUrl: null });
    expect(readStoredExports('nonsense')).toEqual([]);
    expect(entryPage('C:\\out\\poster-x\\')).toBe('C:\\out\\poster-x/index.html');
  });
});
