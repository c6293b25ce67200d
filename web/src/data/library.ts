// The library data layer: in the desktop program every operation is its core command, and a
// failure is reported, never replaced by a local write; in a plain browser (no core) the copy
// in local storage is the store.
import * as cmd from '../lib/commands';
import { newId } from '../lib/ids';
import {
  flashcardSource,
  normalizeClip,
  normalizeAnnotation,
  normalizeArticle,
  normalizeBook,
  normalizeCitations,
  normalizeFlashcard,
  normalizeList,
  normalizePaper,
  normalizeViewpoint,
  type Annotation,
  type Article,
  type Book,
  type Clip,
  type Flashcard,
  type Paper,
  type Viewpoint,
} from './records';

export type { Clip } from './records';

export interface StorageRef {
  dbPath?: string;
}

const nowText = () => new Date().toISOString();

function storage(): Storage | undefined {
  try {
    return typeof window === 'undefined' ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}

export function libraryKey(kind: 'viewpoints' | 'annotations' | 'papers' | 'books' | 'flashcards', s: StorageRef): string {
  const base = `kv48-desktop-local-${kind}`;
  return s.dbPath ? `${base}:${s.dbPath}` : base;
}

function readList(key: string): unknown[] {
  try {
    const raw = storage()?.getItem(key);
    const v = raw ? JSON.parse(raw) : [];
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}
function writeList(key: string, list: unknown[]) {
  try {
    storage()?.setItem(key, JSON.stringify(list));
  } catch {
    // The browser copy is a safety net; a full or blocked storage loses only that copy.
  }
}

const newestFirst = <T extends { updatedAt?: string; createdAt: string }>(list: T[], by: 'updatedAt' | 'createdAt' = 'createdAt') =>
  [...list].sort((a, b) => String(b[by] ?? b.createdAt).localeCompare(String(a[by] ?? a.createdAt)));

/** The error a core rejection becomes: the core's own text as the message. */
export class CoreError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CoreError';
  }
}
function coreError(e: unknown): Error {
  if (e instanceof Error) return e;
  return new CoreError(typeof e === 'string' && e ? e : '桌面端命令失败');
}
const unreadable = () => new CoreError('桌面端返回的记录无法读取');

/**
 * With a desktop core the command alone answers: its failure is the caller's failure, and
 * nothing is written to browser storage. Without one (the page in a plain browser) the browser
 * copy is the only store.
 */
async function withCore<T>(desktop: () => Promise<T>, fallback: () => T | Promise<T>): Promise<T> {
  if (!cmd.hasNativeDesktopBridge()) return fallback();
  try {
    return await desktop();
  } catch (e) {
    throw coreError(e);
  }
}
function one<T>(record: T | null): T {
  if (!record) throw unreadable();
  return record;
}

// ---- viewpoints
export const listViewpoints = (s: StorageRef): Promise<Viewpoint[]> =>
  withCore(
    async () => normalizeList(await cmd.listNativeViewpoints(s.dbPath), normalizeViewpoint),
    () => newestFirst(normalizeList(readList(libraryKey('viewpoints', s)), normalizeViewpoint), 'updatedAt'),
  );
export interface ViewpointInput {
  content: string;
  isPrivate: boolean;
  sourceType?: string | null;
  sourceId?: string | null;
  citations?: unknown[];
}
export const createViewpoint = (s: StorageRef, input: ViewpointInput): Promise<Viewpoint> =>
  withCore(
    async () => {
      return one(normalizeViewpoint(await cmd.createNativeViewpoint(input, s.dbPath)));
    },
    () => {
      const id = newId();
      const now = nowText();
      const record: Viewpoint = {
        id,
        content: input.content,
        isPrivate: input.isPrivate,
        sourceType: input.sourceType ?? null,
        sourceId: input.sourceId ?? null,
        citations: normalizeCitations(input.citations),
        createdAt: now,
        updatedAt: now,
        syncStatus: 'PENDING_PUSH',
        versionHash: 'vp-' + newId(),
      };
      const key = libraryKey('viewpoints', s);
      writeList(key, [record, ...readList(key)]);
      return record;
    },
  );
