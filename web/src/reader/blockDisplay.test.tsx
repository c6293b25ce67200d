import { act, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { blockDisplay } from './blockDisplay';
import { blockKinds, sectionKind } from './readerNav';
import { hiddenBlocks, initialFolds, sectionSizes, TextView } from './TextView';

(globalThis as Record<string, unknown>).IS_REACT_ACT_ENVIRONMENT = true;
import type { PaperBlock } from './paperJobs';

const b = (type: string, text: string, extra: Record<string, unknown> = {}): PaperBlock => ({ id: 'x', type, text, ...extra });

describe('section kinds of headings', () => {
  it.each([
    ['References', 'references'],
    ['7 References', 'references'],
    ['7.1. Bibliography', 'references'],
    ['IV) works cited', 'references'],
    ['Reference', 'references'],
    ['REFERENCES:', 'references'],
    ['Appendix', 'appendix'],
    ['Appendix B', 'appendix'],
    ['appendix 2', 'appendix'],
    ['Supplement', 'appendix'],
    ['Supplementary Materials', 'appendix'],
    ['supplement material', 'appendix'],
    ['IX. Supplementary', 'appendix'],
    ['Introduction', 'body'],
    ['Related work on references', 'body'],
    ['Referencing styles', 'body'],
    ['Supplementing the model', 'body'],
  ])('%s is %s', (title, kind) => expect(sectionKind(title)).toBe(kind));
});

describe('blocks that are not running text', () => {
  it('a footnote shows its label, from the block or from the text', () => {
    expect(blockDisplay(b('footnote', '3 Code is at the project page.'))).toEqual({ kind: 'footnote', label: '3', text: 'Code is at the project page.' });
    expect(blockDisplay(b('footnote', '† Equal contribution.'))).toEqual({ kind: 'footnote', label: '†', text: 'Equal contribution.' });
    expect(blockDisplay(b('footnote', 'A note', { label: 'a' }))).toEqual({ kind: 'footnote', label: 'a', text: 'A note' });
    expect(blockDisplay(b('footnote', 'Unnumbered note.'))).toEqual({ kind: 'footnote', label: '', text: 'Unnumbered note.' });
  });
  it('a caption shows its label and title', () => {
    expect(blockDisplay(b('caption', 'Figure 2: Accuracy against depth.'))).toEqual({ kind: 'caption', label: 'Figure 2', title: 'Accuracy against depth.' });
    expect(blockDisplay(b('caption', 'Table A.1. Hyper-parameters'))).toEqual({ kind: 'caption', label: 'Table A.1', title: 'Hyper-parameters' });
    expect(blockDisplay(b('caption', 'ignored', { label: 'Fig. 3', title: 'Given title' }))).toEqual({ kind: 'caption', label: 'Fig. 3', title: 'Given title' });
    expect(blockDisplay(b('caption', 'A caption without a label'))).toEqual({ kind: 'caption', label: '', title: 'A caption without a label' });
  });
  it('a reference entry shows its title, details and links', () => {
    const given = blockDisplay(b('reference', 'raw', { title: 'Attention Is All You Need', volume: 30, issue: '2', pages: '5998-6008', doi: '10.5555/3295222', url: 'https://papers.example/1', arxivId: '1706.03762' }));
    expect(given).toEqual({
      kind: 'reference', title: 'Attention Is All You Need', details: 'vol. 30 · no. 2 · pp. 5998-6008',
      links: [{ label: 'DOI', url: 'https://doi.org/10.5555/3295222' }, { label: '链接', url: 'https://papers.example/1' }, { label: 'arXiv', url: 'https://arxiv.org/abs/1706.03762' }],
    });
    // Read from the text of a paragraph in a references section.
    const read = blockDisplay(b('p', '[4] B. Author. A study. doi:10.1000/xyz123. arXiv:2101.00001v2. See https://example.org/paper.'), true);
    expect(read).toMatchObject({ kind: 'reference', details: '', links: [{ label: 'DOI', url: 'https://doi.org/10.1000/xyz123' }, { label: '链接', url: 'https://example.org/paper' }, { label: 'arXiv', url: 'https://arxiv.org/abs/2101.00001v2' }] });
    // Only web links leave the page.
    expect(blockDisplay(b('reference', 'x', { url: 'javascript:alert(1)' }))).toMatchObject({ links: [] });
    // The same paragraph outside a references section is running text.
    expect(blockDisplay(b('p', 'doi:10.1000/xyz123'))).toEqual({ kind: 'plain' });
    expect(blockDisplay(b('p', 'marked by the engine', { sectionKind: 'references' }))).toMatchObject({ kind: 'reference', title: 'marked by the engine' });
  });
});

describe('folding sections', () => {
  const blocks: PaperBlock[] = [
    { id: 'h1', type: 'h2', text: '1 Introduction' }, { id: 'p1', type: 'p', text: 'a' },
    { id: 'h2', type: 'h2', text: 'References' }, { id: 'r1', type: 'p', text: '[1]' }, { id: 'r2', type: 'p', text: '[2]' },
    { id: 'h3', type: 'h2', text: 'Appendix A' }, { id: 'a1', type: 'h3', text: 'A.1 Proofs' }, { id: 'a2', type: 'p', text: 'x' },
  ];
  it('counts what each heading hides and hides only the folded sections', () => {
    expect(Object.fromEntries(sectionSizes(blocks))).toEqual({ h1: 1, h2: 2, h3: 2 });
    expect(blockKinds(blocks)).toEqual(['body', 'body', 'references', 'references', 'references', 'appendix', 'appendix', 'appendix']);
    expect([...hiddenBlocks(blocks, new Set(['h2', 'h3']))]).toEqual(['r1', 'r2', 'a1', 'a2']);
  });
});

describe('folds in the text view', () => {
  const blocks: PaperBlock[] = [
    { id: 'h1', type: 'h2', text: 'Method' }, { id: 'p1', type: 'p', text: 'Body text.' },
    { id: 'h2', type: 'h2', text: '6 References' }, { id: 'r1', type: 'p', text: '[1] A. Author. Title. doi:10.1234/abc' }, { id: 'r2', type: 'p', text: '[2] B.' },
    { id: 'h3', type: 'h2', text: 'Supplementary Material' }, { id: 's1', type: 'p', text: 'More.' },
  ];
  it('a paper starts with its references and appendices folded, an article with none', () => {
    expect([...initialFolds(blocks, true)]).toEqual(['h2', 'h3']);
    expect([...initialFolds(blocks, false)]).toEqual([]);
  });
  it('the heading folds and unfolds its section and says how much it hides', async () => {
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    function Harness() {
      const [folded, setFolded] = useState(() => initialFolds(blocks, true));
      return <TextView blocks={blocks} folded={folded} onFold={(id) => setFolded((f) => { const n = new Set(f); if (n.has(id)) n.delete(id); else n.add(id); return n; })} />;
    }
    await act(async () => root.render(<Harness />));
    const fold = (kind: string) => host.querySelector<HTMLElement>(`[data-section-fold=${kind}]`)!;
    expect(fold('references').textContent).toContain('展开参考文献 · 隐藏 2 段');
    expect(fold('appendix').textContent).toContain('展开附录 · 隐藏 1 段');
    expect(host.querySelector('#reader-block-r1')).toBeNull();
    expect(host.querySelector('#reader-block-p1')).not.toBeNull();
    await act(async () => fold('references').querySelector('button')!.click());
    expect(fold('references').textContent).toContain('折叠');
    expect(fold('references').textContent).not.toContain('隐藏');
    // Unfolded, the entries show their links.
    expect(host.querySelector('#reader-block-r1 [data-reference-link=DOI]')!.getAttribute('href')).toBe('https://doi.org/10.1234/abc');
    expect(host.querySelector('#reader-block-s1')).toBeNull();
    await act(async () => root.unmount());
    host.remove();
  });
});
