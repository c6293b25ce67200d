import { describe, expect, it } from 'vitest';
import { md5Hex } from '../lib/md5';
import type { PaperResult } from './paperJobs';
import { citeTarget, emailAvatar, normalizePerson, normalizeReaderPayload, normalizeRemoteList, paperReaderApplies, readerPayload } from './payload';

const remote = {
  targetType: 'PAPER',
  article: {
    title: 'Sparse Readers',
    author: 'Ada Lovelace',
    source: 'arXiv',
    pdfUrl: 'https://example.org/pdf/2401.1',
    htmlUrl: 'javascript:alert(1)',
    structureUrl: 'https://example.org/s.json',
    arxivId: '2401.1',
    isPaper: true,
    contentStatus: 'AVAILABLE',
    categories: ['cs.CL', '', 7],
    submittedAt: '2024-01-02T03:04:05Z',
    updatedAt: '2024-02-03T00:00:00Z',
    influentialCitationCount: 0,
    comments: ' 12 pages ',
    externalSources: [{ label: 'Semantic Scholar', url: 'https://s2.example/p/1' }, { label: 'bad', url: 'file:///etc/passwd' }, { url: 'https://www.example.com/x' }],
    content: [
      { id: 'b1', type: 'heading', text: 'Introduction', level: 2 },
      { id: 'b2', text: 'Body', persons: [{ id: 'p1', name: 'Ada Lovelace' }] },
      { id: '', text: 'no id' },
      { id: 'b3' },
    ],
  },
  annotations: [
    { id: 'a1', blockId: 'b2', text: 'Body', note: 'n', type: 'paid', price: 19, author: 'Bo', locator: { version: 2, blockId: 'b2', view: 'text', quote: { exact: 'Body' } } },
    { id: 'a2', locator: { version: 2, blockId: 'pdf-p3', view: 'pdf', quote: { exact: 'x' }, pdf: { pageNumber: 3, kind: 'area', boundingRect: { left: 0.1, top: 0.2, width: 0.3, height: 0.4 } } } },
    { id: 'a3', locator: { version: 1, blockId: 'b1' } },
    { blockId: 'b1' },
  ],
};

describe('remote reader payload', () => {
  const p = normalizeReaderPayload(remote, 'remote-1')!;
  it('keeps web addresses only, valid blocks only, and reads the header facts', () => {
    expect(p.article.htmlUrl).toBeNull();
    expect(p.article.pdfUrl).toBe('https://example.org/pdf/2401.1');
    expect(p.article.content.map((b) => b.id)).toEqual(['b1', 'b2']);
    expect(p.article.categories).toEqual(['cs.CL']);
    expect(p.article.header).toEqual([
      { label: '提交时间', value: '2024-01-02' },
      { label: '更新时间', value: '2024-02-03' },
      { label: '高影响引用', value: '0' },
      { label: '说明', value: '12 pages' },
      {
        label: '外部来源',
        value: 'Semantic Scholar · www.example.com',
        links: [{ label: 'Semantic Scholar', url: 'https://s2.example/p/1' }, { label: 'www.example.com', url: 'https://www.example.com/x' }],
      },
    ]);
    expect(paperReaderApplies(p.article)).toBe(true);
  });
  it('reads annotations with their locators; an unknown locator version is none, a note without block dropped', () => {
    expect(p.annotations.map((a) => [a.id, a.blockId, a.locator?.view ?? null, a.isPaid])).toEqual([
      ['a1', 'b2', 'text', true],
      ['a2', 'pdf-p3', 'pdf', false],
    ]);
  });
  it.each([
    [{ article: { title: 'x' } }, 'art_9', 'ARTICLE'],
    [{ article: { title: 'x' } }, 'paper-9', 'PAPER'],
    [{ targetType: 'ARTICLE', article: { title: 'x' } }, 'paper-9', 'ARTICLE'],
  ])('target type of %j for %s', (raw, id, want) => expect(normalizeReaderPayload(raw, id)!.targetType).toBe(want));
  it('is no payload without an article object', () => {
    expect(normalizeReaderPayload({ title: 'x' }, 'a')).toBeNull();
    expect(normalizeReaderPayload(null, 'a')).toBeNull();
  });
  it('an unavailable or non-paper payload gets no paper reader', () => {
    expect(paperReaderApplies(normalizeReaderPayload({ article: { isPaper: true, contentStatus: 'UNAVAILABLE' } }, 'x')!.article)).toBe(false);
    expect(paperReaderApplies(normalizeReaderPayload({ article: { isPaper: false } }, 'x')!.article)).toBe(false);
  });
});

