// The start screen: counters of the local library, the clip queue, and the latest items.
import { useEffect, useState } from 'react';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { errorText } from '../frame/toast';
import { defaultBridgeStatus, listClips, loadBridgeStatus, type BridgeStatus, type Clip } from '../data/library';

export const pad2 = (n: number) => String(n).padStart(2, '0');

export interface ActivityRow {
  title: string;
  meta: string;
}
const srcOf = (type: string | null, id: string | null) => (type && id ? `${type} · ${id}` : type ?? null);

export function recentActivity(s: ReturnType<typeof useDesktopShell>, clips: Clip[]): ActivityRow[] {
  const rows: ActivityRow[] = [];
  for (const v of s.localViewpoints.slice(0, 2)) rows.push({ title: v.content, meta: `观点 · ${v.syncStatus} · ${srcOf(v.sourceType, v.sourceId) ?? 'UNKNOWN'}` });
  const a = s.localAnnotations[0];
  if (a) rows.push({ title: a.note, meta: `批注 · ${srcOf(a.sourceType, a.sourceId) ?? `${a.targetType}/${a.targetId}#${a.blockId}`}` });
  const c = clips[0];
  if (c) rows.push({ title: c.pageTitle || c.url || '剪藏片段', meta: `剪藏 · ${c.extensionId} · ${c.syncStatus}` });
  const p = s.localPapers[0];
  if (p) rows.push({ title: p.title, meta: `论文 · ${p.arxivId ? `arXiv ${p.arxivId}` : p.doi ?? '本地导入'}` });
  const b = s.localBooks[0];
  if (b) rows.push({ title: b.title, meta: `图书 · ${b.authorString ?? b.isbn ?? '本地导入'}` });
  return rows;
}

export function Dashboard() {
  const shell = useDesktopShell();
  const [bridge, setBridge] = useState<BridgeStatus>(() => ({ ...defaultBridgeStatus() }));
  const [clips, setClips] = useState<Clip[]>([]);
  const library = shell.library;

  useEffect(() => {
    let current = true;
    // Each read on its own: the bridge status may fail (shown in its place) while clips load.
    loadBridgeStatus(library)
      .then((b) => current && setBridge(b))
      .catch((e) => current && setBridge({ ...defaultBridgeStatus(), bridgeState: 'error', bridgeMessage: errorText(e, '无法读取扩展桥状态') }));
    listClips(library, 6)
      .then((c) => current && setClips(c))
      .catch(() => current && setClips([]));
    return () => {
      current = false;
    };
  }, [library, shell.localViewpoints]);

  const counters: Array<[string, number]> = [
    ['本地观点', shell.localViewpoints.length],
    ['本地批注', shell.localAnnotations.length],
    ['本地图书', shell.localBooks.length],
    ['本地论文', shell.localPapers.length],
    ['剪藏队列', bridge.clipQueueDepth],
  ];
  const rows = recentActivity(shell, clips);
  return (
    <div className="flex flex-col gap-5" data-testid="dashboard">
      <HeatMap />
      <div className="grid grid-cols-5 gap-3">
        {counters.map(([label, n]) => (
          <div key={label} className="rounded-xl border p-3" data-testid={`counter-${label}`}>
            <div className="text-xs opacity-70">{label}</div>
            <div className="font-mono text-2xl">{pad2(n)}</div>
          </div>
        ))}
      </div>
      <section className="rounded-xl border p-4">
        <h3 className="mb-2 font-semibold">当前焦点</h3>
        <div className="grid grid-cols-3 gap-3 text-sm">
          <div><div className="font-medium">深度阅读</div><div className="opacity-70">阅读、批注、观点和本地回答已经进入同一条写链。</div></div>
          <div><div className="font-medium">扩展剪藏</div><div className="opacity-70">{`${bridge.clipQueueDepth} 条剪藏等待处理，授权和队列状态都已接入桌面端。`}</div></div>
          <div><div className="font-medium">同步</div><div className="opacity-70">当前没有待处理重试。</div></div>
        </div>
      </section>
      <section className="rounded-xl border p-4" data-testid="recent-activity">
        <h3 className="mb-2 font-semibold">最近活动</h3>
        {rows.length === 0 ? (
          <p className="text-sm opacity-70">还没有本地内容。先在观点或深度阅读里写入一条记录。</p>
        ) : (
          <ul className="flex flex-col gap-2 text-sm">
            {rows.map((r, i) => (
              <li key={i}>
                <div className="truncate">{r.title}</div>
                <div className="text-xs opacity-60">{r.meta}</div>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}

function HeatMap() {
  // 12 weeks × 7 days ending today; no reading data feeds the levels yet, so all are 0.
  const today = new Date();
  const start = new Date(today);
  start.setDate(today.getDate() - today.getDay() - 7 * 11);
  const weeks = Array.from({ length: 12 }, (_, w) => Array.from({ length: 7 }, (_, d) => new Date(start.getFullYear(), start.getMonth(), start.getDate() + w * 7 + d)));
  return (
    <section className="rounded-xl border p-4">
      <div className="mb-2 flex items-center gap-2">
        <h3 className="font-semibold">阅读热力图</h3>
        <span className="text-xs opacity-60">Contribution</span>
        <span className="ml-auto rounded-full border px-2 text-xs">本地优先</span>
      </div>
      <div className="flex gap-1">
        <div className="mr-1 flex flex-col gap-1 pt-4 text-[10px] opacity-60">
          {['日', '一', '三', '五'].map((d) => <div key={d} className="h-3 leading-3">{d}</div>)}
        </div>
        {weeks.map((days, w) => (
          <div key={w} className="flex flex-col gap-1">
            <div className="h-3 text-[10px] opacity-60">
              {(w === 0 || days[0].getMonth() !== weeks[w - 1][0].getMonth()) && `${days[0].getMonth() + 1}月`}
            </div>
            {days.map((_, d) => <div key={d} title="无活动" className="h-3 w-3 rounded-sm bg-[hsl(var(--muted))]" />)}
          </div>
        ))}
      </div>
      <div className="mt-2 text-xs opacity-60">少 … 多</div>
    </section>
  );
}
