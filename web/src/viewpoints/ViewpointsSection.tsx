// The viewpoints section: write a local viewpoint, filter the local ones by source type and follow
// each one's source and citations back to where it came from.
import { useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { recordRoute } from '../frame/recordRoutes';
import { errorText, toast } from '../frame/toast';
import type { Viewpoint } from '../data/records';
import { VISIBILITY, isPrivateVisibility, sourceFilters, sourceLine, visibleViewpoints, type Visibility } from './viewpoints';

const btn = 'rounded border px-2 py-0.5 text-xs disabled:opacity-50';

/** The source filter is held by the frame, whose drawer counts what it leaves visible. */
export function ViewpointsSection({ filter, setFilter }: { filter: string; setFilter: (f: string) => void }) {
  const shell = useDesktopShell();
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const focusId = params.get('viewpoint');
  const [draft, setDraft] = useState('');
  const [saving, setSaving] = useState(false);
  const [visibility, setVisibility] = useState<Visibility>('private');

  const all = shell.localViewpoints;
  const filters = sourceFilters(all);
  const visible = visibleViewpoints(all, filters.includes(filter) ? filter : 'ALL', focusId);

  const write = async () => {
    const content = draft.trim();
    if (!content) {
      toast.error('请输入本地观点内容');
      return;
    }
    setSaving(true);
    try {
      await shell.createLocalViewpoint({ content, isPrivate: isPrivateVisibility(visibility), sourceType: 'MANUAL', sourceId: 'desktop-shell' });
      setDraft('');
      toast('本地观点已写入桌面库');
    } catch (e) {
      toast.error(errorText(e, '无法写入本地观点'));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="grid grid-cols-[minmax(0,22rem)_minmax(0,1fr)] gap-4" data-testid="section-viewpoints">
      <div className="flex flex-col gap-3">
        <section className="flex flex-col gap-2 rounded-xl border p-4">
          <h2 className="font-semibold">写一条本地观点</h2>
          <textarea
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if ((e.ctrlKey || e.metaKey) && e.key === 'Enter') {
                e.preventDefault();
                if (!saving) void write();
              }
            }}
            className="h-32 rounded border bg-transparent p-2 text-sm"
            data-testid="viewpoint-draft"
          />
          <div className="flex gap-2" role="radiogroup" aria-label="可见范围">
            {VISIBILITY.map((o) => (
              <button key={o.id} role="radio" aria-checked={visibility === o.id} title={o.hint} onClick={() => setVisibility(o.id)}
                className={`${btn} ${visibility === o.id ? 'bg-[hsl(var(--muted))]' : ''}`} data-testid={`visibility-${o.id}`}>
                {o.label}
              </button>
            ))}
          </div>
          <button className="rounded border px-3 py-1 text-sm disabled:opacity-50" disabled={saving || draft.trim() === ''} onClick={() => void write()} data-testid="viewpoint-write">
            {saving ? '写入中...' : '写入本地观点'}
          </button>
        </section>
        <section className="rounded-xl border p-4 text-sm" data-testid="viewpoint-tiles">
          <div className="font-medium">可见观点</div>
          <div className="opacity-70" data-testid="viewpoint-visible-count">{`${visible.length} 条可见 / 共 ${all.length} 条`}</div>
          <div className="mt-2 font-medium">来源追踪</div>
          <div className="opacity-70">观点已带来源信息，可按来源筛选和追溯。</div>
        </section>
      </div>
      <div className="flex min-w-0 flex-col gap-3">
        <div className="flex flex-wrap gap-1" data-testid="viewpoint-filters">
          {filters.map((f) => (
            <button key={f} aria-pressed={filter === f} onClick={() => setFilter(f)} className={`${btn} ${filter === f ? 'bg-[hsl(var(--muted))]' : ''}`} data-filter={f}>
              {f}
            </button>
          ))}
        </div>
        {visible.length === 0 ? (
          <div className="rounded-xl border p-4 text-sm opacity-70" data-testid="viewpoint-empty">当前筛选下还没有观点。左侧写入一条后，这里会立即更新。</div>
        ) : (
          <ul className="flex flex-col gap-2" data-testid="viewpoint-list">
            {visible.slice(0, 6).map((v, i) => (
              <ViewpointCard key={v.id} v={v} n={i + 1} focused={v.id === focusId} onOpen={(to) => navigate(to)} />
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}

function ViewpointCard({ v, n, focused, onOpen }: { v: Viewpoint; n: number; focused: boolean; onOpen: (to: string) => void }) {
  const own = recordRoute({ id: v.id, kind: 'VIEWPOINT', sourceType: v.sourceType, sourceId: v.sourceId });
  const showOwn = !!own && !own.startsWith('/desktop/viewpoints');
  return (
    <li className={`rounded-xl border p-3 text-sm ${focused ? 'border-[hsl(var(--primary))]' : ''}`} data-testid="viewpoint-card" data-viewpoint-id={v.id}>
      <div className="flex items-center gap-2 text-xs">
        <span className="font-medium">{`观点 #${n}`}</span>
        {focused && <span className="rounded bg-[hsl(var(--muted))] px-1" data-testid="viewpoint-focused">当前来源</span>}
        {v.citations.length > 0 && <span className="opacity-70">{`${v.citations.length} refs`}</span>}
        <span className="ml-auto opacity-60">{v.syncStatus}</span>
        <span className="opacity-60">{v.sourceType || (v.isPrivate ? 'LOCAL ONLY' : 'SYNC READY')}</span>
      </div>
      <p className="mt-1 whitespace-pre-wrap" data-testid="viewpoint-content">{v.content}</p>
      <div className="mt-1 text-xs opacity-60" data-testid="viewpoint-source">{sourceLine(v)}</div>
      {v.citations.length > 0 && (
        <div className="mt-2 flex flex-wrap items-center gap-1 text-xs">
          <span className="opacity-60">引用链</span>
          {v.citations.slice(0, 3).map((c) => {
            const to = recordRoute(c);
            return (
              <button key={c.id + c.citation} className={btn} disabled={!to} onClick={() => to && onOpen(to)} data-testid="viewpoint-citation">
                {c.citation}
              </button>
            );
          })}
        </div>
      )}
      <div className="mt-2 flex gap-2">
        {showOwn && <button className={btn} onClick={() => onOpen(own!)} data-testid="viewpoint-open-source">打开来源</button>}
        <button className={btn} onClick={() => onOpen(`/desktop/poster/${encodeURIComponent(v.id)}`)} data-testid="viewpoint-poster">生成海报</button>
      </div>
    </li>
  );
}