export const replaceViewpoints = (s: StorageRef, records: Viewpoint[]) =>
  withCore(
    async () => void (await cmd.replaceNativeViewpoints(records, s.dbPath)),
    () => writeList(libraryKey('viewpoints', s), records),
  );

// ---- annotations
export const listAnnotations = (s: StorageRef): Promise<Annotation[]> =>
  withCore(
    async () => normalizeList(await cmd.listNativeAnnotations(s.dbPath), normalizeAnnotation),
    () => newestFirst(normalizeList(readList(libraryKey('annotations', s)), normalizeAnnotation)),
  );
export const createAnnotation = (s: StorageRef, a: cmd.NativeAnnotationInput): Promise<Annotation> =>
  withCore(
    async () => {
      return one(normalizeAnnotation(await cmd.createNativeAnnotation(a, s.dbPath)));
    },
    () => {
      const now = nowText();
      const isPaid = a.isPaid ?? false;
      const record = normalizeAnnotation({
        ...a,
        id: newId(),
        type: a.type ?? 'highlight',
        isPaid,
        price: a.price ?? 0,
        isUnlocked: !isPaid,
        author: '我',
        highlightColor: a.highlightColor ?? null,
        createdAt: now,
        updatedAt: now,
        syncStatus: 'PENDING_PUSH',
        versionHash: 'ann-' + newId(),
      })!;
      const key = libraryKey('annotations', s);
      writeList(key, [record, ...readList(key)]);
      return record;
    },
  );
export const replaceAnnotations = (s: StorageRef, records: Annotation[]) =>
  withCore(
    async () => void (await cmd.replaceNativeAnnotations(records, s.dbPath)),
    () => writeList(libraryKey('annotations', s), records),
  );

// ---- papers, books, articles
export const listPapers = (s: StorageRef, limit = 8): Promise<Paper[]> =>
  withCore(
    async () => normalizeList(await cmd.listNativeLocalPapers(s.dbPath, limit), normalizePaper),
    () => newestFirst(normalizeList(readList(libraryKey('papers', s)), normalizePaper)).slice(0, limit),
  );
export const listBooks = (s: StorageRef, limit = 8): Promise<Book[]> =>
  withCore(
    async () => normalizeList(await cmd.listNativeLocalBooks(s.dbPath, limit), normalizeBook),
    () => newestFirst(normalizeList(readList(libraryKey('books', s)), normalizeBook)).slice(0, limit),
  );
// The browser keeps no copy of articles.
export const listArticles = (s: StorageRef, limit = 8): Promise<Article[]> =>
  withCore(async () => normalizeList(await cmd.listNativeLocalArticles(s.dbPath, limit), normalizeArticle), () => []);
export const replacePapers = (s: StorageRef, records: Paper[]) =>
  withCore(async () => void (await cmd.replaceNativeLocalPapers(records, s.dbPath)), () => writeList(libraryKey('papers', s), records));
export const replaceBooks = (s: StorageRef, records: Book[]) =>
  withCore(async () => void (await cmd.replaceNativeLocalBooks(records, s.dbPath)), () => writeList(libraryKey('books', s), records));
export const replaceArticles = (s: StorageRef, records: Article[]) =>
  withCore(async () => void (await cmd.replaceNativeLocalArticles(records, s.dbPath)), () => undefined);

// ---- flashcards
export const listFlashcards = (s: StorageRef, limit = 18): Promise<Flashcard[]> =>
  withCore(
    async () => normalizeList(await cmd.listNativeFlashcards(s.dbPath, limit), normalizeFlashcard),
    () => newestFirst(normalizeList(readList(libraryKey('flashcards', s)), normalizeFlashcard)).slice(0, limit),
  );
