import { describe, expect, it } from 'vitest';
import { filterNav, isEmptyStructure, navItems, parseStructure } from './structure';

const raw = {
  version: 1,
  toc: [{ id: 'S1', title: 'Introduction', level: 1, number: '1' }, { id: 'S2.SS1', title: 'Setup', level: 2, number: '2.1' }],
  figures: { F1: { id: 'F1', label: 'Figure 1', caption: 'Reader overview' } },
  tables: { T1: { id: 'T1', label: 'Table 1', caption: 'Scores' } },
  equations: { E1: { id: 'E1', number: '1', tex: 'E = mc^2' } },
  bibliography: { b1: { id: 'b1', key: '[1]', raw_text: 'A. Byron. Reading engines.' } },
};

describe('structure navigator', () => {
  it('needs a toc list', () => {
    expect(parseStructure({ toc: {} })).toBeNull();
    expect(isEmptyStructure(parseStructure({ toc: [] })!)).toBe(true);
  });
  it('figures and tables share a tab', () => {
    const s = parseStructure(raw)!;
    expect(navItems(s, 'figures').map((f) => f.primary)).toEqual(['Figure 1', 'Table 1']);
  });
  it.each([
    ['toc', '2.1', ['S2.SS1']],
    ['toc', 'INTRO', ['S1']],
    ['figures', 'scores', ['T1']],
    ['equations', 'mc^2', ['E1']],
    ['bibliography', 'byron', ['b1']],
    ['bibliography', 'nothing', []],
  ] as const)('%s search %s', (tab, q, ids) => {
    expect(filterNav(navItems(parseStructure(raw)!, tab), q).map((i) => i.id)).toEqual(ids);
  });
});
