// The chronicle's people as the remote service gives them, and the research note rules: the
// draft of an event, appending to it, and the citation of an event.
import type { Citation } from '../data/records';

export interface ChronicleEvent {
  year: string;
  text: string;
}
export interface Person {
  id: string;
  name: string;
  title: string;
  location: string;
  bio: string;
  tags: string[];
  stats: { articles: number; viewpoints: number; playlists: number; followers: number };
  events: ChronicleEvent[];
  publications: Array<{ title: string; type: string; reads: number }>;
  topViewpoints: Array<{ content: string; likes: number }>;
}

type Raw = Record<string, unknown>;
const isObj = (v: unknown): v is Raw => !!v && typeof v === 'object' && !Array.isArray(v);
const str = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const list = (v: unknown): Raw[] => (Array.isArray(v) ? v.filter(isObj) : []);

export function normalizePerson(raw: unknown): Person | null {
  if (!isObj(raw)) return null;
  const id = str(raw.id);
  if (!id) return null;
  const stats = isObj(raw.stats) ? raw.stats : {};
  const chronicle = isObj(raw.chronicle) ? raw.chronicle : {};
  return {
    id,
    name: str(raw.name) || id,
    title: str(raw.title),
    location: str(raw.location),
    bio: str(raw.bio),
    tags: Array.isArray(raw.tags) ? raw.tags.filter((t): t is string => typeof t === 'string') : [],
    stats: { articles: num(stats.articles), viewpoints: num(stats.viewpoints), playlists: num(stats.playlists), followers: num(stats.followers) },
    events: list(chronicle.events).map((e) => ({ year: str(e.year), text: str(e.text) })).filter((e) => e.year !== ''),
    publications: list(raw.publications).map((p) => ({ title: str(p.title), type: str(p.type), reads: num(p.reads) })),
    topViewpoints: list(raw.topViewpoints).map((v) => ({ content: str(v.content), likes: num(v.likes) })),
  };
}
export function normalizePeople(raw: unknown): Person[] {
  return (Array.isArray(raw) ? raw : []).map(normalizePerson).filter((p): p is Person => p !== null);
}

/** The event the route names (compared as text), else the first. */
export function activeEvent(p: Person, year: string | null): ChronicleEvent | null {
  return p.events.find((e) => e.year === year) ?? p.events[0] ?? null;
}

export function eventDraft(p: Person, e: ChronicleEvent | null): string {
  return [`人物：${p.name}`, `年份：${e?.year ?? ''}`, `事件：${e?.text ?? ''}`, '', '研究备注：'].join('\n');
}
export function appendToDraft(draft: string, line: string): string {
  const t = draft.trim();
  return t ? `${t}\n\n${line}` : line;
}

export function eventCitation(p: Person, e: ChronicleEvent, now = new Date().toISOString()): Citation {
  return {
    id: `chronicle:${p.id}:${e.year}`,
    kind: 'VIEWPOINT',
    title: `${p.name} · ${e.year}`,
    snippet: e.text,
    citation: `Chronicle · ${p.name}/${e.year}`,
    sourceType: 'PERSON_RESEARCH',
    sourceId: `${p.id}:${e.year}`,
    targetId: null,
    blockId: e.year,
    workspaceId: null,
    relativePath: null,
    fileKind: null,
    score: 0,
    updatedAt: now,
  };
}
