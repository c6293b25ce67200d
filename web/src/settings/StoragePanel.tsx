// The "存储与同步" panel: where the local data lives and how big it is, the sync switches, note
// export and restore with the outside note services, and the browser-extension bridge.
import { useEffect, useState } from 'react';
import { useSearchParams } from 'react-router-dom';
import * as lib from '../data/library';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { toast } from '../frame/toast';
import {
  checkNativeNoteTargetHealth,
  exportNativeMarkdown,
  hasNativeDesktopBridge,
  listNativeJoplinNotebooks,
  listNativeNotionPages,
  restoreNativeMarkdown,
  scanNativeDesktopStorage,
  sendNativeNoteTargetTest,
} from '../lib/commands';
import { normalizeStorage } from '../frame/shellState';
import { formatSize, formatTime } from './model';
import type { AnnotationForm } from './SettingsSection';
import { bridgeCards, estimateStorage, localTargetCheck, normalizeNoteExport, NOTE_TARGETS, segmentWidth, toggleTarget, type NoteExport, type TargetCheck } from './storageModel';
import { Btn, Card, Chip, Field, Switch, type Run } from './ui';

type Json = Record<string, unknown>;
const errText = (e: unknown, fixed: string) => (e instanceof Error && e.message ? e.message : typeof e === 'string' && e.trim() ? e : fixed);

interface Props {
  third: string;
  busy: string | null;
  run: Run;
  annotation: AnnotationForm;
  setAnnotation(f: AnnotationForm): void;
}

export function StoragePanel(props: Props) {
  if (props.third === 'sync') return <SyncControls />;
  if (props.third === 'export') return <ExportPanel {...props} />;
  if (props.third === 'bridge') return <BridgePanel {...props} />;
  return <StorageOverview {...props} />;
}

function StorageOverview({ busy, run }: Props) {
  const shell = useDesktopShell();
  const s = shell.storage;
  const scan = () =>
    run(
      'scan',
      async () => {
        if (hasNativeDesktopBridge()) {
          try {
            const r = (await scanNativeDesktopStorage({ dbPath: s.dbPath, cachePath: s.cachePath, exportPath: s.exportPath })) as Json;
            const n = normalizeStorage({ ...s, ...r });
            shell.updateStorage({ ...n, dbPath: s.dbPath, cachePath: s.cachePath, exportPath: s.exportPath });
            return undefined;
          } catch {
            // measured by the browser instead
          }
        }
        const est = await navigator.storage?.estimate?.().catch(() => undefined);
        shell.updateStorage(estimateStorage(s, est?.quota, new Date().toISOString()));
        return undefined;
      },
      { title: () => '' },
    );
  return (
    <Card title="Storage Overview" caption="查看本地数据库、缓存和导出目录的占用情况。" testId="storage-overview">
      <div>
        <Btn testId="storage-scan" disabled={busy === 'scan'} onClick={() => void scan()}>
          重新扫描
        </Btn>
      </div>
      <div className="flex h-3 w-full overflow-hidden rounded-full border">
        {s.buckets.map((b) => {
          const w = segmentWidth(b.bytes, s.usedBytes);
          return w === null ? null : <div key={b.id} className={b.tone.split(' ')[0]} style={{ width: `${w}%` }} title={`${b.label}: ${formatSize(b.bytes)}`} />;
        })}
      </div>
      <div className="grid grid-cols-3 gap-2">
        {s.buckets.map((b) => (
          <div key={b.id} className="rounded-lg border p-2 text-xs" data-testid={`bucket-${b.id}`}>
            <div>{b.label}</div>
            <div className="font-medium">{formatSize(b.bytes)}</div>
          </div>
        ))}
      </div>
      <Field label="SQLite 路径" testId="storage-db-path" value={s.dbPath} onChange={(v) => shell.updateStorage({ dbPath: v })} />
      <Field label="Cache 路径" testId="storage-cache-path" value={s.cachePath} onChange={(v) => shell.updateStorage({ cachePath: v })} />
      <Field label="Export 路径" testId="storage-export-path" value={s.exportPath} onChange={(v) => shell.updateStorage({ exportPath: v })} />
      <div className="text-xs opacity-70" data-testid="storage-last-scan">
        上次扫描：{formatTime(s.lastScannedAt)}
      </div>
    </Card>
  );
}

