// Rules of the storage-and-sync panel: the note-export settings, the local checks before a note
// service is asked, the browser's storage estimate and the bridge cards' classification.
import type { BridgeStatus } from '../data/library';
import type { StorageState } from '../frame/shellState';

type Json = Record<string, unknown>;
const isObj = (v: unknown): v is Json => !!v && typeof v === 'object' && !Array.isArray(v);
const bool = (v: unknown, d: boolean) => (typeof v === 'boolean' ? v : d);
const text = (v: unknown, d: string) => (typeof v === 'string' ? v : d);

export const NOTE_TARGETS = [
  ['markdown-files', '导出 Markdown 文件'],
  ['obsidian-vault', '写出 Obsidian Vault'],
  ['joplin', '发送到 Joplin'],
  ['flomo', '发送到 flomo'],
  ['feishu', '发送到飞书'],
  ['notion', '发送到 Notion'],
] as const;
export type NoteTarget = (typeof NOTE_TARGETS)[number][0];
const TARGET_IDS = NOTE_TARGETS.map(([id]) => id) as string[];

export interface NoteExport {
  defaultTargets: NoteTarget[];
  frontmatterMode: 'off' | 'minimal' | 'rich';
  folderNamingMode: 'date-title' | 'title-only';
  obsidianInboxFolder: string;
  joplin: { enabled: boolean; baseUrl: string; token: string; parentId: string; tagPrefix: string };
  flomo: { enabled: boolean; webhookUrl: string };
  feishu: { enabled: boolean; webhookUrl: string };
  notion: { enabled: boolean; token: string; parentPageId: string };
  /** The upload address of the "upload" image mode; packets never choose it. Masked like a token. */
  imageHost: { endpointUrl: string };
}

export function normalizeNoteExport(raw: unknown): NoteExport {
  const r = isObj(raw) ? raw : {};
  const targets: NoteTarget[] = [];
  if (Array.isArray(r.defaultTargets))
    for (const t of r.defaultTargets) if (typeof t === 'string' && TARGET_IDS.includes(t) && !targets.includes(t as NoteTarget)) targets.push(t as NoteTarget);
  const j = isObj(r.joplin) ? r.joplin : {};
  const hook = (v: unknown) => {
    const h = isObj(v) ? v : {};
    return { enabled: bool(h.enabled, false), webhookUrl: text(h.webhookUrl, '') };
  };
  const n = isObj(r.notion) ? r.notion : {};
  const h = isObj(r.imageHost) ? r.imageHost : {};
  const nonBlank = (v: unknown, d: string) => (typeof v === 'string' && v.trim() !== '' ? v.trim() : d);
  return {
    defaultTargets: targets.length > 0 ? targets : ['markdown-files'],
    frontmatterMode: r.frontmatterMode === 'off' || r.frontmatterMode === 'minimal' ? r.frontmatterMode : 'rich',
    folderNamingMode: r.folderNamingMode === 'title-only' ? 'title-only' : 'date-title',
    obsidianInboxFolder: nonBlank(r.obsidianInboxFolder, '01 Inbox'),
    joplin: {
      enabled: bool(j.enabled, false),
      baseUrl: nonBlank(j.baseUrl, 'http://127.0.0.1:41184'),
      token: text(j.token, ''),
      parentId: text(j.parentId, ''),
      tagPrefix: text(j.tagPrefix, 'Zeltoria'),
    },
    flomo: hook(r.flomo),
    feishu: hook(r.feishu),
    notion: { enabled: bool(n.enabled, false), token: text(n.token, ''), parentPageId: text(n.parentPageId, '') },
    imageHost: { endpointUrl: text(h.endpointUrl, '') },
  };
}

/** Turning one default target on or off; removing the last one leaves "markdown-files". */
export function toggleTarget(current: NoteTarget[], target: NoteTarget): NoteTarget[] {
  const next = current.includes(target) ? current.filter((t) => t !== target) : [...current, target];
  return next.length > 0 ? next : ['markdown-files'];
}

