import { beforeEach, describe, expect, it } from 'vitest';
import {
  accepted, cachedFor, firstAtTop, paneItems, cacheKey, fnv1a, nextBatch, pruneOthers, readCache, readTranslations, storeTranslations, translatedNodes, translationUnits, UNPARSABLE, type Unit,
} from './translation';

const html = (s: string) => {
  const d = document.createElement('div');
  d.innerHTML = s;
  return d;
};

describe('translation units', () => {
  it('takes paragraphs, titles and captions with letters; math and images become placeholders; skips references, authors and footnotes', () => {
    const root = html(`
      <div class="ltx_authors"><p class="ltx_p">Ada Lovelace</p></div>
      <h2 class="ltx_title">1 Introduction</h2>
      <ul><li><p class="ltx_p">We read <math alttext="x"><mi>x</mi></math> and <img src="a.png"> fast.</p></li></ul>
      <figure><figcaption>Figure 1: anchors</figcaption></figure>
      <p class="ltx_p"><math alttext="y"></math> = 2</p>
      <li class="ltx_bibitem"><p class="ltx_p">A reference.</p></li>
      <div class="ltx_note_outer"><p class="ltx_p">A footnote.</p></div>`);
    const u = translationUnits(root);
    expect(u.map((x) => [x.kind, x.depth, x.source])).toEqual([
      ['heading', 0, '1 Introduction'],
      ['paragraph', 1, 'We read ⟦1⟧ and ⟦2⟧ fast.'],
      ['caption', 0, 'Figure 1: anchors'],
    ]);
    expect(u[1].pieces.map((p) => p.localName)).toEqual(['math', 'img']);
    expect(root.querySelector('p.ltx_p[data-paper-tid=t2]')).not.toBeNull();
  });
  it('batches fewer than eight units within 2400 characters, the first always', () => {
    const unit = (n: number) => ({ source: 'x'.repeat(n) }) as Unit;
    expect(nextBatch(Array.from({ length: 10 }, () => unit(10)))).toHaveLength(8);
    expect(nextBatch([unit(2000), unit(500), unit(10)])).toHaveLength(1);
    expect(nextBatch([unit(5000), unit(1)])).toHaveLength(1);
  });
});

describe('replies and translations', () => {
  it.each([
    ['{"translations":["a","b"]}'],
    ['Here:\n```json\n{"translations":["a","b"]}\n```'],
    ['sure {"translations":["a","b"]} done'],
  ])('reads %j', (reply) => expect(readTranslations(reply, 2)).toEqual(['a', 'b']));
  it('fails on a wrong count or no JSON', () => {
    expect(() => readTranslations('{"translations":["a"]}', 2)).toThrow(UNPARSABLE);
    expect(() => readTranslations('nope', 1)).toThrow(UNPARSABLE);
  });
  it.each([
    ['我们读 ⟦1⟧ 和 ⟦2⟧', 2, true],
    ['我们读 ⟦1⟧', 2, false],
    ['⟦1⟧ ⟦1⟧', 2, false],
    ['⟦1⟧ ⟦3⟧', 2, false],
    ['无占位符', 0, true],
    ['多了 ⟦1⟧', 0, false],
  ])('%s with %i placeholders accepted: %s', (t, n, ok) => expect(accepted(t, n)).toBe(ok));
  it('puts copies of the source elements in place of the placeholders, without ids', () => {
    const src = html('<math id="m1" alttext="x"><mi id="m2">x</mi></math>').firstElementChild!;
    const box = document.createElement('p');
    box.append(...translatedNodes(document, '设 ⟦1⟧ 为输入', [src]));
    expect(box.innerHTML).toBe('设 <math alttext="x"><mi>x</mi></math> 为输入');
    expect(src.id).toBe('m1');
  });
});

describe('the translation cache', () => {
  beforeEach(() => localStorage.clear());
  it('keeps translations whose source did not change', () => {
    storeTranslations(localStorage, 'p1', [{ unit: { id: 't1', source: 'Hello' }, text: '你好' }], 5);
    const c = readCache(localStorage, 'p1');
    expect(c.units.t1).toEqual({ s: fnv1a('Hello'), t: '你好', at: 5 });
    expect(cachedFor(c, { id: 't1', source: 'Hello' })).toBe('你好');
    expect(cachedFor(c, { id: 't1', source: 'Hello, changed' })).toBeNull();
  });
  it('hashes with FNV-1a', () => {
    expect(fnv1a('')).toBe((0x811c9dc5).toString(36));
    expect(fnv1a('a')).toBe((0xe40c292c).toString(36));
  });
  it('prunes other papers to the eleven most recent', () => {
    for (let i = 0; i < 14; i++) storeTranslations(localStorage, `p${i}`, [{ unit: { id: 't1', source: 's' }, text: 't' }], 100 + i);
    pruneOthers(localStorage, 'p0');
    const left = Object.keys(localStorage).filter((k) => k.startsWith('paper-translation:'));
    expect(left).toHaveLength(12);
    expect(left).toContain(cacheKey('p0'));
    expect(left).not.toContain(cacheKey('p1'));
    expect(left).toContain(cacheKey('p13'));
  });
});

describe('the side-by-side pane', () => {
  it('lists the units and the figures, tables and equations in document order, floats before their captions', () => {
    const root = document.createElement('div');
    root.innerHTML =
      '<h2 class="ltx_title">1 Intro</h2><p class="ltx_p">First paragraph.</p>' +
      '<figure class="ltx_figure"><img src="data:,"><figcaption><span class="ltx_tag">Figure 1: </span>A plot.</figcaption>' +
      '<figure class="ltx_figure"><img src="data:,"></figure></figure>' +
      '<table class="ltx_equation"><tr><td>x</td></tr></table><p class="ltx_p">Last paragraph.</p>';
    const items = paneItems(root, translationUnits(root));
    expect(items.map((i) => (i.kind === 'unit' ? i.unit.source : `〔${i.label}〕`))).toEqual(['1 Intro', 'First paragraph.', '〔Figure 1〕', 'Figure 1: A plot.', '〔图表 / 公式〕', 'Last paragraph.']);
  });
  it('the unit aligned is the first whose bottom is below the top of the box', () => {
    expect(firstAtTop([{ top: -300, bottom: -10 }, { top: -10, bottom: 40 }, { top: 40, bottom: 90 }], 0)).toBe(1);
    expect(firstAtTop([{ top: -300, bottom: -10 }], 0)).toBe(-1);
  });
});
