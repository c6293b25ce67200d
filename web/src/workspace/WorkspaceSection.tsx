// The workspace section: research workspaces (ordinary folders the core indexes), their files
// and the curation and research tabs over the active one. Only in the desktop program; every
// list is the core's, and a failing command shows its own text in the message line.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { AlertTriangle, FileText, Trash2 } from 'lucide-react';
import * as cmd from '../lib/commands';
import { useAudio } from '../audio/AudioProvider';
import { safeHref } from '../reader/sanitize';
import {
  confidenceText,
  fileTask,
  filterFiles,
  INBOX_FILTERS,
  KIND_FILTERS,
  list,
  listedKind,
  MERGE_RESOLUTIONS,
  nameFromPath,
  nodeRoute,
  nodeTask,
  openQuestions,
  playerTrack,
  QA_FILTERS,
  questionTask,
  readableFiles,
  readerRouteOf,
  sizeText,
  snapshotFiles,
  statusBadge,
  TABS,
  TASK_COLUMNS,
  viewOf,
  type ActivityEntry,
  type AudioTrack,
  type AutomationRule,
  type Dossier,
  type GraphEdge,
  type GraphNode,
  type InboxItem,
  type MergeConflict,
  type QaIssue,
  type ResearchTask,
  type ReviewItem,
  type Suggestion,
  type Workspace,
  type WorkspaceFile,
} from './model';

type Json = Record<string, unknown>;
const failText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e));

interface Lists {
  files: WorkspaceFile[];
  conflicts: unknown[];
  inbox: InboxItem[];
  qa: QaIssue[];
  review: ReviewItem[];
  suggestions: Suggestion[];
  dossiers: Dossier[];
  nodes: GraphNode[];
  edges: GraphEdge[];
  tracks: AudioTrack[];
  tasks: ResearchTask[];
  merges: MergeConflict[];
  rules: AutomationRule[];
  activity: ActivityEntry[];
}
const EMPTY: Lists = {
  files: [], conflicts: [], inbox: [], qa: [], review: [], suggestions: [], dossiers: [], nodes: [], edges: [], tracks: [], tasks: [], merges: [], rules: [], activity: [],
};

const Badge = ({ children, tone }: { children: React.ReactNode; tone?: 'hi' | 'bad' }) => (
  <span
    className={`rounded-full border px-2 py-0.5 text-xs ${tone === 'hi' ? 'border-[hsl(var(--primary))] text-[hsl(var(--primary))]' : tone === 'bad' ? 'border-[hsl(var(--destructive))] text-[hsl(var(--destructive))]' : ''}`}
  >
    {children}
  </span>
);
const B = ({ children, onClick, disabled, testId }: { children: React.ReactNode; onClick(): void; disabled?: boolean; testId?: string }) => (
  <button className="rounded-lg border px-2 py-0.5 text-xs disabled:opacity-50" disabled={disabled} data-testid={testId} onClick={onClick}>
    {children}
  </button>
);
const Empty = ({ children }: { children: React.ReactNode }) => <div className="rounded-lg border border-dashed p-4 text-sm opacity-70">{children}</div>;
const Head = ({ title, line, children }: { title: string; line: string; children?: React.ReactNode }) => (
  <div className="flex flex-wrap items-center gap-2">
    <div className="min-w-0 flex-1">
      <div className="font-semibold">{title}</div>
      <div className="text-xs opacity-70">{line}</div>
    </div>
    {children}
  </div>
);

export function WorkspaceSection() {
  const bridge = cmd.hasNativeDesktopBridge();
  if (!bridge)
    return (
      <div className="rounded-xl border p-6" data-testid="section-workspaces">
        <h2 className="text-lg font-semibold">工作区 / 本地文件</h2>
        <p className="text-sm opacity-70" data-testid="workspace-browser-notice">
          Web 端只能查看同步后的索引状态；本机目录读写需要 Desktop。
        </p>
      </div>
    );
  return <Desk />;
}

