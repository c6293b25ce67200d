// The desktop page: left rail, top bar, the active section, status bar and right drawer.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Navigate, useNavigate, useParams } from 'react-router-dom';
import {
  BookOpen, Brain, ChevronLeft, ChevronRight, Cloud, FolderOpen, Headphones, Image, LayoutDashboard, Lightbulb, ListMusic,
  Network, PanelRightClose, PanelRightOpen, Plane, Settings, Users, type LucideIcon,
} from 'lucide-react';
import { useDesktopShell } from './DesktopShellProvider';
import { GROUPS, COLLAPSED_KEY, PALETTE, SECTIONS, fuzzyMatch, readCollapsed, sectionById, sectionRedirect, type GroupId } from './sections';
import { Dashboard } from '../dashboard/Dashboard';
import { ReaderSection } from '../reader/ReaderSection';
import { ViewpointsSection } from '../viewpoints/ViewpointsSection';
import { MemorySection } from '../memory/MemorySection';
import { ReminderWidget } from '../memory/ReminderWidget';
import { sectionsOff } from './sectionsOff';
import { useAudio } from '../audio/AudioProvider';
import { ChronicleSection } from '../chronicle/ChronicleSection';
import { GraphSection } from '../graph/GraphSection';
import { SettingsSection } from '../settings/SettingsSection';
import { WorkspaceSection } from '../workspace/WorkspaceSection';
import { UpdateChip, UpdatePanel } from '../settings/UpdateProvider';
import { AudioSection } from '../audio/AudioSection';
import { PosterSection } from '../poster/PosterSection';
import { PlaylistsSection } from '../playlists/PlaylistsSection';
import { PaperJobBanner } from '../reader/PaperJobBanner';
import { AppVersion } from './AppVersion';
import { ThemeButton } from './ThemeButton';
import { authorizeExtension, defaultBridgeStatus, listClips, loadBridgeStatus, type BridgeStatus } from '../data/library';
import { useQuery } from '@tanstack/react-query';
import { toast, errorText } from './toast';
import { useSearchParams } from 'react-router-dom';
import { graphCounts, useGraphController, type GraphController } from '../graph/controller';
import { globalRouting } from '../models/routing';
import { sourceFilters, visibleViewpoints } from '../viewpoints/viewpoints';

const ICONS: Record<string, LucideIcon> = {
  dashboard: LayoutDashboard, reader: BookOpen, workspaces: FolderOpen, viewpoints: Lightbulb, playlists: ListMusic, chronicle: Users,
  graph: Network, audio: Headphones, memory: Brain, poster: Image, settings: Settings,
};

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

const SYNC_LABELS: Record<string, string> = { idle: '就绪', syncing: '同步中...', synced: '已同步', offline: '离线', error: '同步失败' };

export function DesktopPage() {
  const { section, id } = useParams();
  const redirect = sectionRedirect(section);
  if (redirect) return <Navigate to={redirect} replace />;
  return <DesktopFrame section={section!} resourceId={id} />;
}

