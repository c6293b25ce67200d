import { estimateDuration, type AudioTrack as PlayerTrack } from '../audio/queue';

// The workspace section's records (the fields the screen reads) and its pure rules: tabs,
// filters, routes into the reader, the open questions of a dossier, the task recipes, the merge
// snapshot view and the hand-over of a workspace audio track to the player's shape.

type Json = Record<string, unknown>;
const isObj = (v: unknown): v is Json => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);

export interface Workspace {
  id: string;
  name: string;
  rootPath: string;
  isActive: boolean;
  status: string;
  defaultClipSubdir?: string | null;
  defaultAssetSubdir?: string | null;
}
export interface WorkspaceFile {
  id: string;
  workspaceId: string;
  fileKind: string;
  title?: string | null;
  fileName: string;
  relativePath: string;
  sourceUrl?: string | null;
  size: number;
  indexStatus: string;
  conflictStatus?: string | null;
  linkedEntityType?: string | null;
  linkedEntityId?: string | null;
}
export interface InboxItem {
  id: string;
  workspaceId: string;
  workspaceFileId: string;
  kind: string;
  status: string;
  title: string;
  relativePath?: string | null;
  reason?: string | null;
}
export interface Suggestion {
  id: string;
  suggestionKind: string;
  confidence: number;
  title: string;
  detail?: string | null;
}
export interface ReviewItem {
  id: string;
  itemKind: string;
  blockId?: string | null;
  title: string;
  excerpt?: string | null;
}
export interface QaIssue {
  id: string;
  severity: string;
  issueKind: string;
  status: string;
  title: string;
  detail?: string | null;
  relativePath?: string | null;
  fixKind?: string | null;
}
export interface MergeConflict {
  id: string;
  conflictKind: string;
  status: string;
  title: string;
  detail?: string | null;
  snapshot: unknown;
  resolution?: unknown;
}
export interface Dossier {
  id: string;
  workspaceId: string;
  title: string;
  relativePath?: string | null;
  markdown: string;
}
export interface GraphNode {
  id: string;
  workspaceId: string;
  nodeKind: string;
  entityId: string;
  title: string;
  summary?: string | null;
  metadata?: unknown;
}
export interface GraphEdge {
  id: string;
  edgeKind: string;
  status: string;
  sourceNodeId: string;
  targetNodeId: string;
}
export interface AudioTrack {
  id: string;
  workspaceId: string;
  status: string;
  sourceType: string;
  sourceId: string;
  title: string;
  relativePath?: string | null;
  audioRelativePath?: string | null;
  error?: string | null;
  durationSeconds?: number | null;
  text?: string | null;
  updatedAt?: string | null;
}
export interface ResearchTask {
  id: string;
  workspaceId: string;
  status: string;
  taskKind: string;
  title: string;
  detail?: string | null;
  workspaceFileId?: string | null;
}
export interface AutomationRule {
  id: string;
  name: string;
  enabled: boolean;
  triggerKind: string;
  actions: unknown;
  lastRunAt?: string | null;
}
export interface ActivityEntry {
  id: string;
  actor: string;
  eventKind: string;
  createdAt: string;
  summary: string;
  entityType?: string | null;
  entityId?: string | null;
}

export const TABS = [
  ['workspace', '工作区'],
  ['files', '文件'],
  ['inbox', 'Inbox'],
  ['reader', 'Reader'],
  ['organize', '整理'],
  ['review', '复习'],
  ['dossier', 'Dossier'],
  ['qa', 'QA'],
  ['graph', '图谱'],
  ['audio', '音频'],
  ['tasks', '任务'],
  ['merge', '合并'],
  ['automation', '自动化'],
  ['activity', '日志'],
] as const;
const VIEWS = new Set<string>(TABS.map(([id]) => id).filter((id) => id !== 'files'));
/** The view a `tab` parameter shows: its own, or the file list for "files" and anything unknown. */
export const viewOf = (tab: string | null): string => (tab === null ? 'workspace' : VIEWS.has(tab) ? tab : 'files');

