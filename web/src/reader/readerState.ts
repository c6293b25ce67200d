// Per-paper reader state kept in the page: the jump history, pins and reading positions.

export type Position =
  | { view: 'html'; anchorId: string | null; anchorOffset: number; scrollTop: number }
  | { view: 'pdf'; pageNumber: number; offsetRatio: number }
  | { view: 'text'; scrollTop: number };
export interface History {
  back: Position[];
  forward: Position[];
}
const HISTORY_LIMIT = 50;
const push = (stack: Position[], p: Position) => [...stack, p].slice(-HISTORY_LIMIT);

/** A jump: the current position goes on the back stack, the forward stack is cleared. */
export function recordJump(h: History, current: Position): History {
  return { back: push(h.back, current), forward: [] };
}
export function goBack(h: History, current: Position): { history: History; to: Position } | null {
  const to = h.back[h.back.length - 1];
  if (!to) return null;
  return { history: { back: h.back.slice(0, -1), forward: push(h.forward, current) }, to };
}
export function goForward(h: History, current: Position): { history: History; to: Position } | null {
  const to = h.forward[h.forward.length - 1];
  if (!to) return null;
  return { history: { back: push(h.back, current), forward: h.forward.slice(0, -1) }, to };
}

export type PinKind = 'figure' | 'table' | 'equation' | 'bibliography' | 'pdf-area';
export interface Pin {
  id: string;
  kind: PinKind;
  label: string;
  createdAt: string;
  targetId?: string;
  pdf?: { pageNumber: number; boundingRect: { left: number; top: number; width: number; height: number } };
  text?: string;
  imageUrl?: string;
  html?: string;
}
export const PIN_LIMIT = 12;
export type PinResult = { result: 'added' | 'removed'; pins: Pin[] } | { result: 'full'; pins: Pin[] };
export function togglePin(pins: Pin[], pin: Pin): PinResult {
  if (pins.some((p) => p.id === pin.id)) return { result: 'removed', pins: pins.filter((p) => p.id !== pin.id) };
  if (pins.length >= PIN_LIMIT) return { result: 'full', pins };
  const clean: Pin = {
    ...pin,
    label: pin.label.slice(0, 200),
    text: pin.text?.slice(0, 600),
    html: pin.html?.slice(0, 60000),
  };
  return { result: 'added', pins: [clean, ...pins] };
}
export const pinsKey = (id: string) => `paper-pins:${id}`;
const okImage = (u: string | undefined) => (u && (/^https?:\/\//i.test(u) || u.startsWith('data:image/')) ? u : undefined);
export function loadPins(storage: Pick<Storage, 'getItem'> | undefined, id: string): Pin[] {
  try {
    const v = JSON.parse(storage?.getItem(pinsKey(id)) ?? '[]');
    if (!Array.isArray(v)) return [];
    return v
      .filter((p): p is Pin => !!p && typeof p.id === 'string' && typeof p.label === 'string' && typeof p.kind === 'string')
      .map((p) => ({ ...p, imageUrl: okImage(p.imageUrl) }))
      .slice(0, PIN_LIMIT);
  } catch {
    return [];
  }
}

export interface SavedProgress {
  scrollTop: number;
  progress: number;
  savedAt: number;
  anchorId?: string;
  anchorOffset?: number;
}
export const progressKey = (id: string, view?: 'html' | 'pdf' | 'text') => (view && view !== 'text' ? `reader-progress-${id}:${view}` : `reader-progress-${id}`);
const WEEK = 7 * 24 * 3600 * 1000;

/** The saved position, unless it is older than a week (then it is deleted). */
export function loadProgress(storage: Pick<Storage, 'getItem' | 'removeItem'>, key: string, now = Date.now()): SavedProgress | null {
  try {
    const raw = storage.getItem(key);
    if (!raw) return null;
    const v = JSON.parse(raw) as SavedProgress;
    if (typeof v?.savedAt !== 'number' || typeof v.scrollTop !== 'number') return null;
    if (now - v.savedAt > WEEK) {
      storage.removeItem(key);
      return null;
    }
    return v;
  } catch {
    return null;
  }
}