describe('local result over the remote payload', () => {
  const local: PaperResult = {
    key: 'remote-1',
    meta: { title: 'Local title', pages: 2, engine: 'builtin', warnings: [] },
    htmlUrl: 'http://127.0.0.1:5/papers/remote-1/reader.html',
    structureUrl: 'http://127.0.0.1:5/papers/remote-1/structure.json',
    pdfUrl: 'http://127.0.0.1:5/papers/remote-1/source.pdf',
    blocks: [{ id: 'L1', type: 'paragraph', text: 'local text' }],
  };
  it('takes the local files and blocks, keeps the remote title, header and annotations', () => {
    const r = readerPayload('remote-1', normalizeReaderPayload(remote, 'remote-1'), local)!;
    expect([r.article.htmlUrl, r.article.structureUrl, r.article.pdfUrl]).toEqual([local.htmlUrl, local.structureUrl, local.pdfUrl]);
    expect(r.article.content.map((b) => b.id)).toEqual(['L1']);
    expect(r.article.title).toBe('Sparse Readers');
    expect(r.article.header?.[0].label).toBe('提交时间');
    expect(r.annotations).toHaveLength(2);
  });
  it('is the local result alone without a remote payload, and nothing without either', () => {
    const r = readerPayload('remote-1', null, local)!;
    expect(r.article.title).toBe('Local title');
    expect(r.annotations).toEqual([]);
    expect(readerPayload('remote-1', null, null)).toBeNull();
  });
});

describe('cited position of a shared viewpoint', () => {
  const vp = {
    id: 'vp1',
    content: 'c',
    citations: [
      { targetId: 'other', blockId: 'x1' },
      { targetId: 'remote-1', blockId: 'b2' },
      { targetId: 'remote-1', locator: { version: 2, blockId: 'b1', view: 'text', quote: { exact: 'Intro' } } },
    ],
  };
  it.each([
    ['2', { kind: 'here', blockId: 'b2', locator: null }],
    ['3', { kind: 'here', blockId: 'b1', locator: { version: 2, blockId: 'b1', view: 'text', quote: { exact: 'Intro' } } }],
    [null, { kind: 'here', blockId: 'b2', locator: null }],
    ['1', { kind: 'elsewhere' }],
    ['4', { kind: 'elsewhere' }],
    ['0', { kind: 'elsewhere' }],
    ['two', { kind: 'elsewhere' }],
  ])('cite %s', (cite, want) => expect(citeTarget(vp, cite, 'remote-1')).toEqual(want));
  it('a viewpoint that was not read is missing; one without a citation of this paper is elsewhere', () => {
    expect(citeTarget(null, '1', 'remote-1')).toEqual({ kind: 'missing' });
    expect(citeTarget({ content: 'no id' }, '1', 'remote-1')).toEqual({ kind: 'missing' });
    expect(citeTarget({ id: 'v', citations: [] }, null, 'remote-1')).toEqual({ kind: 'elsewhere' });
  });
});

describe('person profile', () => {
  const known = { id: 'p1', name: 'Ada Lovelace', email: 'ignored@example.org' };
  it("the profile's own picture wins; else the avatar of the trimmed, lower-cased e-mail address", () => {
    expect(normalizePerson({ ...known, avatarUrl: 'https://img.example/a.png' }, known).avatarUrl).toBe('https://img.example/a.png');
    const p = normalizePerson({ ...known, email: '  Ada@Example.ORG ', avatarUrl: 'data:text/html,x' }, known);
    expect(p.avatarUrl).toBe(emailAvatar('ada@example.org'));
    expect(p.avatarUrl).toContain(md5Hex('ada@example.org'));
    expect(normalizePerson({ id: 'p2' }, { id: 'p2', name: 'Bo' })).toMatchObject({ name: 'Bo', avatarUrl: null, homepage: null });
  });
  it('links only web homepages', () => {
    expect(normalizePerson({ homepage: 'javascript:x' }, known).homepage).toBeNull();
    expect(normalizePerson({ homepage: 'https://ada.example' }, known).homepage).toBe('https://ada.example');
  });
});

describe('recent lists of the service', () => {
  it('reads a list or {items}, skipping entries without an id', () => {
    expect(normalizeRemoteList([{ id: 'a', title: 'A', summary: 's' }, { title: 'no id' }], 'summary')).toEqual([{ id: 'a', title: 'A', text: 's' }]);
    expect(normalizeRemoteList({ items: [{ id: 'p', abstract: 'x' }] }, 'abstract')).toEqual([{ id: 'p', title: 'p', text: 'x' }]);
    expect(normalizeRemoteList('nope', 'summary')).toEqual([]);
  });
});
