import { describe, expect, it } from 'vitest';
import { apaReference, articleSyncBadge, hostOf } from './RecordPages';
import type { Article, Book } from '../data/records';

const book = (authorString: string | null, title = 'Title') => ({ id: 'b', title, authorString, isbn: null } as unknown as Book);
describe('record pages', () => {
  it.each([
    ['A, B & C', 'A, B, & C. (n.d.). *Title*.'],
    ['Solo', 'Solo. (n.d.). *Title*.'],
    ['A; B', 'A, & B. (n.d.). *Title*.'],
    [null, '(n.d.). *Title*.'],
  ])('APA of %s', (authors, text) => expect(apaReference(book(authors))).toBe(text));
  it.each([
    [{ remoteStatus: 'SYNCED' }, '已同步'],
    [{ remoteStatus: 'FAILED' }, '同步失败'],
    [{ remoteMessage: 'timeout', syncStatus: 'PENDING_PUSH' }, '同步失败'],
    [{ syncStatus: 'PENDING_PUSH' }, '待同步'],
    [{ syncStatus: 'SYNCED' }, '本地'],
  ])('sync badge of %j', (a, badge) => expect(articleSyncBadge(a as unknown as Article)).toBe(badge));
  it('an article without a site name shows its host', () => expect(hostOf('https://www.e.org/a?b')).toBe('www.e.org'));
});
