// The poster section: one viewpoint as a quote poster in one of the themes, with a QR code of its
// link, its text, a flashcard from it, and poster packets the core writes into the export folder.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import QRCode from 'qrcode';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { openLocalPath } from '../frame/openPath';
import { recordRoute } from '../frame/recordRoutes';
import { errorText, toast } from '../frame/toast';
import { deleteNativeDesktopPaths, exportNativePosterPacket, hasNativeDesktopBridge, listNativePosterExports } from '../lib/commands';
import { createRemoteShortLink, loadRemoteViewpoint } from '../lib/remote';
import {
  POSTER_THEMES, browserExport, cardSource, curatorOf, desktopLink, entryPage, exportsKey, latestFirst, posterText, readPosterExport,
  readStoredExports, sourceLine, themeById, type PosterExport, type PosterViewpoint,
} from './poster';

const btn = 'rounded border px-2 py-0.5 text-xs disabled:opacity-50';
const LIMIT = 6;

function store(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}
async function copy(text: string, done: string) {
  try {
    if (!navigator.clipboard?.writeText) throw new Error('no clipboard');
    await navigator.clipboard.writeText(text);
    toast(done);
  } catch {
    toast.error('当前环境暂时无法写入剪贴板');
  }
}

function readRemote(id: string, v: unknown): PosterViewpoint | null {
  if (!v || typeof v !== 'object') return null;
  const r = v as Record<string, unknown>;
  if (typeof r.content !== 'string') return null;
  return {
    id,
    content: r.content,
    sourceType: null,
    sourceId: null,
    remote: true,
    source: typeof r.source === 'string' ? r.source : null,
    savedBy: typeof r.savedBy === 'string' ? r.savedBy : null,
  };
}

