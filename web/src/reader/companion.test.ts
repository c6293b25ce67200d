import { describe, expect, it } from 'vitest';
import {
  chatRequest, chunksFromBlocks, chunksFromHtml, citedNumbers, companionAvailable, estimateTokens, fitsDirect, loadTurns, outline, parseRoute,
  queryTerms, replaceCitations, routeChunks, saveTurns, turnContent, turnsKey, type Turn,
} from './companion';
import type { PaperBlock } from './paperJobs';

const blocks = (list: Array<[string, string, string]>) => list.map(([id, type, text]) => ({ id, type, text })) as PaperBlock[];

describe('chunks of a paper', () => {
  it('estimates tokens from characters and CJK characters', () => {
    expect(estimateTokens('abcdefgh')).toBe(2);
    expect(estimateTokens('稀疏注意力')).toBe(2 + 4);
  });
  it('from blocks: sections start at h2, paragraphs are labelled per section, references skipped, long ones split', () => {
    const long = Array.from({ length: 300 }, (_, i) => `word${i}`).join(' ');
    const c = chunksFromBlocks(blocks([['a', 'p', 'Front matter paragraph.'], ['h', 'h2', 'A very long section heading here'], ['b', 'p', 'First.'], ['r', 'reference', 'Ref.'], ['c', 'quote', long]]));
    expect(c.map((x) => x.label)).toEqual(['前言 ¶1', 'A very long sect ¶1', 'A very long sect ¶2（1/2）', 'A very long sect ¶2（2/2）']);
    expect(c.map((x) => x.sectionKey)).toEqual(['front', 's1', 's1', 's1']);
    expect(c.every((x) => x.text.length <= 1200)).toBe(true);
    expect(c.map((x) => x.order)).toEqual([0, 1, 2, 3]);
  });
  it('from HTML: paragraphs, captions, tables and equations; bibliography, authors, footnotes and headings skipped', () => {
    const root = document.createElement('div');
    root.innerHTML = `
      <div class="ltx_authors"><p class="ltx_p">Ada Lovelace, Analytical Society</p></div>
      <div class="ltx_abstract"><h6 class="ltx_title">Abstract</h6><p class="ltx_p">We read sparse attention patterns closely.</p></div>
      <section class="ltx_section" id="S2"><h2 class="ltx_title">2 Method</h2>
        <div id="S2.p1"><p class="ltx_p">The method uses <math alttext="x^2"><mi>x</mi></math> anchors and skips<span class="ltx_note_outer"><span class="ltx_note">a footnote</span></span> tokens.</p></div>
        <figure class="ltx_figure" id="F1"><figcaption><span class="ltx_tag">Figure 1:</span> The anchor pattern of the model.</figcaption></figure>
        <figure class="ltx_table" id="T1"><figcaption><span class="ltx_tag">Table 1:</span> Results</figcaption><table><tr><td>a</td><td>1</td></tr><tr><td>a</td><td>1</td></tr><tr><td>b</td><td>2</td></tr></table></figure>
        <table class="ltx_equation" id="E1"><tr><td><math alttext="E=mc^2"></math></td><td><span class="ltx_tag_equation">(1)</span></td></tr></table>
        <p class="ltx_p">short</p>
      </section>
      <ul><li class="ltx_bibitem"><p class="ltx_p">A reference entry that is long enough.</p></li></ul>`;
    const c = chunksFromHtml(root);
    expect(c.map((x) => [x.label, x.sectionKey])).toEqual([
      ['摘要 ¶1', 'abstract'], ['§2 ¶1', 'S2'], ['Figure 1:', 'S2'], ['Table 1:', 'S2'], ['公式 (1)', 'S2'],
    ]);
    expect(c[1].text).toBe('The method uses $x^2$ anchors and skips tokens.');
    expect(c[1].anchorId).toBe('S2.p1');
    expect(c[3].text).toBe('Table 1: Results\na | 1\nb | 2');
    expect(c[4].text).toBe('$E=mc^2$');
    expect(outline(c).map((o) => [o.key, o.label])).toEqual([['O1', '摘要'], ['O2', '2 Method']]);
  });
});

describe('choosing the chunks of a question', () => {
  const many = chunksFromBlocks(blocks([
    ['h1', 'h2', 'Intro'], ['p1', 'p', 'Readers of long papers.'], ['h2', 'h2', 'Method'], ['p2', 'p', 'Sparse attention with anchors.'],
    ['p3', 'p', 'Unrelated filler.'], ['h3', 'h2', 'Limits'], ['p4', 'p', 'The anchors fail on tables.'],
  ]));
  it('fits the direct budget or not', () => {
    expect(fitsDirect(many, 6000)).toBe(true);
    expect(fitsDirect(many, 5)).toBe(false);
  });
  it('query terms drop stop words and pair CJK characters', () => {
    expect(queryTerms('What is the sparse attention 稀疏注意力?').map((t) => t.text)).toEqual(['sparse', 'attention', '稀疏', '疏注', '注意', '意力']);
  });
  it('a route reply: keywords and section labels; a reply without JSON routes nothing', () => {
    expect(parseRoute('ok {"keywords":["anchors"],"sections":["o-2","O3"]} done')).toEqual({ keywords: ['anchors'], sections: ['O2', 'O3'] });
    expect(parseRoute('no json here')).toEqual({ keywords: [], sections: [] });
  });
  it('scores by keywords, terms and routed sections, then covers other sections, in document order', () => {
    const o = outline(many);
    const picked = routeChunks(many, 'how do anchors fail', { keywords: ['anchors'], sections: ['O3'] }, o, 10);
    expect(picked.map((c) => c.anchorId)).toEqual(['p1', 'p2', 'p3', 'p4']);
    const tight = routeChunks(many, 'anchors', { keywords: [], sections: [] }, o, 8);
    expect(tight[0].anchorId).toBe('p1');
    expect(tight.map((c) => c.anchorId)).toContain('p4');
  });
});