export const createFlashcard = (s: StorageRef, f: cmd.NativeFlashcardInput): Promise<Flashcard> =>
  withCore(
    async () => {
      return one(normalizeFlashcard(await cmd.createNativeFlashcard({ ...f, source: flashcardSource(f.source, f.sourceType, f.sourceId) }, s.dbPath)));
    },
    () => {
      const now = nowText();
      const record = normalizeFlashcard({
        ...f,
        id: newId(),
        level: f.level ?? 1,
        daysUntilReview: f.daysUntilReview ?? 0,
        reviewCount: 0,
        lastReviewedAt: null,
        ease: 2.5,
        rep: 0,
        interval: 0,
        createdAt: now,
        updatedAt: now,
      })!;
      const key = libraryKey('flashcards', s);
      writeList(key, [record, ...readList(key)]);
      return record;
    },
  );

/** Replaces the browser store's flashcards by a restored list (the readable records, at most 512).
 * The core has no command that replaces flashcards: in the desktop program nothing is written
 * and the answer is 0; the core's own restore brings its flashcards back itself. */
export async function replaceFlashcards(s: StorageRef, records: unknown[]): Promise<number> {
  if (cmd.hasNativeDesktopBridge()) return 0;
  const cards = normalizeList(records.slice(0, 512), normalizeFlashcard);
  writeList(libraryKey('flashcards', s), cards);
  return cards.length;
}

/** The browser store's review step (the desktop program reviews in the core). */
export function reviewCard(card: Flashcard, remembered: boolean, now: string = nowText()): Flashcard {
  const q = remembered ? 4 : 1;
  const ease0 = card.ease ?? 2.5, rep0 = card.rep ?? 0, interval0 = card.interval ?? 0;
  const ease = Math.max(1.3, ease0 + (0.1 - (5 - q) * (0.08 + (5 - q) * 0.02)));
  let rep: number, interval: number;
  if (q >= 3) {
    interval = rep0 === 0 ? 1 : rep0 === 1 ? 6 : Math.round(interval0 * ease);
    rep = rep0 + 1;
  } else {
    rep = 0;
    interval = 1;
  }
  const level = remembered ? Math.min(5, Math.max(1, card.level) + 1) : Math.max(1, card.level - 1);
  return { ...card, ease, rep, interval, daysUntilReview: interval, level, reviewCount: card.reviewCount + 1, lastReviewedAt: now, updatedAt: now };
}
export const reviewFlashcard = (s: StorageRef, flashcardId: string, remembered: boolean): Promise<Flashcard> =>
  withCore(
    async () => {
      return one(normalizeFlashcard(await cmd.reviewNativeFlashcard(flashcardId, remembered, s.dbPath)));
    },
    () => {
      const key = libraryKey('flashcards', s);
      const raw = readList(key);
      const cards = normalizeList(raw, normalizeFlashcard);
      const at = cards.findIndex((c) => c.id === flashcardId);
      if (at < 0) throw new Error('flashcard not found');
      const next = reviewCard(cards[at], remembered);
      cards[at] = next;
      writeList(key, cards);
      return next;
    },
  );

