// The paper's structure file: table of contents, figures and tables, equations and references,
// and the search of the structure navigator.
export interface TocEntry {
  id: string;
  title: string;
  level: number;
  number?: string;
}
export interface NavItem {
  id: string;
  primary: string;
  secondary: string;
  level: number;
  searchText: string;
}
export interface Structure {
  toc: TocEntry[];
  figures: NavItem[];
  equations: NavItem[];
  bibliography: NavItem[];
}
export type NavTab = 'toc' | 'figures' | 'equations' | 'bibliography';
export const NAV_TABS: ReadonlyArray<{ id: NavTab; label: string; placeholder: string }> = [
  { id: 'toc', label: '目录', placeholder: '搜索章节' },
  { id: 'figures', label: '图表', placeholder: '搜索图表题注' },
  { id: 'equations', label: '公式', placeholder: '搜索公式' },
  { id: 'bibliography', label: '文献', placeholder: '搜索参考文献' },
];

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const values = (v: unknown): Record<string, unknown>[] =>
  (Array.isArray(v) ? v : v && typeof v === 'object' ? Object.values(v) : []).filter((x): x is Record<string, unknown> => !!x && typeof x === 'object');

/** Reads a structure file; null unless its toc is a list. */
export function parseStructure(raw: unknown): Structure | null {
  if (!raw || typeof raw !== 'object' || !Array.isArray((raw as { toc?: unknown }).toc)) return null;
  const r = raw as Record<string, unknown>;
  const toc = values(r.toc)
    .filter((t) => str(t.id))
    .map((t) => ({ id: str(t.id), title: str(t.title), level: typeof t.level === 'number' ? t.level : 1, number: str(t.number) || undefined }));
  const figures = [...values(r.figures), ...values(r.tables)].map((f) => {
    const primary = str(f.label) || str(f.id);
    return { id: str(f.id), primary, secondary: str(f.caption), level: 1, searchText: `${str(f.label)} ${str(f.caption)}` };
  });
  const equations = values(r.equations).map((e) => ({
    id: str(e.id), primary: str(e.number) || str(e.id), secondary: str(e.tex), level: 1, searchText: `${str(e.number)} ${str(e.tex)}`,
  }));
  const bibliography = values(r.bibliography).map((b) => ({
    id: str(b.id), primary: str(b.key) || str(b.id), secondary: str(b.raw_text), level: 1, searchText: str(b.raw_text),
  }));
  return { toc, figures, equations, bibliography };
}

export function navItems(s: Structure, tab: NavTab): NavItem[] {
  if (tab === 'toc')
    return s.toc.map((t) => ({ id: t.id, primary: t.number ?? '', secondary: t.title, level: t.level, searchText: `${t.number ?? ''} ${t.title}` }));
  return s[tab];
}
export function filterNav(items: NavItem[], query: string): NavItem[] {
  const q = query.trim().toLowerCase();
  return q ? items.filter((i) => i.searchText.toLowerCase().includes(q)) : items;
}
export function isEmptyStructure(s: Structure): boolean {
  return s.toc.length + s.figures.length + s.equations.length + s.bibliography.length === 0;
}