function DesktopFrame({ section, resourceId }: { section: string; resourceId?: string }) {
  const shell = useDesktopShell();
  const navigate = useNavigate();
  const info = sectionById(section)!;
  const [collapsed, setCollapsed] = useState<GroupId[]>(() => readCollapsed(storage()));
  const [query, setQuery] = useState('');
  const [palette, setPalette] = useState(false);
  const autoOpened = useRef(false);
  // The state of the two sections whose drawer cards describe what is on screen: the graph
  // workbench's query and the viewpoints' source filter.
  const graph = useGraphController(section === 'graph');
  const [viewpointFilter, setViewpointFilter] = useState('ALL');
  const sectionState: SectionState = { graph, viewpointFilter, setViewpointFilter };

  useEffect(() => {
    if (autoOpened.current) return;
    autoOpened.current = true;
    if (sectionsOff()) return;
    if (section === 'reader' || section === 'graph') shell.setDrawerOpen(true);
  }, [section, shell]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'k') {
        e.preventDefault();
        setPalette((p) => !p);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const toggleGroup = (g: GroupId) => {
    const next = collapsed.includes(g) ? collapsed.filter((x) => x !== g) : [...collapsed, g];
    setCollapsed(next);
    try {
      storage()?.setItem(COLLAPSED_KEY, JSON.stringify(next));
    } catch {
      // layout only
    }
  };
  const submitSearch = (e: FormEvent) => {
    e.preventDefault();
    const q = query.trim();
    if (!q) return;
    navigate(`/desktop/viewpoints?q=${encodeURIComponent(q)}`);
    setQuery('');
  };

  const rail = shell.leftRailOpen ? 220 : 64;
  const drawer = shell.drawerOpen ? 300 : 40;
  const syncLabel = shell.airGapped ? '飞行模式' : SYNC_LABELS[shell.syncStatus] ?? '就绪';

  return (
    <div
      className="desktop-page grid h-screen min-h-0 overflow-hidden"
      data-testid="desktop-page"
      data-section={section}
      style={{ ['--desktop-shell-columns' as string]: `${rail}px minmax(0,1fr) ${drawer}px`, gridTemplateColumns: 'var(--desktop-shell-columns)' }}
    >
      <aside className="flex min-h-0 flex-col border-r" data-testid="sidebar">
        <div className="flex items-center gap-2 p-3">
          <span className="rounded bg-[hsl(var(--primary))] px-1.5 text-xs font-bold text-[hsl(var(--primary-foreground))]">kv48</span>
          {shell.leftRailOpen && <span className="font-semibold">Zeltoria</span>}
          <button
            className="ml-auto rounded p-1"
            title={shell.leftRailOpen ? '收起侧边栏' : '展开侧边栏'}
            onClick={() => shell.setLeftRailOpen(!shell.leftRailOpen)}
          >
            {shell.leftRailOpen ? <ChevronLeft size={16} /> : <ChevronRight size={16} />}
          </button>
        </div>
        <nav className="min-h-0 flex-1 overflow-y-auto px-2">
          {GROUPS.map((g) => {
            const items = SECTIONS.filter((s) => s.group === g.id);
            const activeGroup = items.some((s) => s.id === section);
            return (
              <div key={g.id} className="mb-2">
                <button
                  className={`w-full px-2 py-1 text-left text-xs ${activeGroup ? 'text-[hsl(var(--primary))]' : 'text-[hsl(var(--muted-foreground))]'}`}
                  onClick={() => toggleGroup(g.id)}
                  data-testid={`sidebar-group-${g.id}`}
                >
                  {shell.leftRailOpen ? g.label : g.label.slice(0, 1)}
                </button>
                {!collapsed.includes(g.id) &&
                  items.map((s) => {
                    const Icon = ICONS[s.id];
                    const active = s.id === section;
                    return (
                      <button
                        key={s.id}
                        data-testid={`nav-${s.id}`}
                        aria-current={active ? 'page' : undefined}
                        title={shell.leftRailOpen ? undefined : s.label}
                        onClick={() => navigate(`/desktop/${s.id}`)}
                        className={`flex w-full items-start gap-2 rounded-lg px-2 py-1.5 text-left text-sm ${active ? 'bg-[hsl(var(--primary)/0.15)] text-[hsl(var(--primary))]' : ''}`}
                      >
                        <Icon size={16} className="mt-0.5 shrink-0" />
                        {shell.leftRailOpen && (
                          <span className="min-w-0 flex-1">
                            <span className="flex justify-between">
                              <span>{s.label}</span>
                              {active && <span className="text-xs opacity-70">{s.short}</span>}
                            </span>
                            {active && <span className="block truncate text-xs opacity-70">{s.subtitle}</span>}
                          </span>
                        )}
                      </button>
                    );
                  })}
              </div>
            );
          })}
        </nav>
        <div className="border-t p-3 text-xs">
          {shell.leftRailOpen ? (
            <>
              <div className="opacity-60">账号</div>
              <div>Local Operator</div>
            </>
          ) : (
            <span title="Local Operator" className="inline-flex h-6 w-6 items-center justify-center rounded-full border">L</span>
          )}
        </div>
      </aside>

      <div className="flex min-h-0 min-w-0 flex-col">
        <header className="border-b px-5 py-3" data-testid="top-bar">
          <div className="flex items-center gap-3">
            <div>
              <div className="text-xs opacity-60">Workspace</div>
              <div className="font-semibold" data-testid="section-label">{info.label}</div>
            </div>
            <div className="ml-auto flex items-center gap-2 text-xs">
              <span className="flex items-center gap-1 rounded-full border px-2 py-0.5">
                {shell.airGapped ? <Plane size={12} /> : <Cloud size={12} />}
                {shell.airGapped ? 'Air-Gapped' : 'Cloud Lane'}
              </span>
              {shell.airGapped && <span className="rounded-full border px-2 py-0.5">远程请求已阻断</span>}
              <span className="rounded-full border px-2 py-0.5" data-testid="sync-chip">
                {syncLabel}
                {shell.syncQueueDepth > 0 && ` ${shell.syncQueueDepth} 待推送`}
              </span>
              <UpdateChip />
              <ThemeButton />
              <span className="rounded-full border px-2 py-0.5 font-mono">/desktop/{section}</span>
            </div>
          </div>
          <form onSubmit={submitSearch} className="mt-2">
            <input
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              placeholder="搜索本地观点、批注、论文、图书..."
              title={SEARCH_NOT_BUILT}
              data-testid="top-search"
              className="w-full rounded-lg border bg-transparent px-3 py-1.5 text-sm"
            />
          </form>
        </header>
        <main key={section} className="section-enter min-h-0 flex-1 overflow-y-auto p-5" data-testid="section-content">
          <SectionBody section={section} resourceId={resourceId} state={sectionState} />
        </main>
        <footer className="flex items-center gap-3 border-t px-5 py-1.5 text-xs" data-testid="status-bar">
          <AudioStatus />
          <button className="rounded border px-2" onClick={() => navigate('/desktop/audio')}>队列</button>
          <span className="ml-auto flex items-center gap-3">
            {shell.aiProviders.local.detected === true && <span className="rounded border px-1">Local</span>}
            <AudioCounts />
            <span title="同步队列">{shell.syncQueueDepth}</span>
            <ClipCount section={section} />
            <AppVersion />
          </span>
        </footer>
      </div>

      <aside className="hidden min-h-0 flex-col border-l xl:flex" data-testid="drawer">
        <button className="m-2 self-start rounded p-1" title={shell.drawerOpen ? '收起面板' : '展开面板'} onClick={() => shell.setDrawerOpen(!shell.drawerOpen)}>
          {shell.drawerOpen ? <PanelRightClose size={16} /> : <PanelRightOpen size={16} />}
        </button>
        {shell.drawerOpen && (
          <div className="min-h-0 overflow-y-auto px-3 pb-3">
            <div className="rounded-xl border p-3">
              <div className="text-xs opacity-60">侧边抽屉</div>
              <div className="font-semibold">{info.drawerTitle}</div>
              <div className="text-xs opacity-80">{info.drawerDescription}</div>
            </div>
            {!sectionsOff() && <DrawerCards section={section} resourceId={resourceId} state={sectionState} />}
          </div>
        )}
      </aside>

      {palette && <CommandPalette onClose={() => setPalette(false)} />}
      <PaperJobBanner />
      {!sectionsOff() && <ReminderWidget dbPath={shell.library.dbPath} />}
    </div>
  );
}

// The extension id to authorise comes from the address; no default id is built in.
function AuthorizeButton({ onDone }: { onDone: () => void }) {
  const [params] = useSearchParams();
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    try {
      const auth = await authorizeExtension(params.get('extensionId')?.trim() ?? '');
      onDone();
      toast('Extension 已授权', { description: auth.extensionId });
    } catch (e) {
      toast.error('无法授权 extension', { description: errorText(e, '未知错误') });
    } finally {
      setBusy(false);
    }
  };
  return (
    <button className="mt-1 rounded border px-2 text-xs" disabled={busy} onClick={() => void run()}>
      {busy ? '授权中…' : '授权'}
    </button>
  );
}

