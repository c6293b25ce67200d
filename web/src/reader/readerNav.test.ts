import { describe, expect, it } from 'vitest';
import {
  areaText, blockKinds, currentHeadingIndex, flattenOutline, headingMatches, normalizeHeading, pageFraction, pdfAreaPinId, readerTargetType,
  selectionLines, shareLink, textSummary,
} from './readerNav';

const b = (id: string, type: string, text: string) => ({ id, type, text });

describe('heading match between views', () => {
  it.each([
    ['3.2 Sparse Attention', 'sparseattention'],
    ['Appendix A.1 Proofs', 'proofs'],
    ['A.1 Proofs', 'proofs'],
    ['1 Introduction', 'introduction'],
    ['A Study of Readers', 'astudyofreaders'],
    ['相关工作', '相关工作'],
  ])('%s normalises to %s', (t, n) => expect(normalizeHeading(t)).toBe(n));
  it.each([
    ['3 Method', 'Method', true],
    ['Experiments and Results', '4 Experiments', true],
    ['Intro', 'Introduction', false],
    ['Related Work', 'Future Work', false],
  ])('%s ~ %s: %s', (entry, heading, ok) => expect(headingMatches(entry, heading)).toBe(ok));
});

describe('share link', () => {
  it('adds the three parameters unless present', () => {
    expect(shareLink('http://x/desktop/reader/p?block=b', 'PAPER')).toBe('http://x/desktop/reader/p?block=b&utm_source=Zeltoria&utm_medium=share&utm_campaign=paper');
    expect(shareLink('http://x/r?utm_source=mine', 'ARTICLE')).toBe('http://x/r?utm_source=mine&utm_medium=share&utm_campaign=article');
  });
});

describe('PDF rectangles and areas', () => {
  it('fractions are clamped to the page and rounded to 4 decimals', () => {
    expect(pageFraction({ left: 100, top: 50, width: 300, height: 1000 }, 600, 800)).toEqual({ left: 0.1667, top: 0.0625, width: 0.5, height: 0.9375 });
  });
  it('a selection drops slivers and merges rectangles of one line', () => {
    const lines = selectionLines([
      { left: 10, top: 100, width: 50, height: 10 },
      { left: 62, top: 102, width: 40, height: 10 },
      { left: 10, top: 120, width: 80, height: 10 },
      { left: 5, top: 5, width: 0.3, height: 10 },
    ]);
    expect(lines).toEqual([{ left: 10, top: 100, width: 92, height: 12 }, { left: 10, top: 120, width: 80, height: 10 }]);
  });
  it('an area reads the spans it covers in lines, else names its page', () => {
    const spans = [
      { left: 60, top: 12, width: 30, height: 10, text: 'world' },
      { left: 10, top: 10, width: 40, height: 10, text: 'Hello' },
      { left: 10, top: 40, width: 40, height: 10, text: 'next' },
      { left: 10, top: 200, width: 40, height: 10, text: 'outside' },
    ];
    expect(areaText({ left: 0, top: 0, width: 100, height: 60 }, spans, 3)).toBe('Hello world\nnext');
    expect(areaText({ left: 300, top: 300, width: 20, height: 20 }, spans, 3)).toBe('第 3 页区域');
    expect(pdfAreaPinId(2, { left: 0.1, top: 0.2, width: 0.3, height: 0.4 })).toBe('pdf-area:2:0.1,0.2,0.3,0.4');
  });
});

describe('PDF outline', () => {
  it('keeps three levels, 80 entries a level, and unresolved pages as none', async () => {
    const deep = { title: 'L3', dest: 'd', items: [{ title: 'L4', dest: 'd' }] };
    const tree = [{ title: 'A', dest: 'a', items: [{ title: 'A.1', dest: 'x', items: [deep] }] }, ...Array.from({ length: 90 }, (_, i) => ({ title: `T${i}`, dest: null }))];
    const out = await flattenOutline(tree, async (d) => (d === 'x' ? null : 4));
    expect(out.slice(0, 3)).toEqual([{ title: 'A', depth: 0, page: 4 }, { title: 'A.1', depth: 1, page: null }, { title: 'L3', depth: 2, page: 4 }]);
    expect(out.some((e) => e.title === 'L4')).toBe(false);
    expect(out.filter((e) => e.depth === 0)).toHaveLength(80);
  });
});

describe('text view sections', () => {
  const blocks = [
    b('1', 'h1', 'Title'), b('2', 'h2', '1 Introduction'), b('3', 'p', 'Para.'), b('4', 'h3', '1.1 Scope'), b('5', 'p', 'Figure 1: A plot.'),
    b('6', 'p', 'Table 2: Numbers.'), b('7', 'h2', 'References'), b('8', 'p', '[1] A. Author.'), b('9', 'p', '[2] B. Author.'),
    b('10', 'h2', 'A Proofs'), b('11', 'p', 'Proof text.'), b('12', 'footnote', 'A note.'),
  ];
  it('counts sections, paragraphs, references, appendices and captions', () => {
    expect(textSummary(blocks)).toEqual({ main: 3, sub: 2, paragraphs: 2, references: 2, appendix: 1, figureCaptions: 1, tableCaptions: 1, footnotes: 1 });
    expect(blockKinds(blocks).slice(6, 11)).toEqual(['references', 'references', 'references', 'appendix', 'appendix']);
  });
  it('the current heading is the last one at most 120 px below the top', () => {
    expect(currentHeadingIndex([-400, 80, 121, 900])).toBe(1);
    expect(currentHeadingIndex([200, 300])).toBe(-1);
  });
  it('the target type comes from the payload, else from the id', () => {
    expect(readerTargetType('art_1')).toBe('ARTICLE');
    expect(readerTargetType('lpdf_1')).toBe('PAPER');
    expect(readerTargetType('art_1', 'PAPER')).toBe('PAPER');
  });
});