export const KIND_FILTERS = [
  ['all', '全部'],
  ['markdown', 'Markdown'],
  ['pdf', 'PDF'],
  ['ebook', '电子书'],
  ['image', '图片'],
  ['conflict', '冲突'],
  ['unknown', '其他'],
] as const;
export const INBOX_FILTERS = ['all', 'new', 'triaged', 'archived', 'ignored'] as const;
export const QA_FILTERS = ['all', 'open', 'fixed', 'resolved', 'ignored'] as const;
export const TASK_COLUMNS = ['todo', 'doing', 'blocked', 'done', 'archived'] as const;

/** The kind sent with the file-list command: none for "all" and "conflict". */
export const listedKind = (filter: string) => (filter === 'all' || filter === 'conflict' ? undefined : filter);

export function filterFiles(files: WorkspaceFile[], kind: string, query: string): WorkspaceFile[] {
  let out = kind === 'conflict' ? files.filter((f) => !!f.conflictStatus) : kind === 'all' ? files : files.filter((f) => f.fileKind === kind);
  const q = query.trim().toLowerCase();
  if (q) out = out.filter((f) => [f.relativePath, f.title ?? '', f.sourceUrl ?? '', f.fileKind].join(' ').toLowerCase().includes(q));
  return out;
}
const READABLE = new Set(['markdown', 'text', 'pdf', 'ebook']);
export const readableFiles = (files: WorkspaceFile[]) => files.filter((f) => READABLE.has(f.fileKind) && f.indexStatus !== 'deleted');
export const sizeText = (bytes: number) => `${Math.max(1, Math.round((bytes || 0) / 1024))} KB`;

export function readerRouteOf(fileId: string, workspaceId: string, file?: WorkspaceFile): string {
  const id = file && file.linkedEntityType === 'LOCAL_ARTICLE' && file.linkedEntityId ? file.linkedEntityId : fileId;
  return `/desktop/reader/${id}?workspaceId=${encodeURIComponent(workspaceId)}`;
}

