// The HTML view's structure navigator, in the table-of-contents overlay.
import { useEffect, useState } from 'react';
import { filterNav, isEmptyStructure, NAV_TABS, navItems, parseStructure, type NavTab, type Structure } from './structure';

/** Fetches the structure file without credentials; null until loaded, 'failed' when it cannot be read. */
export function useStructure(url: string | null): Structure | null | 'failed' {
  const [structure, setStructure] = useState<Structure | null | 'failed'>(null);
  useEffect(() => {
    let live = true;
    setStructure(null);
    if (!url) {
      setStructure('failed');
      return;
    }
    fetch(url, { credentials: 'omit' })
      .then((r) => (r.ok ? r.json() : Promise.reject(new Error(`HTTP ${r.status}`))))
      .then((j) => live && setStructure(parseStructure(j) ?? 'failed'))
      .catch(() => live && setStructure('failed'));
    return () => {
      live = false;
    };
  }, [url]);
  return structure;
}

export function StructureNav({ structure, current, onPick }: { structure: Structure | null | 'failed'; current?: string | null; onPick: (id: string) => void }) {
  const [tab, setTab] = useState<NavTab>('toc');
  const [query, setQuery] = useState('');
  const empty = { toc: [], figures: [], equations: [], bibliography: [] };
  const s = structure === 'failed' ? empty : structure;
  return (
    <div data-testid="paper-structure-nav" className="flex min-h-0 flex-col gap-2 text-sm">
      {!s ? (
        <p className="opacity-70">正在加载论文结构…</p>
      ) : isEmptyStructure(s) ? (
        <p className="opacity-70">这篇论文没有可导航的结构。</p>
      ) : (
        <>
          <div role="tablist" className="flex gap-1">
            {NAV_TABS.map((t) => (
              <button key={t.id} role="tab" aria-selected={tab === t.id} onClick={() => setTab(t.id)} className={`rounded px-2 text-xs ${tab === t.id ? 'bg-[hsl(var(--muted))]' : ''}`}>
                {t.label} {navItems(s, t.id).length}
              </button>
            ))}
          </div>
          <input
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            placeholder={NAV_TABS.find((t) => t.id === tab)!.placeholder}
            className="rounded border bg-transparent px-2 py-1 text-xs"
          />
          <div className="min-h-0 overflow-y-auto">
            {(() => {
              const items = filterNav(navItems(s, tab), query);
              if (items.length === 0) return <p className="opacity-70">没有匹配的结果。</p>;
              return items.map((i) => (
                <button
                  key={`${tab}:${i.id}`}
                  aria-current={tab === 'toc' && i.id === current ? 'location' : undefined}
                  className={`block w-full truncate py-0.5 text-left ${tab === 'toc' && i.id === current ? 'font-semibold text-[hsl(var(--primary))]' : ''}`}
                  style={{ paddingLeft: Math.max(0, i.level - 1) * 10 }}
                  onClick={() => onPick(i.id)}
                >
                  {i.primary && <span className="mr-1 opacity-60">{i.primary}</span>}
                  {i.secondary}
                </button>
              ));
            })()}
          </div>
        </>
      )}
    </div>
  );
}