export interface TargetCheck {
  ok: boolean;
  reachable: boolean;
  message: string;
  detail?: string;
}
/** The checks made in the page before the core is asked; null when the core should be asked. */
export function localTargetCheck(target: string, ne: NoteExport): TargetCheck | null {
  const fail = (message: string): TargetCheck => ({ ok: false, reachable: false, message });
  if (target === 'joplin') {
    if (!ne.joplin.enabled) return fail('Joplin Clipper 当前未启用。');
    if (!ne.joplin.token.trim()) return fail('Joplin Clipper Token 为空。');
  } else if (target === 'flomo') {
    if (!ne.flomo.enabled) return fail('flomo Incoming Webhook 当前未启用。');
    if (!ne.flomo.webhookUrl.trim()) return fail('flomo Webhook URL 为空。');
  } else if (target === 'feishu') {
    if (!ne.feishu.enabled) return fail('飞书机器人 Webhook 当前未启用。');
    if (!ne.feishu.webhookUrl.trim()) return fail('飞书机器人 Webhook URL 为空。');
  }
  return null;
}

const GIB = 1024 ** 3;
/** The storage record from the browser's estimate, when no core can measure. */
export function estimateStorage(cur: StorageState, quota: number | undefined, now: string): StorageState {
  const used = cur.buckets.reduce((n, b) => n + b.bytes, 0);
  const total = Math.max(quota && quota > 0 ? quota : 512 * GIB, used);
  return { ...cur, usedBytes: used, availableBytes: Math.max(0, total - used), lastScannedAt: now };
}

/** The width of one bucket's bar segment in percent, or null when it is hidden. */
export function segmentWidth(bytes: number, used: number): number | null {
  if (bytes <= 0) return null;
  const pct = (bytes / Math.max(used, 1)) * 100;
  if (pct < 0.5) return null;
  return Math.max(1, pct);
}

export function queueCard(depth: number): { title: string; detail: string } {
  if (depth <= 0) return { title: '队列清空', detail: '当前没有待处理的本地剪藏。' };
  if (depth < 5) return { title: '轻度积压', detail: `${depth} 条剪藏等待处理，当前仍可接受继续写入。` };
  if (depth < 15) return { title: '明显积压', detail: `${depth} 条剪藏仍在本地队列，建议检查 bridge 连通和自动回放。` };
  return { title: '严重积压', detail: `${depth} 条剪藏尚未入库，优先检查桥连通和授权状态。` };
}

const newest = (list: Array<string | null>) => list.filter((x): x is string => !!x).sort().pop() ?? null;
const later = (a: string | null, b: string | null) => (!a ? b : !b ? a : a > b ? a : b);

export function bridgeCards(b: BridgeStatus, fmt: (t: string | null) => string) {
  const contact = newest(b.authorizedExtensions.map((e) => e.lastSeenAt));
  const traffic = later(b.lastRequestAt, contact);
  let bridge: { title: string; detail: string };
  if (b.bridgeState === 'error') bridge = { title: '桥接异常', detail: b.bridgeMessage };
  else if (b.bridgeState === 'browser-fallback') bridge = { title: '预览态', detail: b.bridgeMessage };
  else if (traffic) bridge = { title: '桥接已联通', detail: `最近桥接流量 ${fmt(traffic)}` };
  else if (b.clipQueueDepth > 0) bridge = { title: '桥可能不可达', detail: '本地队列已有积压，但当前还没看到扩展探活或桥接请求。' };
  else if (b.authorizedExtensions.length > 0) bridge = { title: '等待首轮探活', detail: '授权已保存，等待扩展 popup 或 content script 重新连上桌面。' };
  else bridge = { title: '尚未授权', detail: '先在扩展 popup 中确认 extension id，再回到这里授权。' };

  let auth: { title: string; detail: string };
  const mismatch = b.lastUnauthorizedAt && (!contact || b.lastUnauthorizedAt >= contact);
  if (b.authorizedExtensions.length === 0) auth = { title: '未建立授权', detail: '当前还没有桌面侧保存的扩展 token。' };
  else if (mismatch)
    auth = {
      title: '最近授权失配',
      detail: b.lastUnauthorizedExtensionId ? `${b.lastUnauthorizedExtensionId} 最近一次请求被拒绝，建议重新授权。` : '最近检测到未授权请求，建议重新授权扩展 token。',
    };
  else if (contact) auth = { title: '授权正常', detail: `最近 popup 探活 ${fmt(contact)}` };
  else auth = { title: '等待握手', detail: '授权已存在，但扩展还没有完成首轮 ping。' };
  return { bridge, auth, queue: queueCard(b.clipQueueDepth) };
}