interface SectionState {
  graph: GraphController;
  viewpointFilter: string;
  setViewpointFilter(f: string): void;
}

function DrawerCards({ section, resourceId, state }: { section: string; resourceId?: string; state: SectionState }) {
  const s = useDesktopShell();
  const [params] = useSearchParams();
  const [bridge, setBridge] = useState<BridgeStatus>(defaultBridgeStatus);
  const [reload, setReload] = useState(0);
  useEffect(() => {
    if (section !== 'dashboard') return;
    let live = true;
    loadBridgeStatus(s.library)
      .then((b) => live && setBridge(b))
      .catch(() => live && setBridge(defaultBridgeStatus()));
    return () => {
      live = false;
    };
  }, [section, s.library, reload]);
  // The reader's card counts the 12 latest clips (those its block research draws on), the
  // playlists' the 4 its source shelf offers; a failed list counts none.
  const clipLimit = section === 'reader' ? 12 : section === 'playlists' ? 4 : 0;
  const clips = useQuery({
    queryKey: ['drawer-clips', clipLimit, s.library.dbPath],
    queryFn: () => listClips(s.library, clipLimit).catch(() => []),
    enabled: clipLimit > 0,
  });
  const clipCount = clips.data?.length ?? 0;
  const local = s.aiProviders.local as Record<string, unknown>;
  const localLabel = String(local.providerLabel || local.provider || '本地模型');
  let cards: Array<[string, string]> = [];
  if (section === 'dashboard')
    cards = [
      ['最近观点', `桌面端当前有 ${s.localViewpoints.length} 条本地观点。`],
      ['批注队列', `桌面端当前有 ${s.localAnnotations.length} 条本地批注。`],
      ['本地图书', `桌面端当前已导入 ${s.localBooks.length} 本图书。`],
      ['扩展桥', `${bridge.clipQueueDepth} 条剪藏待处理 / ${bridge.authorizedExtensions.length} 个扩展已授权。`],
      ['本地论文', `桌面端当前已导入 ${s.localPapers.length} 条本地论文。`],
    ];
  else if (section === 'reader')
    cards = [
      ['当前阅读', resourceId ? `当前资源：${resourceId}` : '从阅读中心选择一篇文章或论文。'],
      ['批注队列', `桌面端共有 ${s.localAnnotations.length} 条本地批注可供检索和同步。`],
      ['本地模型', local.enabled === true && local.detected === true ? `${localLabel} 已就绪，可直接流式回答。` : '尚未检测到本地模型，可在设置中配置 Ollama 或 LM Studio。'],
      ['剪藏片段', `当前有 ${clipCount} 条最近剪藏，可注入块级研究与批注。`],
    ];
  else if (section === 'memory') {
    const due = s.localFlashcards.filter((c) => c.daysUntilReview <= 0).length;
    cards = [
      ['本地闪卡', `当前共有 ${s.localFlashcards.length} 张卡片，${due} 张待复习。`],
      ['观点来源', `${s.localViewpoints.length} 条本地观点已纳入记忆引擎。`],
      ['批注来源', `${s.localAnnotations.length} 条本地批注已纳入记忆引擎。`],
      ['导入来源', `${s.localPapers.length} 篇论文与 ${s.localBooks.length} 本图书可直接生成闪卡。`],
    ];
  } else if (section === 'settings') {
    const on = (p: Record<string, unknown>) => (p.enabled ? '已启用' : '未启用');
    cards = [
      ['隐私优先', s.airGapped ? '桌面端当前运行在飞行模式。' : '云端通道已开启，可管理导出、云端清理与模型路由。'],
      ['模型配置', `OpenAI ${on(s.aiProviders.openai)} / Anthropic ${on(s.aiProviders.anthropic)} / Local ${s.aiProviders.local.detected ? '已就绪' : '未检测到'}`],
    ];
  } else if (section === 'poster')
    cards = [
      ['海报候选', `当前有 ${s.localViewpoints.length} 条本地观点可直接生成海报。`],
      ['观点来源', '海报工坊优先消费本地观点的 provenance 与来源信息。'],
      ['导入联动', '由导入论文与图书沉淀出来的本地观点，也可直接进入海报工坊。'],
    ];
  else if (section === 'audio')
    cards = [
      ['研究朗读', '把阅读块、本地回答草稿加入Echovale队列，统一管理播放与缓存。'],
      ['本地回答', '图谱工作台生成的回答草稿也可以直接进入音频队列。'],
      ['阅读联动', '阅读块与研究摘要加入队列后，可在音频工作面继续播放和整理。'],
    ];
  else if (section === 'chronicle')
    cards = [
      ['研究笔记', `人物编年相关的本地观点共有 ${s.localViewpoints.filter((v) => v.sourceType === 'PERSON_RESEARCH').length} 条。`],
      ['时间线', resourceId ? `当前人物：${resourceId}` : '打开一个人物进入时间线与档案视图。'],
      ['作品与观点', '代表作品与公开观点会汇入研究笔记。'],
    ];
  else if (section === 'viewpoints') {
    const filters = sourceFilters(s.localViewpoints);
    const filter = filters.includes(state.viewpointFilter) ? state.viewpointFilter : 'ALL';
    const visible = visibleViewpoints(s.localViewpoints, filter, params.get('viewpoint')).length;
    cards = [
      ['当前结果', `${visible} 条可见 / 共 ${s.localViewpoints.length} 条观点。`],
      ['来源类型', filters.length > 1 ? filters.slice(1).join(' / ') : '当前还没有来源类型。'],
      ['同步状态', `同步队列中还有 ${s.syncQueueDepth} 条记录待处理。`],
    ];
  } else if (section === 'graph') {
    const c = graphCounts(state.graph.result);
    cards = [
      ['本地 RAG', c.hits > 0 ? `共命中 ${c.hits} 条，本次引用 ${c.cited} 条。` : '当前查询还没有命中结果。'],
      ['上下文包', c.hasPack ? '已根据本地观点、批注和剪藏生成上下文包。' : '当前还没有上下文包。'],
      ['模型路由', globalRouting(s).label],
    ];
  } else if (section === 'playlists')
    cards = [
      ['当前书单', resourceId ? `正在编辑书单 ${resourceId}。` : '创建或打开一份书单开始策展。'],
      ['本地素材', `可用于策展的素材：${s.localViewpoints.length} 条观点 + ${clipCount} 条剪藏。`],
      ['云端边界', s.airGapped ? '飞行模式下不可把本地观点加入远端书单。' : '当前可把本地观点提升为远端书单项。'],
    ];
  return (
    <div className="mt-3 flex flex-col gap-2">
      {cards.map(([label, value], i) => (
        <div key={label} className={`rounded-lg border p-2 text-xs ${i === 0 ? 'border-[hsl(var(--primary))]' : ''}`} data-drawer-card={label}>
          <div className="font-medium">{label}</div>
          <div className="opacity-80">{value}</div>
          {section === 'dashboard' && label === '扩展桥' && <AuthorizeButton onDone={() => setReload((n) => n + 1)} />}
        </div>
      ))}
      {section === 'settings' && <UpdatePanel />}
    </div>
  );
}