export function PosterSection({ viewpointId }: { viewpointId?: string }) {
  const shell = useDesktopShell();
  const navigate = useNavigate();
  const desktop = hasNativeDesktopBridge();
  const [themeId, setThemeId] = useState('mint-grid');
  const [chosen, setChosen] = useState<string | undefined>(viewpointId);
  const [lastPath, setLastPath] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const [busy, setBusy] = useState<'delete' | 'flashcard' | null>(null);
  const [refresh, setRefresh] = useState(0);
  const [qrSvg, setQrSvg] = useState('');
  const [remote, setRemote] = useState<PosterViewpoint | null>(null);
  const [exportsList, setExports] = useState<PosterExport[]>([]);
  const [listError, setListError] = useState<string | null>(null);

  useEffect(() => setChosen(viewpointId), [viewpointId]);

  const candidates: PosterViewpoint[] = useMemo(
    () => shell.localViewpoints.slice(0, 8).map((v) => ({ id: v.id, content: v.content, sourceType: v.sourceType, sourceId: v.sourceId, remote: false })),
    [shell.localViewpoints],
  );
  const inCandidates = chosen ? candidates.find((c) => c.id === chosen) ?? null : null;
  useEffect(() => {
    setRemote(null);
    if (!chosen || candidates.some((c) => c.id === chosen)) return;
    let live = true;
    loadRemoteViewpoint(chosen, { airGapped: shell.airGapped })
      .then((v) => live && setRemote(readRemote(chosen, v)))
      .catch(() => live && setRemote(null));
    return () => {
      live = false;
    };
  }, [chosen, candidates, shell.airGapped]);
  const current: PosterViewpoint | null = (chosen ? inCandidates ?? remote : null) ?? candidates[0] ?? null;

  // A remote viewpoint's short link is asked once per viewpoint, never again when it fails.
  const [short, setShort] = useState<{ id: string; url: string | null } | null>(null);
  const asked = useRef(new Set<string>());
  useEffect(() => {
    if (!current?.remote || asked.current.has(current.id)) return;
    const id = current.id;
    asked.current.add(id);
    void createRemoteShortLink('VIEWPOINT', id, { airGapped: shell.airGapped }).then((url) => setShort({ id, url }));
  }, [current?.id, current?.remote, shell.airGapped]);
  const shortLink = current?.remote && short?.id === current.id ? short.url : null;
  const share = current ? shortLink ?? desktopLink(current.id) : '';
  useEffect(() => {
    setQrSvg('');
    if (!share) return;
    let live = true;
    QRCode.toString(share, { type: 'svg', margin: 0, width: 256, color: { dark: '#111827', light: '#ffffff' } })
      .then((svg) => live && setQrSvg(svg))
      .catch(() => live && setQrSvg(''));
    return () => {
      live = false;
    };
  }, [share]);

  const exportPath = shell.storage.exportPath;
  useEffect(() => {
    let live = true;
    const fromStorage = () => latestFirst(readStoredExports(store()?.getItem(exportsKey(exportPath)) ?? null), LIMIT);
    if (!desktop) {
      setExports(fromStorage());
      return;
    }
    listNativePosterExports<unknown[]>(exportPath, LIMIT)
      .then((list) => {
        if (!live) return;
        setListError(null);
        setExports((Array.isArray(list) ? list : []).map(readPosterExport).filter((x): x is PosterExport => !!x));
      })
      .catch((e) => {
        if (!live) return;
        // The core's own answer is shown; the page does not pretend to have packets.
        setListError(errorText(e, '无法列出本地海报包'));
        setExports([]);
      });
    return () => {
      live = false;
    };
  }, [desktop, exportPath, refresh]);

  if (!current)
    return (
      <div className="rounded-xl border p-6 text-sm" data-testid="section-poster">
        还没有可用于海报的本地观点。先在深度阅读、人物编年或观点工作面沉淀一条观点。
      </div>
    );

  const theme = themeById(themeId);
  const line = sourceLine(current);
  const text = posterText(current);
  const sourceRoute = current.remote ? null : recordRoute({ id: current.id, kind: 'VIEWPOINT', sourceType: current.sourceType, sourceId: current.sourceId });
  const shownPath = lastPath ?? exportPath;

  const doExport = async () => {
    if (exporting || !qrSvg) return;
    setExporting(true);
    const request = {
      title: '观点海报-' + current.id,
      quote: current.content,
      sourceLine: line,
      curatorLabel: curatorOf(current),
      themeId: theme.id,
      shareUrl: share,
      desktopUrl: desktopLink(current.id),
      cloudShareUrl: shortLink,
      qrSvg,
    };
    try {
      let path: string, message: string;
      if (desktop) {
        const r = ((await exportNativePosterPacket<{ path?: string; message?: string }>({ ...request, exportPath, cloudShareUrl: shortLink ?? undefined })) ?? {}) as { path?: string; message?: string };
        path = r.path ?? '';
        message = r.message || '海报导出包已准备完成。';
      } else {
        const s = store();
        const key = exportsKey(exportPath);
        const { record, list } = browserExport(readStoredExports(s?.getItem(key) ?? null), { ...request, exportPath });
        try {
          s?.setItem(key, JSON.stringify(list));
        } catch {
          // kept for this page only
        }
        path = record.path;
        message = '海报导出包已准备完成。';
      }
      shell.updateStorage({ lastExportedAt: new Date().toISOString() });
      setLastPath(path || null);
      setRefresh((n) => n + 1);
      toast(message);
    } catch (e) {
      toast.error(errorText(e, '当前海报暂时无法导出'));
    } finally {
      setExporting(false);
    }
  };

  const writeCard = async () => {
    setBusy('flashcard');
    try {
      const src = cardSource(current);
      const card = await shell.createLocalFlashcard({
        front: [...current.content].slice(0, 32).join('') + ' 的核心判断是什么？',
        back: current.content,
        source: line,
        sourceType: src.sourceType,
        sourceId: src.sourceId,
        level: 2,
        daysUntilReview: 0,
      });
      toast('海报观点已写入本地闪卡', { description: `${card.id} · ${card.sourceType || 'LOCAL'}${card.sourceId ? '/' + card.sourceId : ''}` });
    } catch (e) {
      toast.error(errorText(e, '当前海报观点暂时无法写入本地闪卡'));
    } finally {
      setBusy(null);
    }
  };

  const remove = async (r: PosterExport) => {
    setBusy('delete');
    let message: string;
    if (desktop) {
      try {
        const out = ((await deleteNativeDesktopPaths([r.path])) ?? {}) as { message?: string };
        message = out.message || '海报包已删除。';
      } catch (e) {
        message = errorText(e, '当前海报包暂时无法删除。');
      }
    } else {
      const s = store();
      const key = exportsKey(exportPath);
      try {
        s?.setItem(key, JSON.stringify(readStoredExports(s?.getItem(key) ?? null).filter((x) => x.id !== r.id)));
      } catch {
        // nothing stored to remove
      }
      message = '本地分享目录记录已移除。';
    }
    setRefresh((n) => n + 1);
    if (lastPath === r.path) setLastPath(null);
    toast(message);
    setBusy(null);
  };

  const openPath = async (p: string) => {
    const r = await openLocalPath(p);
    if (r.ok) toast(r.message || '已尝试打开本地路径');
    else toast.error(r.message || '已尝试打开本地路径');
  };

  return (
    <div className="grid grid-cols-[1fr_1.4fr_1.2fr] gap-4" data-testid="section-poster">
      <section className="flex flex-col gap-2 rounded-xl border p-3" data-testid="poster-queue">
        <div className="text-xs opacity-60">Poster Queue</div>
        <h3 className="font-medium">海报候选</h3>
        {!candidates.some((c) => c.id === current.id) && (
          <div className="rounded border p-2 text-xs" data-testid="poster-current-source">
            <div className="opacity-60">当前海报来源</div>
            <div>{current.content}</div>
            <div className="opacity-60">{line}</div>
          </div>
        )}
        {candidates.map((c) => (
          <button
            key={c.id}
            className={`rounded border p-2 text-left text-xs ${c.id === current.id ? 'border-[hsl(var(--primary))]' : ''}`}
            onClick={() => setChosen(c.id)}
            data-testid="poster-candidate"
            data-viewpoint-id={c.id}
          >
            <div className="line-clamp-3">{c.content}</div>
            <div className="opacity-60">{sourceLine(c)}</div>
          </button>
        ))}
      </section>

      <section className="flex flex-col gap-3 rounded-xl border p-3" data-testid="poster-studio">
        <div className="flex items-center justify-between">
          <div>
            <div className="text-xs opacity-60">Poster Studio</div>
            <h3 className="font-medium">海报工坊</h3>
          </div>
          <span className="rounded border px-2 text-xs">本地观点</span>
        </div>
        {(['深色', '浅色'] as const).map((g) => (
          <div key={g}>
            <div className="text-xs opacity-60">{g}风格</div>
            <div className="flex flex-wrap gap-1">
              {POSTER_THEMES.filter((t) => t.group === g).map((t) => (
                <button key={t.id} className={`${btn} ${t.id === theme.id ? 'border-[hsl(var(--primary))]' : ''}`} onClick={() => setThemeId(t.id)} data-testid={`poster-theme-${t.id}`}>
                  {t.label}
                </button>
              ))}
            </div>
          </div>
        ))}
        <div className="flex flex-col gap-2 rounded-xl p-5" style={{ background: theme.background, color: theme.group === '深色' ? '#f8fafc' : '#111827' }} data-testid="poster-preview" data-theme-id={theme.id}>
          <div className="flex justify-between text-xs">
            <span style={{ color: theme.accent }}>Zeltoria</span>
            <span className="opacity-70">Desktop Poster</span>
          </div>
          <div className="text-lg font-semibold">"{current.content}"</div>
          <div className="text-xs" style={{ color: theme.accent }}>— 本地观点</div>
          <div className="text-xs opacity-80">{line}</div>
          <div className="text-xs opacity-80">策展人：桌面策展</div>
          <div className="h-24 w-24 self-end rounded bg-white p-1" data-testid="poster-qr">
            {qrSvg ? <img alt="QR" className="h-full w-full" src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(qrSvg)}`} /> : <span className="text-xs text-black">QR</span>}
          </div>
        </div>
      </section>

      <section className="flex flex-col gap-2 rounded-xl border p-3 text-xs" data-testid="poster-copy">
        <div className="opacity-60">Poster Copy</div>
        <pre className="whitespace-pre-wrap rounded border p-2" data-testid="poster-text">{text}</pre>
        <div className="flex flex-wrap gap-2">
          <button className={btn} onClick={() => void copy(text, '海报文案已复制')}>复制海报文案</button>
          <button className={btn} onClick={() => void copy('「' + current.content + '」', '观点摘录已复制')}>复制观点摘录</button>
          <button className={btn} disabled={exporting || !qrSvg} onClick={() => void doExport()} data-testid="poster-export">
            {exporting ? '导出中...' : '导出海报包'}
          </button>
          <button className={btn} disabled={busy === 'flashcard'} onClick={() => void writeCard()} data-testid="poster-flashcard">
            {busy === 'flashcard' ? '写入中...' : '写入本地闪卡'}
          </button>
          <button className={btn} disabled={!sourceRoute} onClick={() => sourceRoute && navigate(sourceRoute)}>打开来源</button>
          <button className={btn} onClick={() => void copy(shownPath, '导出路径已复制')}>复制导出路径</button>
          <button className={btn} disabled={!desktop} onClick={() => void openPath(shownPath)}>打开导出目录</button>
        </div>
        <div className="rounded border p-2" data-testid="poster-export-state">
          <div className="opacity-60">Export State</div>
          <div>最近导出：{shell.storage.lastExportedAt ?? '尚未导出'}</div>
          <div data-testid="poster-last-path">{lastPath ?? '导出目录：' + exportPath}</div>
          <div data-testid="poster-cloud-share">{`云端分享：${shortLink ?? '当前回退到桌面深链'}`}</div>
          <div>桌面回跳：{desktopLink(current.id)}</div>
        </div>
        <div className="font-medium">本地分享目录</div>
        {listError && <div className="rounded border border-[hsl(var(--destructive)/0.6)] p-2" role="alert" data-testid="poster-exports-error">{listError}</div>}
        {exportsList.length === 0 && !listError && <div className="opacity-60">还没有本地海报包。先导出一次海报，再从这里查看最近记录。</div>}
        {exportsList.map((r) => (
          <div key={r.id} className="rounded border p-2" data-testid="poster-export-record" data-path={r.path}>
            <div className="flex justify-between">
              <span className="font-medium">{r.title}</span>
              <span className="rounded border px-1">{r.themeId}</span>
            </div>
            <div>{r.quotePreview}</div>
            <div className="opacity-60">{r.exportedAt}</div>
            <code className="break-all">{r.path}</code>
            <div>分享：{r.cloudShareUrl || r.shareUrl}</div>
            <div>桌面：{r.desktopUrl}</div>
            <div className="flex flex-wrap gap-1" data-testid="poster-bundle-files">
              {r.bundleFiles.map((f) => (
                <span key={f} className="rounded border px-1">{f}</span>
              ))}
            </div>
            <div className="mt-1 flex flex-wrap gap-1">
              <button className={btn} onClick={() => void copy(r.path, '海报包路径已复制')}>复制路径</button>
              <button className={btn} disabled={!desktop} onClick={() => void openPath(r.path)}>打开目录</button>
              <button className={btn} disabled={!desktop} onClick={() => void openPath(entryPage(r.path))}>打开入口页</button>
              <button className={btn} disabled={busy === 'delete'} onClick={() => void remove(r)} data-testid="poster-export-delete">
                {desktop ? '删除海报包' : '移除记录'}
              </button>
            </div>
          </div>
        ))}
        <div className="rounded border p-2 opacity-80">
          <div className="opacity-60">Poster Notes</div>
          <div>来源绑定 当前海报会保留本地观点的 provenance，方便从海报回溯到阅读、人物研究或导入来源。</div>
          <div>下一步 下一步继续把分享目录扩展到批量清理、复用入口页和更多导出格式。</div>
        </div>
      </section>
    </div>
  );
}