/** The name a picked folder gives an unnamed workspace: its last non-empty segment. */
export function nameFromPath(path: string, current: string): string {
  if (current.trim()) return current;
  const parts = path.split(/[/\\]/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? 'Local Workspace';
}

export const STATUS_BADGES: Record<string, string> = { available: '可用', missing: '路径不存在', notWritable: '不可写', conflict: '有冲突' };
export const statusBadge = (ws: Workspace | null) => (ws && STATUS_BADGES[ws.status]) || '未配置';
export const confidenceText = (c: number) => `${Math.round((c || 0) * 100)}%`;

export interface SnapshotFile {
  heading: 'Primary' | 'Candidate';
  rows: Array<[string, string]>;
}
/** The files of a merge snapshot as cards, or null when it should be shown as raw JSON. */
export function snapshotFiles(snapshot: unknown): SnapshotFile[] | null {
  const files = isObj(snapshot) && Array.isArray(snapshot.files) ? snapshot.files.filter(isObj) : [];
  if (files.length === 0) return null;
  const v = (x: unknown) => (x === undefined || x === null || x === '' ? '-' : String(x));
  return files.map((f, i) => ({
    heading: i === 0 ? 'Primary' : 'Candidate',
    rows: [
      ['Path', v(f.relativePath)],
      ['Title', v(f.title)],
      ['Hash', v(f.contentHash)],
      ['ID', v(f.id)],
    ],
  }));
}

export const MERGE_RESOLUTIONS = [
  ['Dry run', { action: 'dry_run_review', dryRun: true, note: 'Preview only' }],
  ['标记已处理', { action: 'mark_resolved', dryRun: false, note: 'Conservatively resolved by user.' }],
  ['忽略', { action: 'ignored', dryRun: false, note: 'Ignored by user.' }],
] as const;

/** The items under a dossier's "## Open Questions" heading, without their list markers. */
export function openQuestions(markdown: string): string[] {
  const out: string[] = [];
  let inSection = false;
  for (const raw of markdown.split('\n')) {
    const line = raw.replace(/\r$/, '').trim();
    if (line.startsWith('## ')) {
      inSection = line.toLowerCase() === '## open questions';
      continue;
    }
    if (!inSection) continue;
    let item = line;
    const box = /^- \[[ xX]\]\s*/.exec(item);
    if (box) item = item.slice(box[0].length);
    else if (/^-\s/.test(item)) item = item.replace(/^-\s+/, '');
    item = item.trim();
    if (item) out.push(item);
  }
  return out;
}

export function fileTask(f: WorkspaceFile): Json {
  return {
    workspaceId: f.workspaceId,
    taskKind: 'read',
    title: `阅读 · ${f.title || f.fileName}`,
    detail: f.relativePath,
    sourceType: 'WORKSPACE_FILE',
    sourceId: f.id,
    fileId: f.id,
  };
}
export function questionTask(d: Dossier, question: string): Json {
  return {
    workspaceId: d.workspaceId,
    taskKind: 'dossier_followup',
    priority: 1,
    title: question,
    detail: `来自 Dossier · ${d.title}`,
    sourceType: 'DOSSIER_OPEN_QUESTION',
    sourceId: d.id,
    dossierId: d.id,
  };
}
const meta = (n: GraphNode, key: string) => (isObj(n.metadata) ? text(n.metadata[key]) : null);
export function nodeTask(n: GraphNode): Json {
  const out: Json = {
    workspaceId: n.workspaceId,
    taskKind: n.nodeKind === 'task' ? 'review' : 'verify',
    title: `跟进图谱节点 · ${n.title}`,
    detail: n.summary || `${n.nodeKind}:${n.entityId}`,
    sourceType: 'GRAPH_NODE',
    sourceId: n.id,
  };
  const fileId = n.nodeKind === 'file' ? n.entityId : meta(n, 'fileId');
  if (fileId) out.fileId = fileId;
  const blockId = meta(n, 'blockId');
  if (blockId) out.blockId = blockId;
  const dossierId = n.nodeKind === 'dossier' ? n.entityId : meta(n, 'dossierId');
  if (dossierId) out.dossierId = dossierId;
  return out;
}
/** The reader route of a graph node, or null when it names no file. */
export function nodeRoute(n: GraphNode): string | null {
  const fileId = n.nodeKind === 'file' ? n.entityId : meta(n, 'fileId');
  if (!fileId) return null;
  const block = meta(n, 'blockId');
  return `/desktop/reader/${fileId}?workspaceId=${encodeURIComponent(n.workspaceId)}${block ? `&block=${block}` : ''}`;
}

export function playerTrack(t: AudioTrack, route: string | null): PlayerTrack {
  const given = typeof t.durationSeconds === 'number' && t.durationSeconds > 0 ? t.durationSeconds : estimateDuration(t.text ?? '');
  return {
    id: `workspace-audio-${t.id}`,
    title: t.title,
    author: 'Workspace Audio',
    duration: Math.max(30, given),
    size: t.audioRelativePath ? 'workspace' : '--',
    status: t.status === 'ready' || t.status === 'failed' ? t.status : 'queued',
    progress: t.status === 'ready' ? 100 : 0,
    failureReason: t.error ?? null,
    sourceType: t.sourceType,
    sourceId: t.sourceId,
    sourceLabel: t.relativePath || t.audioRelativePath || t.sourceId,
    sourceRoute: route,
    transcript: t.text ?? '',
    generatedAt: t.updatedAt ?? null,
    generatedBy: 'workspace-audio',
    audioBytes: null,
    audioDataUrl: null,
    audioMimeType: null,
    audioFilePath: null,
  };
}

export const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
