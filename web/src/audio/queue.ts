// The research-listening queue's records and rules: the track, its estimates, the builders the
// sections use, the stored form, and the pure queue operations the player applies.
import type { Annotation, Flashcard, Viewpoint } from '../data/records';
import { recordRoute } from '../frame/recordRoutes';

export type TrackStatus = 'queued' | 'generating' | 'ready' | 'failed';
export interface AudioTrack {
  id: string;
  title: string;
  author: string;
  duration: number;
  size: string;
  status: TrackStatus;
  progress: number;
  failureReason: string | null;
  sourceType: string | null;
  sourceId: string | null;
  sourceLabel: string | null;
  sourceRoute: string | null;
  transcript: string;
  generatedAt: string | null;
  generatedBy: string | null;
  audioBytes: number | null;
  audioDataUrl: string | null;
  audioMimeType: string | null;
  audioFilePath: string | null;
}

export const AUDIO_QUEUE_KEY = 'kv48-desktop-audio-queue';

/** Seconds a text takes to read: 3 s per 8 characters, between one and thirty minutes. */
export function estimateDuration(text: string): number {
  const t = text.trim();
  if (!t) return 60;
  return Math.min(1800, Math.max(60, 3 * Math.ceil([...t].length / 8)));
}
export const estimateSize = (duration: number) => `${Math.max(0.4, duration / 90).toFixed(1)} MB`;
export function shorten(text: string, n = 42): string {
  const t = text.replace(/\s+/g, ' ').trim();
  const chars = [...t];
  return chars.length > n ? chars.slice(0, n - 1).join('') + '…' : t;
}

function newId(): string {
  try {
    if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  } catch {
    // fall through
  }
  const rand = Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  return `audio-${Date.now()}-${rand}`;
}

export interface TrackInput {
  title: string;
  author?: string;
  content: string;
  status?: TrackStatus;
  sourceType?: string | null;
  sourceId?: string | null;
  sourceLabel?: string | null;
  sourceRoute?: string | null;
}
export function makeTrack(i: TrackInput): AudioTrack {
  const status = i.status ?? 'queued';
  const duration = estimateDuration(i.content);
  return {
    id: newId(),
    title: i.title.trim() || '未命名音频',
    author: (i.author ?? '').trim() || 'Zeltoria',
    duration,
    size: status === 'ready' ? estimateSize(duration) : '--',
    status,
    progress: status === 'generating' ? 14 : status === 'ready' ? 100 : 0,
    failureReason: null,
    sourceType: i.sourceType ?? null,
    sourceId: i.sourceId ?? null,
    sourceLabel: i.sourceLabel ?? null,
    sourceRoute: i.sourceRoute ?? null,
    transcript: i.content.trim(),
    generatedAt: new Date().toISOString(),
    generatedBy: null,
    audioBytes: null,
    audioDataUrl: null,
    audioMimeType: null,
    audioFilePath: null,
  };
}

export function flashcardTrack(card: Flashcard, annotations: Annotation[] = []): AudioTrack {
  const sourceType = card.sourceType || 'MEMORY_FLASHCARD';
  const sourceId = card.sourceId || card.id;
  return makeTrack({
    title: '今日复习 · ' + shorten(card.front, 28),
    author: 'Zeltoria Memory',
    content: `${card.front}\n\n${card.back}`,
    sourceType,
    sourceId,
    sourceLabel: card.source,
    sourceRoute: recordRoute({ id: card.id, sourceType: card.sourceType, sourceId: card.sourceId }, annotations),
  });
}

export function viewpointTrack(v: Viewpoint, annotations: Annotation[] = []): AudioTrack {
  const manual = !v.sourceType || v.sourceType === 'MANUAL';
  return makeTrack({
    title: '最新观点 · ' + shorten(v.content, 28),
    author: 'Zeltoria Viewpoint',
    content: v.content,
    sourceType: manual ? 'MANUAL' : v.sourceType,
    sourceId: manual ? `viewpoint:${v.id}` : v.sourceId || v.id,
    sourceLabel: v.sourceType || '本地观点',
    sourceRoute: recordRoute({ id: v.id, kind: 'VIEWPOINT', sourceType: v.sourceType, sourceId: v.sourceId }, annotations) ?? '/desktop/viewpoints',
  });
}