export const SEARCH_NOT_BUILT = '搜索还没有做好：这一版还不能按关键词检索本地观点、批注、论文和图书。';

function SectionBody({ section, resourceId, state }: { section: string; resourceId?: string; state: SectionState }) {
  const [params] = useSearchParams();
  if (section === 'dashboard') return <Dashboard />;
  if (section === 'reader') return <ReaderSection id={resourceId} />;
  const info = sectionById(section)!;
  const q = section === 'viewpoints' ? params.get('q')?.trim() : undefined;
  return (
    <div className="flex flex-col gap-3">
      {q && (
        <div className="rounded-xl border border-[hsl(var(--destructive)/0.6)] p-4 text-sm" role="status" data-testid="search-not-built">
          <div className="font-medium">{SEARCH_NOT_BUILT}</div>
          <div className="mt-1 opacity-70">查询：{q}</div>
        </div>
      )}
      {section === 'viewpoints' ? (
        <ViewpointsSection filter={state.viewpointFilter} setFilter={state.setViewpointFilter} />
      ) : section === 'memory' ? (
        <MemorySection />
      ) : section === 'chronicle' ? (
        <ChronicleSection personId={resourceId} />
      ) : section === 'graph' ? (
        <GraphSection ctl={state.graph} />
      ) : section === 'settings' ? (
        <SettingsSection />
      ) : section === 'workspaces' ? (
        <WorkspaceSection />
      ) : section === 'audio' ? (
        <AudioSection />
      ) : section === 'poster' ? (
        <PosterSection viewpointId={resourceId} />
      ) : section === 'playlists' ? (
        <PlaylistsSection playlistId={resourceId} />
      ) : (
        <div className="rounded-xl border p-6" data-testid={`section-${section}`}>
          <h2 className="text-lg font-semibold">{info.label}</h2>
          <p className="text-sm opacity-70">{info.subtitle}</p>
        </div>
      )}
    </div>
  );
}