// ---- extension bridge
export const BRIDGE_ENDPOINT = 'http://127.0.0.1:41234';
export interface ExtensionAuthorization {
  extensionId: string;
  token: string;
  authorizedAt: string;
  lastSeenAt: string | null;
}
export interface BridgeStatus {
  endpoint: string;
  clipQueueDepth: number;
  authorizedExtensions: ExtensionAuthorization[];
  bridgeState: 'ready' | 'idle' | 'warning' | 'error' | 'browser-fallback';
  bridgeMessage: string;
  lastRequestAt: string | null;
  lastUnauthorizedAt: string | null;
  lastUnauthorizedExtensionId: string | null;
}
const META_KEY = 'kv48-desktop-extension-bridge-meta';
const AUTH_KEY = 'kv48-desktop-extension-auth';
const CLIPS_KEY = 'kv48-extension-clip-queue';
export function defaultBridgeStatus(): BridgeStatus {
  return {
    endpoint: BRIDGE_ENDPOINT,
    clipQueueDepth: 0,
    authorizedExtensions: [],
    bridgeState: 'browser-fallback',
    bridgeMessage: '当前为 Web Shell 预览态，扩展桥状态来自本地回退存储。',
    lastRequestAt: null,
    lastUnauthorizedAt: null,
    lastUnauthorizedExtensionId: null,
  };
}
function readObj(key: string): Record<string, unknown> {
  try {
    const v = JSON.parse(storage()?.getItem(key) ?? '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}
const storedAuths = (): ExtensionAuthorization[] =>
  readList(AUTH_KEY).filter(
    (a): a is ExtensionAuthorization =>
      !!a && typeof a === 'object' && typeof (a as ExtensionAuthorization).extensionId === 'string' &&
      typeof (a as ExtensionAuthorization).token === 'string' && typeof (a as ExtensionAuthorization).authorizedAt === 'string' &&
      ((a as ExtensionAuthorization).lastSeenAt === null || typeof (a as ExtensionAuthorization).lastSeenAt === 'string'),
  );
function browserStatus(): BridgeStatus {
  const d = defaultBridgeStatus();
  const m = readObj(META_KEY);
  const states = ['ready', 'idle', 'warning', 'error', 'browser-fallback'];
  const t = (v: unknown) => (typeof v === 'string' ? v : null);
  return {
    ...d,
    bridgeState: states.includes(m.bridgeState as string) ? (m.bridgeState as BridgeStatus['bridgeState']) : d.bridgeState,
    bridgeMessage: typeof m.bridgeMessage === 'string' && m.bridgeMessage.trim() ? m.bridgeMessage : d.bridgeMessage,
    lastRequestAt: t(m.lastRequestAt),
    lastUnauthorizedAt: t(m.lastUnauthorizedAt),
    lastUnauthorizedExtensionId: t(m.lastUnauthorizedExtensionId),
    clipQueueDepth: readList(CLIPS_KEY).length,
    authorizedExtensions: storedAuths(),
  };
}
export const loadBridgeStatus = (s: StorageRef): Promise<BridgeStatus> =>
  withCore(
    async () => {
      const r = (await cmd.loadNativeExtensionBridgeStatus(s.dbPath)) as Partial<BridgeStatus>;
      return { ...defaultBridgeStatus(), ...r };
    },
    browserStatus,
  );
export const listClips = (s: StorageRef, limit = 8): Promise<Clip[]> =>
  withCore(
    async () => normalizeList(await cmd.listNativeExtensionClips(s.dbPath, limit), (c) => normalizeClip(c)),
    () => normalizeList(readList(CLIPS_KEY), (c) => normalizeClip(c)).slice(0, Math.max(1, limit)),
  );
export async function authorizeExtension(extensionId: string): Promise<ExtensionAuthorization> {
  const id = extensionId.trim();
  if (!id) throw new Error('extension id is required');
  return withCore(
    async () => (await cmd.authorizeNativeExtension(id)) as ExtensionAuthorization,
    () => {
      const auth: ExtensionAuthorization = { extensionId: id, token: 'ext_' + newId(), authorizedAt: nowText(), lastSeenAt: null };
      writeList(AUTH_KEY, [...storedAuths().filter((a) => a.extensionId !== id), auth]);
      const meta = readObj(META_KEY);
      const next: Record<string, unknown> = { ...meta, bridgeState: 'idle', bridgeMessage: '授权已保存，等待扩展 popup 或 content script 完成探活。' };
      if (meta.lastUnauthorizedExtensionId === id) {
        next.lastUnauthorizedAt = null;
        next.lastUnauthorizedExtensionId = null;
      }
      try {
        storage()?.setItem(META_KEY, JSON.stringify(next));
      } catch {
        // ignored like every browser-copy write
      }
      return auth;
    },
  );
}

// ---- clip promotion (browser: the clip leaves the queue once promoted)
function takeClip(clipId: string): { clip: Clip; rest: unknown[] } {
  const all = readList(CLIPS_KEY);
  const at = all.findIndex((c) => !!c && typeof c === 'object' && (c as { id?: unknown }).id === clipId);
  const clip = at < 0 ? null : normalizeClip(all[at]);
  if (!clip) throw new Error('clip not found');
  return { clip, rest: all.filter((_, i) => i !== at) };
}
const trimmed = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

export const promoteClipToViewpoint = (s: StorageRef, clipId: string, isPrivate = true): Promise<Viewpoint> =>
  withCore(
    async () => one(normalizeViewpoint(await cmd.promoteNativeExtensionClipToViewpoint(clipId, isPrivate, s.dbPath))),
    async () => {
      const { clip, rest } = takeClip(clipId);
      const parts = [
        trimmed(clip.selectedText),
        trimmed(clip.note) && `注记：${trimmed(clip.note)}`,
        (trimmed(clip.pageTitle) || trimmed(clip.url)) && `来源：${[trimmed(clip.pageTitle), trimmed(clip.url)].filter(Boolean).join(' · ')}`,
      ].filter(Boolean);
      if (parts.length === 0) throw new Error('clip does not contain enough content to create a viewpoint');
      const v = await createViewpoint(s, { content: parts.join('\n\n'), isPrivate, sourceType: 'EXTENSION_CLIP', sourceId: clip.id });
      writeList(CLIPS_KEY, rest);
      return v;
    },
  );

export const promoteClipToAnnotation = (
  s: StorageRef,
  clipId: string,
  target: { targetType: string; targetId: string; blockId: string },
): Promise<Annotation> =>
  withCore(
    async () => one(normalizeAnnotation(await cmd.promoteNativeExtensionClipToAnnotation(clipId, target, s.dbPath))),
    async () => {
      const { clip, rest } = takeClip(clipId);
      const note = trimmed(clip.note) || trimmed(clip.selectedText) || trimmed(clip.pageTitle) || trimmed(clip.url);
      if (!note) throw new Error('clip does not contain enough content to create an annotation');
      const a = await createAnnotation(s, {
        ...target,
        selectedText: clip.selectedText ?? '',
        note,
        type: trimmed(clip.note) ? 'viewpoint' : 'highlight',
        sourceType: 'EXTENSION_CLIP',
        sourceId: clip.id,
      });
      writeList(CLIPS_KEY, rest);
      return a;
    },
  );

export const promoteClipToFlashcard = (s: StorageRef, clipId: string): Promise<Flashcard> =>
  withCore(
    async () => one(normalizeFlashcard(await cmd.promoteNativeExtensionClipToFlashcard(clipId, s.dbPath))),
    async () => {
      const { clip, rest } = takeClip(clipId);
      const title = trimmed(clip.pageTitle) || trimmed(clip.url) || '网页剪藏';
      const batch = clip.source === 'selection-highlight-batch';
      const sel = trimmed(clip.selectedText), note = trimmed(clip.note);
      const back = sel && note && sel !== note ? `${sel}\n\n${note}` : sel || note;
      if (!back) throw new Error('clip does not contain enough content to create a flashcard');
      const f = await createFlashcard(s, {
        front: batch ? `《${title}》这组高亮在强调什么？` : `《${title}》的关键信息是什么？`,
        back,
        source: `${batch ? 'Highlight Batch' : 'Extension Clip'} · ${title}`,
        sourceType: 'EXTENSION_CLIP',
        sourceId: clip.id,
        level: 1,
        daysUntilReview: 0,
      });
      writeList(CLIPS_KEY, rest);
      return f;
    },
  );