function Desk() {
  const navigate = useNavigate();
  const audio = useAudio();
  const [params, setParams] = useSearchParams();
  const view = viewOf(params.get('tab'));
  const [workspaces, setWorkspaces] = useState<Workspace[]>([]);
  const [lists, setLists] = useState<Lists>(EMPTY);
  const [watcher, setWatcher] = useState<Json | null>(null);
  const [dossier, setDossier] = useState<Dossier | null>(null);
  const [form, setForm] = useState({ title: '', query: '' });
  const [kind, setKind] = useState('all');
  const [inboxFilter, setInboxFilter] = useState('all');
  const [qaFilter, setQaFilter] = useState('all');
  const [textFilter, setTextFilter] = useState('');
  const [create, setCreate] = useState({ name: '', rootPath: '' });
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const [deleting, setDeleting] = useState<Workspace | null>(null);
  const [confirm, setConfirm] = useState('');
  const active = workspaces.find((w) => w.isActive) ?? null;
  const seq = useRef(0);

  const reload = useCallback(async () => {
    const mine = ++seq.current;
    try {
      const ws = list<Workspace>(await cmd.listNativeWorkspaces());
      const act = ws.find((w) => w.isActive) ?? null;
      let next = EMPTY;
      if (act) {
        const id = act.id;
        const files = list<WorkspaceFile>(await cmd.listNativeWorkspaceFiles(id, listedKind(kind), 500));
        const conflicts = list<unknown>(await cmd.listNativeWorkspaceConflicts(id, 500));
        const guard = <T,>(p: Promise<unknown>) => p.then((v) => list<T>(v)).catch(() => [] as T[]);
        const [inbox, qa, review, suggestions, dossiers, nodes, edges, tracks, tasks, merges, rules, activity] = await Promise.all([
          guard<InboxItem>(cmd.listNativeWorkspaceInbox(id, inboxFilter, 200)),
          guard<QaIssue>(cmd.listNativeWorkspaceQaIssues(id, qaFilter, 500)),
          guard<ReviewItem>(cmd.listNativeWorkspaceReviewItems(id, 300)),
          guard<Suggestion>(cmd.listNativeWorkspaceOrganizationSuggestions(id, 'open', 200)),
          guard<Dossier>(cmd.listNativeResearchDossiers(id, 100)),
          guard<GraphNode>(cmd.listNativeWorkspaceGraphNodes(id, undefined, 300)),
          guard<GraphEdge>(cmd.listNativeWorkspaceGraphEdges(id, 500)),
          guard<AudioTrack>(cmd.listNativeWorkspaceAudioTracks(id, undefined, 200)),
          guard<ResearchTask>(cmd.listNativeWorkspaceResearchTasks(id, undefined, 300)),
          guard<MergeConflict>(cmd.listNativeWorkspaceMergeConflicts(id, 'open', 200)),
          guard<AutomationRule>(cmd.listNativeWorkspaceAutomationRules(id)),
          guard<ActivityEntry>(cmd.listNativeWorkspaceActivityLog(id, 200)),
        ]);
        next = { files, conflicts, inbox, qa, review, suggestions, dossiers, nodes, edges, tracks, tasks, merges, rules, activity };
      }
      if (mine !== seq.current) return;
      setWorkspaces(ws);
      setLists(next);
    } catch (e) {
      if (mine === seq.current) setMessage(failText(e));
    }
    try {
      const w = (await cmd.loadNativeWorkspaceWatcherStatus()) as Json;
      if (mine === seq.current) setWatcher(w && typeof w === 'object' ? w : null);
    } catch {
      if (mine === seq.current) setWatcher(null);
    }
  }, [kind, inboxFilter, qaFilter]);
  useEffect(() => {
    void reload();
  }, [reload]);

  // An action: busy while it runs, its message (or failure text) in the message line, then reload.
  const act = async (op: () => Promise<string | null>, opts: { busy?: boolean; catchFailure?: boolean } = {}) => {
    if (opts.busy) setBusy(true);
    try {
      const m = await op();
      if (m !== null) setMessage(m);
      await reload();
    } catch (e) {
      if (opts.catchFailure !== false) setMessage(failText(e));
    } finally {
      if (opts.busy) setBusy(false);
    }
  };
  const openFile = (fileId: string) => {
    const file = lists.files.find((f) => f.id === fileId);
    navigate(readerRouteOf(fileId, active?.id ?? file?.workspaceId ?? '', file));
  };
  const setTab = (id: string) => {
    const n = new URLSearchParams(params);
    n.set('tab', id);
    setParams(n);
  };
  const readable = readableFiles(lists.files);
  const openPath = (path: string) => void cmd.openNativeWorkspacePath(path).catch((e) => setMessage(failText(e)));

  const deleteNow = async (ws: Workspace) => {
    setBusy(true);
    try {
      await cmd.deleteNativeWorkspace(ws.id);
      setMessage(`已删除工作区 "${ws.name}"。`);
      setDeleting(null);
      setConfirm('');
      await reload();
    } catch (e) {
      setMessage(failText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col gap-3" data-testid="section-workspaces" data-view={view}>
      <div className="flex flex-wrap gap-1" role="tablist">
        {TABS.map(([id, label]) => (
          <button
            key={id}
            role="tab"
            data-testid={`workspace-tab-${id}`}
            aria-selected={(params.get('tab') ?? 'workspace') === id}
            className={`rounded-lg px-3 py-1 text-sm ${(params.get('tab') ?? 'workspace') === id ? 'bg-[hsl(var(--primary))] text-[hsl(var(--primary-foreground))]' : 'border'}`}
            onClick={() => setTab(id)}
          >
            {label}
          </button>
        ))}
      </div>

      <div className="rounded-xl border p-4" data-testid={`workspace-view-${view}`}>
        {view === 'workspace' && (
          <div className="flex flex-col gap-3">
            <div className="flex items-start gap-3">
              <div className="min-w-0 flex-1">
                <div className="text-xs opacity-60">Workspace</div>
                <div className="text-lg font-semibold" data-testid="workspace-active-name">{active?.name ?? '尚未激活工作区'}</div>
                <div className="break-all text-sm opacity-70">{active?.rootPath ?? '创建或激活一个本地目录后，扩展剪藏会默认写入这里。'}</div>
              </div>
              <Badge tone={active?.status === 'available' ? 'hi' : undefined}>{statusBadge(active)}</Badge>
            </div>
            <div className="grid grid-cols-4 gap-2 text-sm">
              <div className="rounded-lg border p-2">默认剪藏目录<div className="font-medium">{active?.defaultClipSubdir || 'clips'}</div></div>
              <div className="rounded-lg border p-2">默认资源目录<div className="font-medium">{active?.defaultAssetSubdir || 'assets'}</div></div>
              <div className="rounded-lg border p-2">已索引文件<div className="font-medium" data-testid="workspace-file-count">{lists.files.length}</div></div>
              <div className="rounded-lg border p-2">
                文件监听
                <div className="font-medium">
                  {watcher?.running === true ? '运行中' : '未启动'} · {typeof watcher?.watchedWorkspaceCount === 'number' ? watcher.watchedWorkspaceCount : 0} 个目录
                </div>
                <Badge>冲突 {lists.conflicts.length}</Badge>
                {typeof watcher?.lastError === 'string' && watcher.lastError && <div className="text-xs text-[hsl(var(--destructive))]">{watcher.lastError}</div>}
              </div>
            </div>
            <div className="flex gap-2">
              <B
                testId="workspace-scan"
                disabled={!active || busy}
                onClick={() =>
                  void act(async () => {
                    const r = (await cmd.scanNativeWorkspace(active!.id)) as Json;
                    return `扫描完成：索引 ${r.indexed} 个文件，移除 ${r.removed} 个，冲突 ${r.conflicts} 个。`;
                  }, { busy: true })
                }
              >
                扫描
              </B>
              <B disabled={!active} onClick={() => active && openPath(active.rootPath)}>
                打开目录
              </B>
            </div>
            <div className="flex flex-col gap-2 rounded-lg border p-3">
              <div className="font-medium">创建工作区</div>
              <input className="rounded border bg-transparent px-2 py-1 text-sm" data-testid="workspace-new-name" placeholder="工作区名称" value={create.name} onChange={(e) => setCreate({ ...create, name: e.target.value })} />
              <input className="rounded border bg-transparent px-2 py-1 text-sm" data-testid="workspace-new-path" placeholder="/Users/you/Notes" value={create.rootPath} onChange={(e) => setCreate({ ...create, rootPath: e.target.value })} />
              <div className="flex gap-2">
                <B
                  disabled={busy}
                  onClick={() =>
                    void (async () => {
                      setBusy(true);
                      try {
                        const path = (await cmd.pickNativeWorkspaceDirectory()) as string | null;
                        if (!path) setMessage('已取消选择目录。');
                        else {
                          setCreate((c) => ({ rootPath: path, name: nameFromPath(path, c.name) }));
                          setMessage('已选择工作区目录。');
                        }
                      } catch (e) {
                        setMessage(failText(e));
                      } finally {
                        setBusy(false);
                      }
                    })()
                  }
                >
                  选择目录
                </B>
                <B
                  testId="workspace-create"
                  disabled={busy}
                  onClick={() => {
                    const name = create.name.trim();
                    const rootPath = create.rootPath.trim();
                    if (!name || !rootPath) return setMessage('请输入工作区名称和本地路径。');
                    void act(async () => {
                      await cmd.createNativeWorkspace({ name, rootPath, defaultClipSubdir: 'clips', defaultAssetSubdir: 'assets' });
                      setCreate({ name: '', rootPath: '' });
                      return '工作区已创建。';
                    }, { busy: true });
                  }}
                >
                  创建并校验
                </B>
              </div>
            </div>
            {workspaces.length > 0 && (
              <div className="flex flex-col gap-1" data-testid="workspace-list">
                <div className="font-medium">工作区列表</div>
                {workspaces.map((w) => (
                  <div
                    key={w.id}
                    role="button"
                    data-testid="workspace-row"
                    className="flex cursor-pointer items-center gap-2 rounded-lg border p-2 text-sm"
                    onClick={() =>
                      void cmd
                        .activateNativeWorkspace(w.id)
                        .then(() => reload())
                        .catch(() => {})
                    }
                  >
                    <span className="font-medium">{w.name}</span>
                    {w.isActive && <Badge tone="hi">当前</Badge>}
                    <span className="min-w-0 flex-1 truncate text-xs opacity-70">{w.rootPath}</span>
                    <button
                      title="删除工作区"
                      data-testid="workspace-delete"
                      onClick={(e) => {
                        e.stopPropagation();
                        setDeleting(w);
                        setConfirm('');
                      }}
                    >
                      <Trash2 size={14} />
                    </button>
                  </div>
                ))}
              </div>
            )}
          </div>
        )}

        {view === 'files' && (
          <div className="flex flex-col gap-2">
            <div className="flex flex-wrap gap-1">
              {KIND_FILTERS.map(([id, label]) => (
                <B key={id} testId={`file-kind-${id}`} onClick={() => setKind(id)}>
                  <span className={kind === id ? 'font-semibold text-[hsl(var(--primary))]' : ''}>{label}</span>
                </B>
              ))}
            </div>
            <input className="rounded border bg-transparent px-2 py-1 text-sm" placeholder="筛选路径、标题、来源" value={textFilter} onChange={(e) => setTextFilter(e.target.value)} />
            {filterFiles(lists.files, kind, textFilter).length === 0 ? (
              <Empty>当前筛选下没有文件。创建工作区后点击扫描。</Empty>
            ) : (
              filterFiles(lists.files, kind, textFilter).map((f) => (
                <div key={f.id} className="flex items-center gap-2 rounded-lg border p-2 text-sm" data-testid="workspace-file">
                  {f.conflictStatus ? <AlertTriangle size={14} /> : <FileText size={14} />}
                  <Badge>{f.fileKind}</Badge>
                  <div className="min-w-0 flex-1">
                    <div className="truncate">{f.title || f.fileName}</div>
                    <div className="truncate text-xs opacity-60">
                      {f.relativePath}
                      {f.conflictStatus && ` · ${f.conflictStatus}`}
                    </div>
                    {f.sourceUrl && safeHref(f.sourceUrl) && !f.sourceUrl.trim().startsWith('#') && (
                      <a className="text-xs underline" href={f.sourceUrl} target="_blank" rel="noreferrer noopener">
                        {f.sourceUrl}
                      </a>
                    )}
                  </div>
                  <span className="text-xs">{sizeText(f.size)}</span>
                  {readable.includes(f) && <B onClick={() => openFile(f.id)}>阅读</B>}
                </div>
              ))
            )}
          </div>
        )}

        {view === 'reader' && (
          <div className="flex flex-col gap-2">
            <Head title="Workspace Reader" line="可阅读 Markdown、TXT、PDF 和 EPUB 抽取文本。">
              <Badge>{readable.length} readable</Badge>
            </Head>
            {readable.map((f) => (
              <button key={f.id} className="rounded-lg border p-2 text-left text-sm" onClick={() => openFile(f.id)}>
                <div>{f.title || f.fileName}</div>
                <div className="text-xs opacity-60">{f.relativePath}</div>
              </button>
            ))}
          </div>
        )}

        {view === 'inbox' && (
          <div className="flex flex-col gap-2">
            <Head title="Inbox" line="新剪藏、导入文件、冲突和需要人工检查的条目。">
              <Badge tone="hi">{lists.inbox.filter((i) => i.status === 'new').length} new</Badge>
            </Head>
            <div className="flex gap-1">
              {INBOX_FILTERS.map((id) => (
                <B key={id} testId={`inbox-filter-${id}`} onClick={() => setInboxFilter(id)}>
                  <span className={inboxFilter === id ? 'font-semibold text-[hsl(var(--primary))]' : ''}>{id}</span>
                </B>
              ))}
            </div>
            {lists.inbox.length === 0 ? (
              <Empty>Inbox 暂无条目。</Empty>
            ) : (
              lists.inbox.map((i) => (
                <div key={i.id} className="rounded-lg border p-2 text-sm" data-testid="inbox-item">
                  <div className="flex gap-1">
                    <Badge>{i.kind}</Badge>
                    <Badge tone={i.status === 'new' ? 'hi' : undefined}>{i.status}</Badge>
                  </div>
                  <div className="font-medium">{i.title}</div>
                  <div className="text-xs opacity-60">{i.relativePath}</div>
                  {i.reason && <div className="text-xs">{i.reason}</div>}
                  <div className="mt-1 flex gap-1">
                    <B onClick={() => openFile(i.workspaceFileId)}>阅读</B>
                    {(
                      [
                        ['处理', 'triaged'],
                        ['归档', 'archived'],
                        ['忽略', 'ignored'],
                      ] as const
                    ).map(([label, status]) => (
                      <B
                        key={status}
                        testId={`inbox-${status}`}
                        onClick={() =>
                          void act(async () => {
                            await cmd.updateNativeWorkspaceInboxItem(i.id, status);
                            return `Inbox 已标记为 ${status}。`;
                          }, { catchFailure: false })
                        }
                      >
                        {label}
                      </B>
                    ))}
                  </div>
                </div>
              ))
            )}
          </div>
        )}

        {view === 'organize' && (
          <div className="flex flex-col gap-2">
            <Head title="智能整理" line="默认使用本地规则生成，AI provider 可作为增强但不是必需。">
              <Badge>{lists.suggestions.length} open</Badge>
            </Head>
            {lists.suggestions.length === 0 ? (
              <Empty>暂无整理建议。扫描或处理 Inbox 后会生成。</Empty>
            ) : (
              lists.suggestions.map((s) => (
                <div key={s.id} className="rounded-lg border p-2 text-sm" data-testid="organize-item">
                  <div className="flex gap-1">
                    <Badge>{s.suggestionKind}</Badge>
                    <span className="text-xs">{confidenceText(s.confidence)}</span>
                  </div>
                  <div className="font-medium">{s.title}</div>
                  {s.detail && <div className="text-xs opacity-70">{s.detail}</div>}
                  <B onClick={() => void act(async () => (await cmd.applyNativeWorkspaceOrganizationSuggestion(s.id), null), { catchFailure: false })}>确认</B>
                </div>
              ))
            )}
          </div>
        )}

        {view === 'review' && (
          <div className="flex flex-col gap-2">
            <Head title="Review Layer" line="从工作区文件沉淀的批注、观点和闪卡。">
              <Badge>{lists.review.length} items</Badge>
            </Head>
            {lists.review.length === 0 ? (
              <Empty>在 Reader 中创建批注、观点或闪卡后会显示在这里。</Empty>
            ) : (
              lists.review.map((r) => (
                <div key={r.id} className="rounded-lg border p-2 text-sm" data-testid="review-item">
                  <Badge>{r.itemKind}</Badge> {r.blockId && <span className="text-xs">#{r.blockId}</span>}
                  <div className="font-medium">{r.title}</div>
                  {r.excerpt && <div className="text-xs opacity-70">{r.excerpt}</div>}
                </div>
              ))
            )}
          </div>
        )}

        {view === 'qa' && (
          <div className="flex flex-col gap-2">
            <Head title="Workspace QA" line="检查 front matter、assets、重复 ID 和抽取状态。">
              <B
                testId="qa-run"
                disabled={!active || busy}
                onClick={() =>
                  void act(async () => {
                    const r = (await cmd.runNativeWorkspaceQa(active!.id)) as Json;
                    return `QA 完成：开放 ${r.openCount} 项，已处理 ${r.fixedCount} 项。`;
                  }, { busy: true })
                }
              >
                运行 QA
              </B>
            </Head>
            <div className="flex gap-1">
              {QA_FILTERS.map((id) => (
                <B key={id} testId={`qa-filter-${id}`} onClick={() => setQaFilter(id)}>
                  <span className={qaFilter === id ? 'font-semibold text-[hsl(var(--primary))]' : ''}>{id}</span>
                </B>
              ))}
            </div>
            {lists.qa.length === 0 ? (
              <Empty>暂无 QA 问题。点击运行 QA 开始巡检。</Empty>
            ) : (
              lists.qa.map((q) => (
                <div key={q.id} className="rounded-lg border p-2 text-sm" data-testid="qa-issue">
                  <div className="flex gap-1">
                    <Badge tone={q.severity === 'error' ? 'bad' : undefined}>{q.severity}</Badge>
                    <Badge>{q.issueKind}</Badge>
                    <span className="text-xs">{q.status}</span>
                  </div>
                  <div className="font-medium">{q.title}</div>
                  {q.detail && <div className="text-xs opacity-70">{q.detail}</div>}
                  {q.relativePath && <div className="text-xs opacity-60">{q.relativePath}</div>}
                  <B onClick={() => void act(async () => (await cmd.applyNativeWorkspaceQaFix(q.id), null), { catchFailure: false })}>{q.fixKind ? '修复' : '忽略'}</B>
                </div>
              ))
            )}
          </div>
        )}

        {view === 'merge' && (
          <div className="flex flex-col gap-2">
            <Head title="合并工作台" line="只处理身份和 metadata，不自动合并正文或删除文件。">
              <Badge tone={lists.merges.length === 0 ? 'hi' : undefined}>{lists.merges.length} open</Badge>
            </Head>
            {lists.merges.length === 0 ? (
              <Empty>暂无开放合并冲突。</Empty>
            ) : (
              lists.merges.map((m) => {
                const files = snapshotFiles(m.snapshot);
                return (
                  <div key={m.id} className="rounded-lg border p-2 text-sm" data-testid="merge-conflict">
                    <div className="flex gap-1">
                      <Badge>{m.conflictKind}</Badge>
                      <Badge>{m.status}</Badge>
                    </div>
                    <div className="font-medium">{m.title}</div>
                    {m.detail && <div className="text-xs opacity-70">{m.detail}</div>}
                    {files ? (
                      <div className="mt-1 grid grid-cols-2 gap-2">
                        {files.map((f, i) => (
                          <div key={i} className="rounded border p-1 text-xs">
                            <div className="font-medium">{f.heading}</div>
                            {f.rows.map(([k, v]) => (
                              <div key={k}>
                                {k}: {v}
                              </div>
                            ))}
                          </div>
                        ))}
                      </div>
                    ) : (
                      <pre className="mt-1 overflow-x-auto text-xs">{JSON.stringify(m.snapshot, null, 2)}</pre>
                    )}
                    {m.resolution !== undefined && m.resolution !== null && <div className="text-xs">{JSON.stringify(m.resolution)}</div>}
                    <div className="mt-1 flex gap-1">
                      {MERGE_RESOLUTIONS.map(([label, resolution]) => (
                        <B
                          key={label}
                          testId={`merge-${resolution.action}`}
                          onClick={() => void act(async () => (await cmd.resolveNativeWorkspaceMergeConflict(m.id, { ...resolution }), null), { catchFailure: false })}
                        >
                          {label}
                        </B>
                      ))}
                    </div>
                  </div>
                );
              })
            )}
          </div>
        )}

        {view === 'dossier' && (
          <div className="flex flex-col gap-3">
            <div className="flex flex-col gap-2 rounded-lg border p-3">
              <div className="font-medium">生成 Research Dossier</div>
              <input className="rounded border bg-transparent px-2 py-1 text-sm" data-testid="dossier-title" placeholder="标题" value={form.title} onChange={(e) => setForm({ ...form, title: e.target.value })} />
              <textarea className="rounded border bg-transparent px-2 py-1 text-sm" data-testid="dossier-query" placeholder="主题或问题" value={form.query} onChange={(e) => setForm({ ...form, query: e.target.value })} />
              <div>
                <B
                  testId="dossier-generate"
                  disabled={!active || busy}
                  onClick={() =>
                    void act(async () => {
                      const input: { workspaceId: string; title: string; query: string; fileIds?: string[] } = { workspaceId: active!.id } as never;
                      if (form.title.trim()) input.title = form.title.trim();
                      if (form.query.trim()) input.query = form.query.trim();
                      const d = (await cmd.generateNativeResearchDossier(input)) as Dossier;
                      setDossier(d);
                      setForm({ title: '', query: '' });
                      return `Dossier 已生成：${d.relativePath || d.title}`;
                    }, { busy: true })
                  }
                >
                  生成档案
                </B>
              </div>
            </div>
            <div className="font-medium">Dossiers</div>
            {lists.dossiers.length === 0 ? (
              <Empty>尚未生成 Dossier。</Empty>
            ) : (
              lists.dossiers.map((d) => (
                <div key={d.id} className="rounded-lg border p-2 text-sm" data-testid="dossier-item">
                  <div className="font-medium">{d.title}</div>
                  <div className="text-xs opacity-60">{d.relativePath || d.id}</div>
                  <div className="mt-1 flex gap-1">
                    <B onClick={() => void cmd.readNativeResearchDossier(d.id).then((r) => setDossier(r as Dossier), () => setDossier(d))}>打开</B>
                    <B onClick={() => void navigator.clipboard?.writeText(d.markdown).then(() => setMessage('Dossier Markdown 已复制。'), () => {})}>复制</B>
                    {d.relativePath && <B onClick={() => active && openPath(`${active.rootPath}/${d.relativePath}`)}>定位</B>}
                  </div>
                  <div className="line-clamp-3 whitespace-pre-wrap text-xs opacity-70">{d.markdown}</div>
                </div>
              ))
            )}
            {dossier && <OpenedDossier dossier={dossier} onEnqueue={() => enqueue(dossier)} onTask={(q) => void act(async () => (await cmd.createNativeWorkspaceResearchTask(questionTask(dossier, q)), '已从 Dossier open question 创建研究任务。'), { catchFailure: false })} onCopy={() => void navigator.clipboard?.writeText(dossier.markdown).then(() => setMessage('Dossier Markdown 已复制。'), () => {})} />}
          </div>
        )}

        {view === 'graph' && (
          <div className="flex flex-col gap-2">
            <Head title="Workspace Graph" line="文件、block、观点、闪卡和 Dossier 的可操作关系。">
              <B testId="graph-rebuild" onClick={() => active && void act(async () => (await cmd.rebuildNativeWorkspaceGraph(active.id), '工作区图谱已重建。'), { catchFailure: false })}>
                重建图谱
              </B>
            </Head>
            {lists.nodes.length === 0 ? (
              <Empty>暂无图谱节点。点击重建图谱。</Empty>
            ) : (
              lists.nodes.slice(0, 120).map((n) => {
                const route = nodeRoute(n);
                return (
                  <div key={n.id} className="rounded-lg border p-2 text-sm" data-testid="graph-node">
                    <Badge>{n.nodeKind}</Badge> <span className="font-medium">{n.title}</span>
                    {n.summary && <div className="text-xs opacity-70">{n.summary}</div>}
                    <div className="mt-1 flex gap-1">
                      {route && <B onClick={() => navigate(route)}>打开</B>}
                      {n.nodeKind === 'dossier' && <B onClick={() => setTab('dossier')}>Dossier</B>}
                      <B onClick={() => void act(async () => (await cmd.createNativeWorkspaceResearchTask(nodeTask(n)), '已从图谱节点创建研究任务。'), { catchFailure: false })}>转任务</B>
                    </div>
                  </div>
                );
              })
            )}
            <div className="rounded-lg border p-2">
              <div className="font-medium">
                关系 <Badge>{lists.edges.length} edges</Badge>
              </div>
              {lists.edges.slice(0, 80).map((e) => {
                const name = (id: string) => lists.nodes.slice(0, 120).find((n) => n.id === id)?.title ?? id;
                return (
                  <div key={e.id} className="flex flex-wrap items-center gap-1 text-xs" data-testid="graph-edge">
                    <Badge>{e.edgeKind}</Badge>
                    <Badge>{e.status}</Badge>
                    <span>{name(e.sourceNodeId)}</span>
                    <span>-&gt;</span>
                    <span>{name(e.targetNodeId)}</span>
                    <B onClick={() => void act(async () => (await cmd.confirmNativeWorkspaceGraphEdge(e.id, 'confirmed'), '图谱关系已确认。'), { catchFailure: false })}>确认</B>
                    <B onClick={() => void act(async () => (await cmd.confirmNativeWorkspaceGraphEdge(e.id, 'rejected'), '图谱关系已标记为 rejected。'), { catchFailure: false })}>拒绝</B>
                  </div>
                );
              })}
            </div>
          </div>
        )}

        {view === 'audio' && (
          <div className="flex flex-col gap-2">
            <Head title="工作区音频队列" line="Reader、Dossier 和任务可进入队列，默认写入 .zelto/audio。">
              {dossier && <B onClick={() => enqueue(dossier)}>当前 Dossier 入队</B>}
            </Head>
            {lists.tracks.length === 0 ? (
              <Empty>暂无工作区音频 track。</Empty>
            ) : (
              lists.tracks.map((t) => (
                <div key={t.id} className="rounded-lg border p-2 text-sm" data-testid="audio-track">
                  <div className="flex gap-1">
                    <Badge tone={t.status === 'failed' ? 'bad' : undefined}>{t.status}</Badge>
                    <Badge>{t.sourceType}</Badge>
                  </div>
                  <div className="font-medium">{t.title}</div>
                  <div className="text-xs opacity-60">{t.relativePath || t.sourceId}</div>
                  {t.error && <div className="text-xs text-[hsl(var(--destructive))]">{t.error}</div>}
                  <div className="mt-1 flex gap-1">
                    <B
                      onClick={() =>
                        void (async () => {
                          const route = await cmd.openNativeWorkspaceAudioSource<string>(t.id).catch(() => null);
                          audio.addTracksToQueue([playerTrack(t, typeof route === 'string' ? route : null)]);
                          setMessage('工作区音频已加入播放队列。');
                        })()
                      }
                    >
                      播放队列
                    </B>
                    <B
                      onClick={() =>
                        void cmd.openNativeWorkspaceAudioSource<string>(t.id).then(
                          (r) => typeof r === 'string' && navigate(r),
                          (e) => setMessage(failText(e)),
                        )
                      }
                    >
                      来源
                    </B>
                    {t.audioRelativePath && active && <B onClick={() => openPath(`${active.rootPath}/${t.audioRelativePath}`)}>定位</B>}
                  </div>
                </div>
              ))
            )}
          </div>
        )}

        {view === 'tasks' && (
          <div className="flex flex-col gap-2">
            <Head title="研究任务" line="Inbox、QA、Dossier open questions 和 Reader evidence 都可转成任务。">
              {readable.length > 0 && (
                <B testId="task-from-file" onClick={() => void act(async () => (await cmd.createNativeWorkspaceResearchTask(fileTask(readable[0])), '已创建研究任务。'), { catchFailure: false })}>
                  从首个文件创建任务
                </B>
              )}
            </Head>
            <div className="grid grid-cols-5 gap-2">
              {TASK_COLUMNS.map((col) => (
                <div key={col} className="flex flex-col gap-1 rounded-lg border p-2" data-testid={`task-column-${col}`}>
                  <div className="text-xs font-semibold">{col}</div>
                  {lists.tasks
                    .filter((t) => t.status === col)
                    .map((t) => (
                      <div key={t.id} className="rounded border p-1 text-xs" data-testid="task-card">
                        <Badge>{t.taskKind}</Badge>
                        <div className="font-medium">{t.title}</div>
                        {t.detail && <div className="opacity-70">{t.detail}</div>}
                        <div className="mt-1 flex flex-wrap gap-1">
                          {t.workspaceFileId && <B onClick={() => navigate(`/desktop/reader/${t.workspaceFileId}?workspaceId=${encodeURIComponent(t.workspaceId)}`)}>打开</B>}
                          {col !== 'done' && <B testId="task-done" onClick={() => void act(async () => (await cmd.updateNativeWorkspaceResearchTask(t.id, { status: 'done' }), null), { catchFailure: false })}>完成</B>}
                          {col !== 'archived' && <B onClick={() => void act(async () => (await cmd.archiveNativeWorkspaceResearchTask(t.id), null), { catchFailure: false })}>归档</B>}
                        </div>
                      </div>
                    ))}
                </div>
              ))}
            </div>
          </div>
        )}

        {view === 'automation' && (
          <div className="flex flex-col gap-2">
            <Head title="研究自动化" line="高风险动作默认 dry run；所有执行写入 activity log。" />
            {lists.rules.length === 0 ? (
              <Empty>暂无自动化规则。</Empty>
            ) : (
              lists.rules.map((r) => (
                <div key={r.id} className="rounded-lg border p-2 text-sm" data-testid="automation-rule">
                  <div className="flex gap-1">
                    <Badge tone={r.enabled ? 'hi' : undefined}>{r.enabled ? 'enabled' : 'paused'}</Badge>
                    <Badge>{r.triggerKind}</Badge>
                  </div>
                  <div className="font-medium">{r.name}</div>
                  <div className="break-all text-xs opacity-70">{JSON.stringify(r.actions)}</div>
                  {r.lastRunAt && <div className="text-xs">last run: {r.lastRunAt}</div>}
                  <div className="mt-1 flex gap-1">
                    <B testId="automation-dry-run" onClick={() => void act(async () => String(((await cmd.runNativeWorkspaceAutomationRule(r.id, true)) as Json)?.message ?? ''), { catchFailure: false })}>
                      Dry run
                    </B>
                    <B testId="automation-run" onClick={() => void act(async () => String(((await cmd.runNativeWorkspaceAutomationRule(r.id, false)) as Json)?.message ?? ''), { catchFailure: false })}>
                      执行
                    </B>
                    <B onClick={() => void act(async () => (await cmd.updateNativeWorkspaceAutomationRule(r.id, { enabled: !r.enabled }), null), { catchFailure: false })}>
                      {r.enabled ? '暂停' : '启用'}
                    </B>
                  </div>
                </div>
              ))
            )}
          </div>
        )}

        {view === 'activity' && (
          <div className="flex flex-col gap-2">
            <Head title="Activity Log" line="图谱、音频、任务、合并和自动化的审计记录。" />
            {lists.activity.length === 0 ? (
              <Empty>暂无活动记录。</Empty>
            ) : (
              lists.activity.map((a) => (
                <div key={a.id} className="flex flex-wrap items-center gap-1 rounded-lg border p-2 text-xs" data-testid="activity-entry">
                  <Badge>{a.actor}</Badge>
                  <Badge>{a.eventKind}</Badge>
                  <span className="opacity-60">{a.createdAt}</span>
                  <span className="text-sm">{a.summary}</span>
                  {a.entityType && (
                    <span className="opacity-60">
                      {a.entityType}:{a.entityId}
                    </span>
                  )}
                </div>
              ))
            )}
          </div>
        )}

        {message && (
          <div className="mt-3 rounded-lg border p-2 text-sm" role="status" data-testid="workspace-message">
            {message}
          </div>
        )}
      </div>

      {deleting && (
        <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40">
          <div role="dialog" aria-label="确认删除工作区" data-testid="workspace-delete-dialog" className="w-[440px] rounded-xl border bg-[hsl(var(--popover))] p-4 text-sm">
            <div className="font-semibold">确认删除工作区</div>
            <p className="mt-2">确定要删除工作区 "{deleting.name}" 吗？</p>
            <p>
              此操作仅删除工作区的索引记录，<b>不会</b>删除实际的本地文件夹和文件。
            </p>
            <p>删除后，工作区关联的批注、观点、闪卡等数据也将被移除，且无法恢复。</p>
            <p>请再次确认：输入 "DELETE" 以继续</p>
            <input
              className="mt-2 w-full rounded border bg-transparent px-2 py-1"
              data-testid="workspace-delete-confirm"
              placeholder={'输入 "DELETE" 确认'}
              value={confirm}
              onChange={(e) => {
                setConfirm(e.target.value);
                if (e.target.value === 'DELETE' && !busy) void deleteNow(deleting);
              }}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && confirm === 'DELETE' && !busy) void deleteNow(deleting);
              }}
            />
            <div className="mt-3 flex justify-end gap-2">
              <B onClick={() => setDeleting(null)}>取消</B>
              <B onClick={() => setDeleting(null)}>已确认删除</B>
            </div>
          </div>
        </div>
      )}
    </div>
  );

  function enqueue(d: Dossier) {
    void act(
      async () => (
        await cmd.enqueueNativeWorkspaceAudio({ workspaceId: d.workspaceId, sourceType: 'DOSSIER', sourceId: d.id, title: d.title, text: d.markdown }),
        'Dossier 已加入工作区音频队列。'
      ),
      { catchFailure: false },
    );
  }
}

function OpenedDossier({ dossier, onEnqueue, onTask, onCopy }: { dossier: Dossier; onEnqueue(): void; onTask(q: string): void; onCopy(): void }) {
  const questions = openQuestions(dossier.markdown);
  return (
    <div className="flex flex-col gap-2 rounded-lg border p-3" data-testid="dossier-opened">
      <div className="font-semibold">{dossier.title}</div>
      <div className="text-xs opacity-60">{dossier.relativePath || dossier.id}</div>
      <div className="flex gap-1">
        <B onClick={onEnqueue}>入队</B>
        <B onClick={onCopy}>复制 Markdown</B>
      </div>
      {questions.length > 0 && (
        <div className="rounded border p-2" data-testid="dossier-questions">
          <div className="font-medium">Open Questions</div>
          {questions.map((q) => (
            <div key={q} className="flex items-center gap-2 text-sm">
              <span className="flex-1">{q}</span>
              <B onClick={() => onTask(q)}>转任务</B>
            </div>
          ))}
        </div>
      )}
      <pre className="max-h-96 overflow-y-auto whitespace-pre-wrap text-xs">{dossier.markdown}</pre>
    </div>
  );
}
