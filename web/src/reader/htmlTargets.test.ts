import { describe, expect, it } from 'vitest';
import { describeTarget, floatText, pinOfElement } from './htmlTargets';
import { hiddenBlocks } from './TextView';
import { loadPins, pinsKey, PIN_LIMIT } from './readerState';
import { pdfSource, type ReaderArticle } from './views';

function html(markup: string): HTMLElement {
  const box = document.createElement('div');
  box.innerHTML = markup;
  return box;
}
const PAPER = html(`
  <section class="ltx_section" id="pl-S1" data-ltx-id="S1"><h2 class="ltx_title">1 Introduction</h2><p class="ltx_p" id="ph-1">First paragraph of the section.</p></section>
  <figure class="ltx_figure" id="pl-F1" data-ltx-id="F1"><img src="https://h/f.png"><figcaption class="ltx_caption"><span class="ltx_tag">Figure 1:</span> Reader overview</figcaption></figure>
  <figure class="ltx_table" id="pl-T1" data-ltx-id="T1"><figcaption class="ltx_caption"><span class="ltx_tag">Table 1:</span> Scores</figcaption><table class="ltx_tabular"><tr><td id="pl-c1">1</td></tr></table><button>钉住</button></figure>
  <table class="ltx_equation" id="pl-E1" data-ltx-id="E1"><tr><td><math alttext="E = mc^2"></math></td><td class="ltx_tag_equation">(1)</td></tr></table>
  <ul><li class="ltx_bibitem" id="pl-bib1" data-ltx-id="bib1"><span class="ltx_tag_bibitem">[1]</span> A. Byron. Reading engines. <a href="https://arxiv.org/abs/2101.1">arXiv</a> <a href="https://www.example.org/x">site</a> <a href="https://doi.org/10.1/x">doi</a></li></ul>
`);
const q = (sel: string) => PAPER.querySelector(sel)!;

describe('figures, tables, equations and references of the reader HTML', () => {
  it('pins carry the kind, the element id, a label and what the pins tab shows', () => {
    expect(pinOfElement(q('#pl-F1'), 't')).toEqual({ id: 'figure:F1', kind: 'figure', label: 'Figure 1', createdAt: 't', targetId: 'F1', text: 'Figure 1: Reader overview', imageUrl: 'https://h/f.png', html: undefined });
    const table = pinOfElement(q('#pl-T1'), 't');
    expect(table).toMatchObject({ id: 'table:T1', kind: 'table', label: 'Table 1', text: 'Table 1: Scores' });
    // The stored HTML has no ids and none of the reader's buttons.
    expect(table.html).not.toMatch(/id=|<button/);
    expect(pinOfElement(q('#pl-E1'), 't')).toMatchObject({ id: 'equation:E1', kind: 'equation', label: '(1)', text: 'E = mc^2' });
    expect(pinOfElement(q('#pl-bib1'), 't')).toMatchObject({ id: 'bibliography:bib1', kind: 'bibliography', label: '[1]' });
  });
  it('an annotation of a float quotes its caption, else the equation tag and TeX', () => {
    expect(floatText(q('#pl-F1'))).toBe('Figure 1: Reader overview');
    expect(floatText(q('#pl-E1'))).toBe('(1) E = mc^2');
  });
  it('a link preview describes its target by kind', () => {
    const bib = describeTarget(q('#pl-bib1'), '1');
    expect(bib.kind).toBe('参考文献');
    expect(bib.label).toBe('[1]');
    expect(bib.links.map((l) => l.label)).toEqual(['doi.org', 'arxiv.org', 'example.org']);
    expect(describeTarget(q('#pl-F1'), 'Fig').kind).toBe('图');
    expect(describeTarget(q('#pl-T1'), 'Tab').kind).toBe('表');
    expect(describeTarget(q('#pl-E1'), 'Eq').kind).toBe('公式');
    expect(describeTarget(q('#pl-S1'), 'S1')).toMatchObject({ kind: '章节', label: '1 Introduction', text: 'First paragraph of the section.' });
    expect(describeTarget(q('#ph-1'), 'p')).toMatchObject({ kind: '段落', text: 'First paragraph of the section.' });
  });
});

describe('text view folding', () => {
  it('a folded section hides its blocks up to the next section', () => {
    const blocks = [{ id: 'h1', type: 'h2', text: 'References' }, { id: 'r1', type: 'p', text: '[1]' }, { id: 'h2', type: 'h2', text: 'A Proofs' }, { id: 'p1', type: 'p', text: 'x' }];
    expect([...hiddenBlocks(blocks, new Set(['h1']))]).toEqual(['r1']);
  });
});

describe('stored pins', () => {
  it('keeps at most the limit, drops unreadable entries and images that are not web or data images', () => {
    const many = Array.from({ length: 15 }, (_, i) => ({ id: `figure:F${i}`, kind: 'figure', label: `F${i}`, createdAt: 't', imageUrl: i === 0 ? 'javascript:x' : undefined }));
    localStorage.setItem(pinsKey('p'), JSON.stringify([{ bad: 1 }, ...many]));
    const pins = loadPins(localStorage, 'p');
    expect(pins).toHaveLength(PIN_LIMIT);
    expect(pins[0].imageUrl).toBeUndefined();
    localStorage.setItem(pinsKey('q'), '{not json');
    expect(loadPins(localStorage, 'q')).toEqual([]);
  });
});

describe('PDF source', () => {
  const a = (over: Partial<ReaderArticle>): ReaderArticle => ({ title: 't', author: '', source: '', pdfUrl: null, htmlUrl: null, structureUrl: null, readTime: '1 min', contentStatus: 'AVAILABLE', isPaper: true, content: [], ...over });
  it('is the PDF address, else the arXiv PDF of a paper with an arXiv id', () => {
    expect(pdfSource(a({ pdfUrl: 'http://127.0.0.1:9/paper/k/original.pdf' }))).toBe('http://127.0.0.1:9/paper/k/original.pdf');
    expect(pdfSource(a({ pdfUrl: 'https://e.org/abs/1', arxivId: '2401.00001' }))).toBe('https://arxiv.org/pdf/2401.00001');
    expect(pdfSource(a({ pdfUrl: 'https://e.org/abs/1' }))).toBeNull();
    expect(pdfSource(a({ isPaper: false, arxivId: '2401.00001' }))).toBeNull();
  });
});