describe('citations and turns', () => {
  it.each([
    ['A [C1] and [C3][C2] and 【C2】', 3, [1, 3, 2]],
    ['[C1, C2、3] [C9] [4]', 3, [1, 2, 3]],
    ['no cites', 3, []],
  ])('%s cites %o', (text, n, want) => expect(citedNumbers(text, n)).toEqual(want));
  it('replaces citations, dropping numbers out of range', () => {
    expect(replaceCitations('x [C1][C7] y [C1，C2]', 2, (n) => `<${n}>`)).toBe('x <1> y <1><2>');
  });
  it('a turn as viewpoint text: labels, links written out, marks removed, cut at 4000', () => {
    const t: Turn = { id: 't', question: 'Q?', text: '## Head\n**Bold** [C1] see [site](https://x.org) `code`', keys: ['k1'], labels: ['§2 ¶1'], routed: false, status: 'answered', createdAt: '' };
    expect(turnContent(t)).toBe('问：Q?\n\nHead\nBold [§2 ¶1] see site（https://x.org） code');
    expect([...turnContent({ ...t, text: 'y'.repeat(5000) })]).toHaveLength(4001);
  });
  it('keeps 30 turns per paper and 8 papers, the oldest dropped', () => {
    localStorage.clear();
    const turn = (i: number): Turn => ({ id: `t${i}`, question: 'q', text: 'a', keys: [], labels: [], routed: false, status: 'uncited', createdAt: '' });
    for (let p = 0; p < 10; p++) saveTurns(localStorage, turnsKey('PAPER', `p${p}`), Array.from({ length: 35 }, (_, i) => turn(i)), 1000 + p);
    expect(loadTurns(localStorage, turnsKey('PAPER', 'p9'))).toHaveLength(30);
    expect(loadTurns(localStorage, turnsKey('PAPER', 'p0'))).toEqual([]);
    expect(loadTurns(localStorage, turnsKey('PAPER', 'p2'))).toHaveLength(30);
    expect(Object.keys(localStorage).filter((k) => k.startsWith('reader-companion:'))).toHaveLength(8);
  });
});

describe('the local model server', () => {
  it.each([
    [{ enabled: true, detected: true, endpoint: 'http://127.0.0.1:1', model: 'm' }, true],
    [{ enabled: true, detected: false, endpoint: 'http://127.0.0.1:1', model: 'm' }, false],
    [{ enabled: true, detected: true, endpoint: ' ', model: 'm' }, false],
    [{ enabled: true, detected: true, endpoint: 'http://x', model: '' }, false],
  ])('is usable for %o: %s', (local, want) => expect(companionAvailable(local)).toBe(want));
  it('asks Ollama at /api/chat and others at the OpenAI-compatible path', () => {
    const m = [{ role: 'user', content: 'q' }];
    expect(chatRequest({ provider: 'ollama', endpoint: 'http://h:11434/', model: 'm' }, m, { json: true, maxTokens: 600, timeoutMs: 1 })).toEqual({
      url: 'http://h:11434/api/chat', body: { model: 'm', stream: false, messages: m, options: { num_predict: 600, temperature: 0.2 }, format: 'json' },
    });
    expect(chatRequest({ provider: 'lm-studio', endpoint: 'http://h/v1', model: 'm' }, m, { maxTokens: 1600, timeoutMs: 1 })).toEqual({
      url: 'http://h/v1/chat/completions', body: { model: 'm', stream: false, temperature: 0.2, messages: m, max_tokens: 1600 },
    });
    expect(chatRequest({ provider: 'lm-studio', endpoint: 'http://h', model: 'm' }, m, { json: true, maxTokens: 1, timeoutMs: 1 }).url).toBe('http://h/v1/chat/completions');
  });
  it('a translation sends its temperature to other servers only, not to Ollama', () => {
    const m = [{ role: 'user', content: 'q' }];
    const o = { json: true, maxTokens: 4096, timeoutMs: 1, ollamaTemperature: false };
    expect(chatRequest({ provider: 'ollama', endpoint: 'http://h:11434', model: 'm' }, m, o).body.options).toEqual({ num_predict: 4096 });
    expect(chatRequest({ provider: 'lm-studio', endpoint: 'http://h', model: 'm' }, m, o).body.temperature).toBe(0.2);
  });
});