function SyncControls() {
  const shell = useDesktopShell();
  const p = shell.preferences;
  return (
    <Card title="Sync Controls" testId="sync-controls">
      <Switch label="飞行模式" checked={shell.airGapped} onChange={shell.setAirGapped} />
      <div className="text-sm">{shell.airGapped ? '飞行模式 / 仅本地' : '云端同步已启用'}</div>
      <div className="flex items-center gap-2">
        <Switch label="后台自动同步" testId="sync-background" checked={p.backgroundSyncEnabled} onChange={(v) => shell.updatePreferences({ backgroundSyncEnabled: v })} />
        <Chip>{p.backgroundSyncEnabled ? '已开启' : '已关闭'}</Chip>
        <Chip>Queue {shell.syncQueueDepth}</Chip>
      </div>
      <div>
        <Btn onClick={() => shell.setAirGapped(!shell.airGapped)}>{shell.airGapped ? '恢复云端通道' : '切换飞行模式'}</Btn>
      </div>
    </Card>
  );
}

// ---- browser export snapshots: used when the desktop export is not available or fails.
const SNAPSHOT_KEY = 'kv48-desktop-export-snapshots';
function readSnapshots(): Record<string, Json> {
  try {
    const v = JSON.parse(window.localStorage.getItem(SNAPSHOT_KEY) ?? '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}
export function snapshotPath(exportPath: string, target: string, day: string): string {
  return `${exportPath}/${target === 'obsidian-vault' ? 'obsidian-vault' : 'export'}-${day}`;
}

const TARGET_LABELS: Record<string, string> = { joplin: 'Joplin Clipper', flomo: 'flomo Incoming Webhook', feishu: '飞书机器人 Webhook', notion: 'Notion API' };

function ExportPanel({ busy, run }: Props) {
  const shell = useDesktopShell();
  const ne = normalizeNoteExport(shell.preferences.noteExport);
  const setNe = (patch: Partial<NoteExport>) => shell.updatePreferences({ noteExport: { ...ne, ...patch } as unknown as Json });
  const [restorePath, setRestorePath] = useState('');
  const [checks, setChecks] = useState<Record<string, { health?: [string, string]; test?: [string, string] }>>({});
  const [notebooks, setNotebooks] = useState<Json[]>([]);
  const [pages, setPages] = useState<Json[]>([]);
  const bridge = hasNativeDesktopBridge();
  const exportPath = shell.storage.exportPath;

  const doExport = (target: 'markdown-files' | 'obsidian-vault') =>
    run(
      'export',
      async () => {
        if (bridge) {
          try {
            const r = (await exportNativeMarkdown(exportPath, target)) as Json;
            shell.updateStorage({ lastExportedAt: new Date().toISOString() });
            void shell.refreshLocalArticles().catch(() => {});
            return { message: String(r.message ?? ''), description: `${String(r.targetLabel ?? '')} · ${String(r.path ?? '')}` };
          } catch {
            // stored as a browser snapshot instead
          }
        }
        const day = new Date().toISOString().slice(0, 10);
        const all = readSnapshots();
        all[snapshotPath(exportPath, target, day)] = {
          preferences: shell.preferences,
          viewpoints: shell.localViewpoints,
          annotations: shell.localAnnotations,
          // The whole store's cards, not only the ones the lists loaded.
          flashcards: await lib.listFlashcards(shell.library, 512).catch(() => shell.localFlashcards.slice(0, 512)),
          papers: shell.localPapers,
          books: shell.localBooks,
          target,
          targetLabel: target === 'obsidian-vault' ? 'Obsidian Vault' : 'Markdown',
        };
        window.localStorage.setItem(SNAPSHOT_KEY, JSON.stringify(all));
        shell.updateStorage({ lastExportedAt: new Date().toISOString() });
        return {
          message: target === 'obsidian-vault' ? 'Obsidian vault 导出任务已就绪，包含分类笔记、vault 结构与恢复快照。' : '本地资料导出任务已就绪，包含观点、批注、闪卡、论文与图书索引。',
          description: undefined as string | undefined,
        };
      },
      { description: (r) => r.description },
    );

  const health = async (target: string): Promise<TargetCheck> => {
    const local = localTargetCheck(target, ne);
    if (local) return local;
    if (!bridge) return { ok: false, reachable: false, message: '当前环境暂不支持桌面目标检查，请在 Desktop Shell 中执行。' };
    await shell.flushShellState();
    try {
      return (await checkNativeNoteTargetHealth(target)) as TargetCheck;
    } catch (e) {
      return { ok: false, reachable: false, message: errText(e, '目标健康检查失败。') };
    }
  };
  const note = (target: string, kind: 'health' | 'test', message: string) =>
    setChecks((c) => ({ ...c, [target]: { ...c[target], [kind]: [new Date().toISOString(), message] } }));
  const runHealth = (target: string, busyId = `note-health-${target}`) =>
    run(
      busyId,
      async () => {
        const r = await health(target);
        note(target, 'health', r.message);
        return r;
      },
      { description: (r) => r.detail },
    );
  const runTest = (target: string) =>
    run(`note-test-${target}`, async () => {
      const h = await health(target);
      let r: TargetCheck = h;
      if (h.ok) {
        try {
          r = (await sendNativeNoteTargetTest(target)) as TargetCheck;
        } catch (e) {
          r = { ok: false, reachable: false, message: errText(e, '测试发送失败。') };
        }
      } else if (!bridge && !localTargetCheck(target, ne)) r = { ok: false, reachable: false, message: '当前环境暂不支持桌面测试发送，请在 Desktop Shell 中执行。' };
      note(target, 'test', r.message);
      return r;
    });

  const card = (target: 'joplin' | 'flomo' | 'feishu' | 'notion', fields: React.ReactNode, extra?: React.ReactNode) => {
    const c = checks[target];
    const rec = ne[target] as { enabled: boolean };
    return (
      <Card title={TARGET_LABELS[target]} testId={`note-${target}`} key={target}>
        <Switch label="启用" testId={`note-${target}-enabled`} checked={rec.enabled} onChange={(v) => setNe({ [target]: { ...ne[target], enabled: v } } as Partial<NoteExport>)} />
        {fields}
        <div className="flex gap-2">
          <Btn testId={`note-${target}-health`} disabled={busy === `note-health-${target}`} onClick={() => void runHealth(target)}>
            检查连通
          </Btn>
          <Btn testId={`note-${target}-test`} disabled={busy === `note-test-${target}`} onClick={() => void runTest(target)}>
            测试发送
          </Btn>
          {extra}
        </div>
        {c?.health && <div className="text-xs" data-testid={`note-${target}-health-result`}>检查 · {formatTime(c.health[0])} · {c.health[1]}</div>}
        {c?.test && <div className="text-xs" data-testid={`note-${target}-test-result`}>发送 · {formatTime(c.test[0])} · {c.test[1]}</div>}
      </Card>
    );
  };
  const hookField = (target: 'flomo' | 'feishu') => (
    <Field label="Webhook URL" type="password" value={ne[target].webhookUrl} onChange={(v) => setNe({ [target]: { ...ne[target], webhookUrl: v } } as Partial<NoteExport>)} />
  );

  return (
    <div className="flex flex-col gap-3">
      <Card title="Export & Cloud Cleanup" caption="导出本地资料，或清理云端数据。" testId="export-panel">
        <div className="flex gap-2">
          <Btn testId="export-markdown" disabled={busy === 'export'} onClick={() => void doExport('markdown-files')}>
            导出 Markdown 文件 <span className="text-xs opacity-60">通用归档</span>
          </Btn>
          <Btn testId="export-obsidian" disabled={busy === 'export'} onClick={() => void doExport('obsidian-vault')}>
            写出 Obsidian Vault <span className="text-xs opacity-60">本地笔记本</span>
          </Btn>
        </div>
        <div className="font-medium">扩展导出默认值</div>
        <div className="flex flex-wrap gap-2">
          {NOTE_TARGETS.map(([id, label]) => (
            <label key={id} className="flex items-center gap-1 text-sm">
              <input type="checkbox" data-testid={`export-default-${id}`} checked={ne.defaultTargets.includes(id)} onChange={() => setNe({ defaultTargets: toggleTarget(ne.defaultTargets, id) })} />
              {label}
            </label>
          ))}
        </div>
        <div className="text-sm">Frontmatter</div>
        <div className="flex gap-2">
          {(
            [
              ['off', '关闭', '不额外注入 frontmatter。'],
              ['minimal', '精简', '保留标题与 tags，适合外部继续整理。'],
              ['rich', '完整', '带上来源、packetKind、tags 等上下文元数据。'],
            ] as const
          ).map(([id, label, d]) => (
            <button key={id} title={d} data-testid={`frontmatter-${id}`} aria-pressed={ne.frontmatterMode === id} className={`rounded border px-2 py-1 text-sm ${ne.frontmatterMode === id ? 'border-[hsl(var(--primary))]' : ''}`} onClick={() => setNe({ frontmatterMode: id })}>
              {label}
            </button>
          ))}
        </div>
        <div className="text-sm">Folder Naming</div>
        <div className="flex gap-2">
          {(
            [
              ['date-title', '日期 + 标题', '导出目录带时间戳，避免覆盖旧结果。'],
              ['title-only', '仅标题', '目录名更短，更适合手动整理。'],
            ] as const
          ).map(([id, label, d]) => (
            <button key={id} title={d} aria-pressed={ne.folderNamingMode === id} className={`rounded border px-2 py-1 text-sm ${ne.folderNamingMode === id ? 'border-[hsl(var(--primary))]' : ''}`} onClick={() => setNe({ folderNamingMode: id })}>
              {label}
            </button>
          ))}
        </div>
        <Field label="Obsidian Inbox Folder" placeholder="01 Inbox" value={ne.obsidianInboxFolder} onChange={(v) => setNe({ obsidianInboxFolder: v })} />
        <Field
          label="图床上传地址"
          type="password"
          testId="export-image-host-endpoint"
          placeholder="https://img.example.com/upload（图片上传只发往这里）"
          value={ne.imageHost.endpointUrl}
          onChange={(v) => setNe({ imageHost: { endpointUrl: v } })}
        />
      </Card>
      {card(
        'joplin',
        <>
          <Field label="Base URL" placeholder="http://127.0.0.1:41184" value={ne.joplin.baseUrl} onChange={(v) => setNe({ joplin: { ...ne.joplin, baseUrl: v } })} />
          <Field label="Token" type="password" value={ne.joplin.token} onChange={(v) => setNe({ joplin: { ...ne.joplin, token: v } })} />
          <Field label="Notebook ID" placeholder="留空则写入默认笔记本" value={ne.joplin.parentId} onChange={(v) => setNe({ joplin: { ...ne.joplin, parentId: v } })} />
          <Field label="Tag Prefix" placeholder="Zeltoria" value={ne.joplin.tagPrefix} onChange={(v) => setNe({ joplin: { ...ne.joplin, tagPrefix: v } })} />
          <div className="flex flex-wrap gap-1">
            {notebooks.slice(0, 12).map((n) => (
              <button key={String(n.id)} className="rounded-full border px-2 text-xs" onClick={() => setNe({ joplin: { ...ne.joplin, parentId: String(n.id ?? '') } })}>
                {String(n.path ?? n.title ?? n.id)}
              </button>
            ))}
          </div>
        </>,
        <Btn
          disabled={busy === 'note-health-joplin'}
          onClick={() =>
            void run(
              'note-health-joplin',
              async () => {
                if (!bridge) throw new Error('当前环境暂不支持读取 Joplin 笔记本，请在 Desktop Shell 中执行。');
                await shell.flushShellState();
                const r = (await listNativeJoplinNotebooks()) as unknown;
                const list = Array.isArray(r) ? (r as Json[]) : Array.isArray((r as Json)?.notebooks) ? ((r as Json).notebooks as Json[]) : [];
                setNotebooks(list);
                return list;
              },
              { title: () => 'Joplin 笔记本列表已刷新', description: (l) => `${l.length} 个 notebook` },
            )
          }
        >
          读取笔记本
        </Btn>,
      )}
      {card('flomo', hookField('flomo'))}
      {card('feishu', hookField('feishu'))}
      {card(
        'notion',
        <>
          <Field label="Integration Token" type="password" value={ne.notion.token} onChange={(v) => setNe({ notion: { ...ne.notion, token: v } })} />
          <Field label="Parent Page ID" placeholder="parent_page_id" value={ne.notion.parentPageId} onChange={(v) => setNe({ notion: { ...ne.notion, parentPageId: v } })} />
          <div className="flex flex-wrap gap-1">
            {pages.slice(0, 12).map((p) => (
              <button key={String(p.id)} className="rounded-full border px-2 text-xs" onClick={() => setNe({ notion: { ...ne.notion, parentPageId: String(p.id ?? '') } })}>
                {String(p.title ?? p.id)}
              </button>
            ))}
          </div>
        </>,
        <Btn
          disabled={busy === 'notion-pages'}
          onClick={() =>
            void run(
              'notion-pages',
              async () => {
                if (!bridge) throw new Error('当前环境暂不支持读取 Notion 页面，请在 Desktop Shell 中执行。');
                await shell.flushShellState();
                const r = (await listNativeNotionPages()) as unknown;
                const list = Array.isArray(r) ? (r as Json[]) : Array.isArray((r as Json)?.pages) ? ((r as Json).pages as Json[]) : [];
                setPages(list);
                return list;
              },
              { title: () => 'Notion 页面列表已刷新', description: (l) => `${l.length} 个 page` },
            )
          }
        >
          读取页面
        </Btn>,
      )}
      <Card title="恢复导出目录" testId="restore-card">
        <Field label="导出目录" testId="restore-path" placeholder={`${exportPath}/export-2026-03-19`} value={restorePath} onChange={setRestorePath} />
        <div>
          <Btn
            testId="restore-run"
            disabled={busy === 'restore'}
            onClick={() =>
              void (async () => {
                const path = restorePath.trim();
                if (!path) return toast.error('请输入导出目录路径');
                await run('restore', () => restore(path), {
                  failure: '无法恢复导出包',
                  description: (r) => `观点 ${r.viewpoints} · 批注 ${r.annotations} · 闪卡 ${r.flashcards}`,
                });
              })()
            }
          >
            {busy === 'restore' ? '恢复中...' : '恢复本地资料'}
          </Btn>
        </div>
        <div className="text-xs opacity-70">最近导出：{formatTime(shell.storage.lastExportedAt)}</div>
      </Card>
    </div>
  );

  async function restore(path: string): Promise<{ message: string; viewpoints: number; annotations: number; flashcards: number }> {
    const count = (v: unknown) => (typeof v === 'number' ? v : Array.isArray(v) ? v.length : 0);
    if (bridge) {
      try {
        const r = (await restoreNativeMarkdown(path)) as Json;
        if (r.preferences && typeof r.preferences === 'object') shell.updatePreferences(r.preferences as never);
        await shell.refreshLibrary();
        return {
          message: String(r.message ?? ''),
          viewpoints: count(r.viewpointCount ?? r.viewpoints),
          annotations: count(r.annotationCount ?? r.annotations),
          flashcards: count(r.flashcardCount ?? r.flashcards),
        };
      } catch {
        // the browser snapshot of that path instead
      }
    }
    const snap = readSnapshots()[path];
    if (!snap) throw new Error('当前导出目录不包含可恢复的本地快照。');
    const ref = shell.library;
    await lib.replaceViewpoints(ref, (snap.viewpoints as never[]) ?? []);
    await lib.replaceAnnotations(ref, (snap.annotations as never[]) ?? []);
    await lib.replacePapers(ref, (snap.papers as never[]) ?? []);
    await lib.replaceBooks(ref, (snap.books as never[]) ?? []);
    const flashcards = await lib.replaceFlashcards(ref, Array.isArray(snap.flashcards) ? snap.flashcards : []);
    if (snap.preferences && typeof snap.preferences === 'object') shell.updatePreferences(snap.preferences as never);
    await shell.refreshLibrary();
    return { message: '本地资料已从导出包恢复。', viewpoints: count(snap.viewpoints), annotations: count(snap.annotations), flashcards };
  }
}

function BridgePanel({ busy, run, annotation, setAnnotation }: Props) {
  const shell = useDesktopShell();
  const [params, setParams] = useSearchParams();
  const [status, setStatus] = useState<lib.BridgeStatus>(lib.defaultBridgeStatus);
  const [clips, setClips] = useState<lib.Clip[]>([]);
  const given = params.get('extensionId');
  const [extensionId, setExtensionId] = useState(given ?? 'development-extension');
  const { library } = shell;
  const load = async () => {
    const [s, c] = await Promise.all([lib.loadBridgeStatus(library), lib.listClips(library, 8)]);
    setStatus(s);
    setClips(c);
  };
  useEffect(() => {
    load().catch((e) => toast.error(errText(e, '无法读取 Extension Bridge 状态')));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [library, shell.runtime.kind, shell.storage.dbPath]);
  const cards = bridgeCards(status, formatTime);
  const focused = params.get('clip');
  const ordered = focused ? [...clips.filter((c) => c.id === focused), ...clips.filter((c) => c.id !== focused)] : clips;
  const last = status.lastUnauthorizedExtensionId;
  return (
    <div className="flex flex-col gap-3" data-testid="bridge-panel">
      <Card title="扩展桥" caption="本地桥监听 127.0.0.1:41234，扩展 popup 与 content script 通过它把剪藏写入桌面。">
        <div>
          <Btn testId="bridge-refresh" disabled={busy === 'refresh'} onClick={() => void run('refresh', load, { title: () => '', failure: '无法读取 Extension Bridge 状态' })}>
            刷新桥状态
          </Btn>
        </div>
        <div className="grid grid-cols-4 gap-2 text-xs">
          <Card title="桥接地址">
            <div>{status.endpoint}</div>
            <div className="opacity-70">{status.bridgeMessage}</div>
          </Card>
          <Card title="桥接状态" testId="bridge-state">
            <div className="font-medium">{cards.bridge.title}</div>
            <div className="opacity-70">{cards.bridge.detail}</div>
          </Card>
          <Card title="授权状态" testId="bridge-auth">
            <div className="font-medium">{cards.auth.title}</div>
            <div className="opacity-70">{cards.auth.detail}</div>
          </Card>
          <Card title="队列状态" testId="bridge-queue">
            <div className="font-medium">{cards.queue.title}</div>
            <div className="opacity-70">{cards.queue.detail}</div>
          </Card>
        </div>
        {given && <div className="text-xs">待授权的 `extensionId` 已自动填入，确认后即可完成绑定。</div>}
        <Field label="扩展 ID" testId="bridge-extension-id" placeholder="development-extension" value={extensionId} onChange={setExtensionId} />
        <div>
          <Btn
            testId="bridge-authorize"
            disabled={busy === 'authorize'}
            onClick={() =>
              void (async () => {
                const id = extensionId.trim();
                if (!id) return toast.error('请输入 extension id');
                await run(
                  'authorize',
                  async () => {
                    await lib.authorizeExtension(id);
                    await load();
                  },
                  { title: () => 'Extension 已授权', description: () => id, failure: '无法授权 extension' },
                );
              })()
            }
          >
            {busy === 'authorize' ? '授权中...' : '授权扩展'}
          </Btn>
        </div>
        {status.authorizedExtensions.length === 0 ? (
          <div className="text-sm opacity-70">还没有已授权的扩展。先在扩展 popup 里确认 extension id，再回到这里授权。</div>
        ) : (
          status.authorizedExtensions.map((e) => {
            const mismatch = last === e.extensionId && status.lastUnauthorizedAt && (!e.lastSeenAt || status.lastUnauthorizedAt >= e.lastSeenAt);
            return (
              <div key={e.extensionId} className="flex gap-2 text-sm" data-testid="bridge-extension">
                <span>{e.extensionId}</span>
                <span className="text-xs opacity-70">授权时间 {formatTime(e.authorizedAt)}</span>
                <Chip>{mismatch ? '最近 token 不匹配，建议重新授权' : e.lastSeenAt ? `最近探活 ${formatTime(e.lastSeenAt)}` : '等待 popup 探活'}</Chip>
              </div>
            );
          })
        )}
      </Card>
      <Card title="最近剪藏" caption={`${shell.storage.dbPath} · 显示 ${ordered.length} 条`}>
        <div className="flex gap-2">
          <select className="rounded border bg-transparent px-1 text-sm" value={annotation.targetType} onChange={(e) => setAnnotation({ ...annotation, targetType: e.target.value as AnnotationForm['targetType'] })}>
            <option value="ARTICLE">ARTICLE</option>
            <option value="PAPER">PAPER</option>
          </select>
          <Field label="Target ID" value={annotation.targetId} onChange={(v) => setAnnotation({ ...annotation, targetId: v })} />
          <Field label="Block ID" value={annotation.blockId} onChange={(v) => setAnnotation({ ...annotation, blockId: v })} />
        </div>
        {ordered.length === 0 ? (
          <div className="text-sm opacity-70">还没有剪藏片段。先在扩展 popup 或 content script 里触发一次 `Save to Desktop`。</div>
        ) : (
          ordered.map((c) => (
            <div key={c.id} className="rounded-lg border p-2 text-sm" data-testid="bridge-clip">
              <div className="font-medium">
                {c.pageTitle || c.url || '未命名剪藏'} {c.id === focused && <Chip on>当前来源</Chip>}
              </div>
              <div className="text-xs opacity-70">
                {c.extensionId} · {c.source || '扩展'} · {c.syncStatus} · {formatTime(c.createdAt)}
              </div>
              {c.selectedText && <div className="line-clamp-3">{c.selectedText}</div>}
              {c.note && <div className="text-xs">备注：{c.note}</div>}
              {c.url && <div className="break-all text-xs opacity-60">{c.url}</div>}
              <div className="mt-1 flex flex-wrap gap-2">
                <Btn onClick={() => setParams((p) => { const n = new URLSearchParams(p); n.set('clip', c.id); return n; })}>打开当前记录</Btn>
                {c.syncStatus === 'PENDING_PUSH' ? (
                  <Btn
                    disabled={busy === 'promote'}
                    onClick={() =>
                      void run(
                        'promote',
                        async () => {
                          const v = await lib.promoteClipToViewpoint(library, c.id, true);
                          await Promise.all([load(), shell.refreshLocalViewpoints()]);
                          return v;
                        },
                        { title: () => 'Clip 已转为本地观点', description: (v) => `${v.id} · private · ${v.syncStatus}`, failure: '无法把 clip 转为本地观点' },
                      )
                    }
                  >
                    转为本地观点
                  </Btn>
                ) : (
                  <Chip>已转为观点</Chip>
                )}
                <Btn
                  disabled={busy === 'annotate' || !annotation.targetId.trim() || !annotation.blockId.trim()}
                  onClick={() =>
                    void run(
                      'annotate',
                      async () => {
                        const a = await lib.promoteClipToAnnotation(library, c.id, { targetType: annotation.targetType, targetId: annotation.targetId.trim(), blockId: annotation.blockId.trim() });
                        await Promise.all([load(), shell.refreshLocalAnnotations()]);
                        return a;
                      },
                      { title: () => 'Clip 已转为本地 annotation', description: (a) => `${a.targetType}/${a.targetId}/${a.blockId} · ${a.syncStatus}`, failure: '无法把 clip 转为本地 annotation' },
                    )
                  }
                >
                  转为本地批注
                </Btn>
                <Btn
                  disabled={busy === 'annotate'}
                  onClick={() =>
                    void run(
                      'annotate',
                      async () => {
                        const f = await lib.promoteClipToFlashcard(library, c.id);
                        await Promise.all([load(), shell.refreshLocalFlashcards()]);
                        return f;
                      },
                      {
                        title: () => '剪藏已写入本地闪卡',
                        description: (f) => `${f.id} · ${f.sourceType ?? 'LOCAL'}${f.sourceId ? `/${f.sourceId}` : ''}`,
                        failure: '无法把当前剪藏写入本地闪卡',
                      },
                    )
                  }
                >
                  写入本地闪卡
                </Btn>
              </div>
            </div>
          ))
        )}
      </Card>
    </div>
  );
}