function CommandPalette({ onClose }: { onClose: () => void }) {
  const navigate = useNavigate();
  const [q, setQ] = useState('');
  const groups = PALETTE.map((g) => ({ heading: g.heading, items: g.ids.map((id) => sectionById(id)!).filter((s) => fuzzyMatch(s.label, q)) })).filter(
    (g) => g.items.length > 0,
  );
  const first = groups[0]?.items[0];
  const go = (id: string) => {
    navigate(`/desktop/${id}`);
    onClose();
  };
  return (
    <div className="fixed inset-0 z-50 flex items-start justify-center bg-black/40 pt-24" onClick={onClose}>
      <div role="dialog" aria-label="命令面板" data-testid="command-palette" className="w-[480px] rounded-xl border bg-[hsl(var(--popover))] p-2" onClick={(e) => e.stopPropagation()}>
        <input
          autoFocus
          value={q}
          onChange={(e) => setQ(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') onClose();
            if (e.key === 'Enter' && first) go(first.id);
          }}
          placeholder="搜索页面..."
          className="w-full rounded-lg border bg-transparent px-3 py-2 text-sm"
        />
        <div className="mt-2 max-h-80 overflow-y-auto">
          {groups.length === 0 && <div className="p-3 text-sm opacity-60">无结果</div>}
          {groups.map((g) => (
            <div key={g.heading}>
              <div className="px-2 pt-2 text-xs opacity-60">{g.heading}</div>
              {g.items.map((s) => (
                <button key={s.id} className="block w-full rounded px-3 py-1.5 text-left text-sm" onClick={() => go(s.id)}>
                  {s.label}
                </button>
              ))}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}

// The listening queue in the status bar: the current track (with play/pause), else what waits.
function AudioStatus() {
  const player = useAudio();
  const pending = player.queue.filter((t) => t.status === 'queued' || t.status === 'generating').length;
  if (player.currentTrack)
    return (
      <span className="flex items-center gap-2" data-testid="status-audio">
        <span className="max-w-64 truncate">{player.currentTrack.title}</span>
        <button className="rounded border px-2" onClick={() => (player.isPlaying ? player.pause() : player.play())}>{player.isPlaying ? '暂停' : '播放'}</button>
      </span>
    );
  return <span data-testid="status-audio">{pending > 0 ? `${pending} 条朗读等待处理` : 'Echovale · 桌面队列'}</span>;
}
/** The extension bridge's waiting clips, read again on each section and when the window regains focus. */
function ClipCount({ section }: { section: string }) {
  const s = useDesktopShell();
  const [depth, setDepth] = useState<number | null>(null);
  const [focus, setFocus] = useState(0);
  useEffect(() => {
    const on = () => setFocus((n) => n + 1);
    window.addEventListener('focus', on);
    return () => window.removeEventListener('focus', on);
  }, []);
  useEffect(() => {
    let live = true;
    loadBridgeStatus(s.library)
      .then((b) => live && setDepth(b.clipQueueDepth))
      .catch(() => live && setDepth(null));
    return () => {
      live = false;
    };
  }, [section, s.library, focus]);
  if (depth === null) return null;
  return <span title="扩展剪藏队列" data-testid="status-clips">{`Clips ${depth}`}</span>;
}

function AudioCounts() {
  const { queue } = useAudio();
  const ready = queue.filter((t) => t.status === 'ready').length;
  const pending = queue.filter((t) => t.status === 'queued' || t.status === 'generating').length;
  const failed = queue.filter((t) => t.status === 'failed').length;
  return (
    <>
      <span title="就绪音频">{ready}</span>
      {pending > 0 && <span>{pending} pending</span>}
      {failed > 0 && <span>{failed} failed</span>}
    </>
  );
}