export const trackKey = (t: Pick<AudioTrack, 'sourceType' | 'sourceId' | 'id' | 'title'>) => `${t.sourceType || 'UNKNOWN'}:${t.sourceId || t.id}:${t.title}`;
/** The candidates whose key is neither in the queue nor taken by an earlier candidate. */
export function dedupeAgainstQueue(queue: AudioTrack[], candidates: AudioTrack[]): AudioTrack[] {
  const seen = new Set(queue.map(trackKey));
  const out: AudioTrack[] = [];
  for (const c of candidates) {
    const k = trackKey(c);
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(c);
  }
  return out;
}

// ---- stored form -----------------------------------------------------------------------------

const str = (v: unknown) => (typeof v === 'string' ? v : null);
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const STATUSES: TrackStatus[] = ['queued', 'generating', 'ready', 'failed'];

/** A stored queue: members without a text id and a text title are dropped; anything unreadable is empty. */
export function readStoredQueue(raw: string | null | undefined): AudioTrack[] {
  if (!raw) return [];
  let list: unknown;
  try {
    list = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  const out: AudioTrack[] = [];
  for (const m of list) {
    if (!m || typeof m !== 'object') continue;
    const r = m as Record<string, unknown>;
    if (typeof r.id !== 'string' || typeof r.title !== 'string') continue;
    const transcript = str(r.transcript) ?? '';
    out.push({
      id: r.id,
      title: r.title,
      author: str(r.author) ?? 'Zeltoria',
      duration: num(r.duration) ?? estimateDuration(transcript),
      size: str(r.size) ?? '--',
      status: STATUSES.includes(r.status as TrackStatus) ? (r.status as TrackStatus) : 'queued',
      progress: num(r.progress) ?? 0,
      failureReason: str(r.failureReason),
      sourceType: str(r.sourceType),
      sourceId: str(r.sourceId),
      sourceLabel: str(r.sourceLabel),
      sourceRoute: str(r.sourceRoute),
      transcript,
      generatedAt: str(r.generatedAt),
      generatedBy: str(r.generatedBy),
      audioBytes: num(r.audioBytes),
      audioDataUrl: str(r.audioDataUrl),
      audioMimeType: str(r.audioMimeType),
      audioFilePath: str(r.audioFilePath),
    });
  }
  return out;
}

// ---- queue operations --------------------------------------------------------------------------

export const playable = (q: AudioTrack[]) => q.filter((t) => t.status === 'ready');

/** The progress step of a running request: 14 to start, +22 a step, at most 88 (100 from 88 on). */
export function bumpProgress(p: number | null | undefined): number {
  if (!p || p <= 0) return 14;
  if (p >= 88) return 100;
  return Math.min(88, p + 22);
}

export function retried(t: AudioTrack): AudioTrack {
  return { ...t, status: 'queued', progress: 0, failureReason: null, generatedAt: null, size: t.status === 'ready' ? t.size : '--' };
}
export function startedGenerating(t: AudioTrack): AudioTrack {
  return { ...t, status: 'generating', progress: 14, failureReason: null, size: '--' };
}
export function reorder<T>(list: T[], from: number, to: number): T[] {
  if (from < 0 || from >= list.length || to < 0 || to >= list.length) return list;
  const next = [...list];
  const [m] = next.splice(from, 1);
  next.splice(to, 0, m);
  return next;
}

export interface GeneratorResult {
  ok: boolean;
  size?: string;
  transcript?: string;
  generatedAt?: string;
  providerLabel?: string | null;
  failureReason?: string;
  audioBytes?: number;
  audioDataUrl?: string;
  audioMimeType?: string;
  audioFilePath?: string | null;
}
/** A generator's answer applied to its track. */
export function applyResult(t: AudioTrack, r: GeneratorResult): AudioTrack {
  if (r.ok)
    return {
      ...t,
      status: 'ready',
      progress: 100,
      size: r.size || estimateSize(t.duration),
      failureReason: null,
      transcript: r.transcript || t.transcript,
      generatedAt: r.generatedAt || new Date().toISOString(),
      generatedBy: r.providerLabel || t.generatedBy,
      audioBytes: r.audioBytes ?? t.audioBytes,
      audioDataUrl: r.audioDataUrl ?? t.audioDataUrl,
      audioMimeType: r.audioMimeType ?? t.audioMimeType,
      audioFilePath: r.audioFilePath !== undefined ? r.audioFilePath : t.audioFilePath,
    };
  return {
    ...t,
    status: 'failed',
    progress: 0,
    size: '--',
    failureReason: r.failureReason || '朗读任务生成失败',
    generatedBy: r.providerLabel || t.generatedBy,
    audioBytes: r.audioBytes ?? t.audioBytes,
  };
}

// ---- display forms (the audio section's) --------------------------------------------------------

export const clock = (d: number) => `${Math.floor(d / 60)}:${String(Math.floor(d % 60)).padStart(2, '0')}`;
export function shortPath(p: string): string {
  const chars = [...p];
  return chars.length <= 48 ? p : chars.slice(0, 20).join('') + '…' + chars.slice(-24).join('');
}
export function transcriptSummary(t: string): string {
  const s = t.replace(/\s+/g, ' ').trim();
  if (!s) return '当前音频还没有可展示的正文摘要。';
  const chars = [...s];
  return chars.length > 120 ? chars.slice(0, 120).join('') + '…' : s;
}
export const sourceText = (t: Pick<AudioTrack, 'sourceType' | 'sourceId'>) =>
  t.sourceType && t.sourceId ? `${t.sourceType}/${t.sourceId}` : t.sourceType ?? '';
export const audioCacheFolder = (cachePath: string) => cachePath.replace(/[/\\]+$/, '') + '/audio';
/** The folder of a file path ("\" read as "/"), or the path itself when it names no folder. */
export function folderOf(path: string): string {
  const p = path.replace(/\\/g, '/');
  const i = p.lastIndexOf('/');
  return i > 0 ? p.slice(0, i) : p;
}
/** The first number in a size text ("2.0 MB" gives 2; "--" gives 0). */
export function sizeNumber(size: string): number {
  const m = /\d+(?:\.\d+)?/.exec(size);
  return m ? Number(m[0]) : 0;
}

// ---- workspace tracks ---------------------------------------------------------------------------

export interface WorkspaceAudioRecord {
  id: string;
  workspaceId: string;
  status: string;
  sourceType: string | null;
  sourceId: string | null;
  title: string;
  relativePath: string | null;
  audioRelativePath: string | null;
  error: string | null;
  durationSeconds: number | null;
  text: string;
  updatedAt: string | null;
}
export function readWorkspaceAudio(v: unknown): WorkspaceAudioRecord | null {
  if (!v || typeof v !== 'object') return null;
  const r = v as Record<string, unknown>;
  if (typeof r.id !== 'string') return null;
  return {
    id: r.id,
    workspaceId: str(r.workspaceId) ?? '',
    status: str(r.status) ?? '',
    sourceType: str(r.sourceType),
    sourceId: str(r.sourceId),
    title: str(r.title) ?? '',
    relativePath: str(r.relativePath),
    audioRelativePath: str(r.audioRelativePath),
    error: str(r.error),
    durationSeconds: num(r.durationSeconds),
    text: str(r.text) ?? '',
    updatedAt: str(r.updatedAt),
  };
}
/** A workspace audio track as a player track, given the route its source opened to (or none). */
export function workspaceTrack(w: WorkspaceAudioRecord, route: string | null): AudioTrack {
  const status: TrackStatus = w.status === 'ready' || w.status === 'failed' ? w.status : 'queued';
  return {
    id: `workspace-audio-${w.id}`,
    title: w.title,
    author: 'Workspace Audio',
    duration: Math.max(30, w.durationSeconds || estimateDuration(w.text)),
    size: w.audioRelativePath ? 'workspace' : '--',
    status,
    progress: status === 'ready' ? 100 : 0,
    failureReason: w.error,
    sourceType: w.sourceType,
    sourceId: w.sourceId,
    sourceLabel: w.relativePath || w.audioRelativePath || w.sourceId,
    sourceRoute: route,
    transcript: w.text,
    generatedAt: w.updatedAt,
    generatedBy: 'workspace-audio',
    audioBytes: null,
    audioDataUrl: null,
    audioMimeType: null,
    audioFilePath: null,
  };
}
