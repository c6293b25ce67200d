// Reading lists: the remote service's records as the screen reads them (camelCase or snake_case),
// the text forms of local material, and the rules for quoting and for turning local material
// into list items.
import type { Book, Paper, Viewpoint } from '../data/records';

type Raw = Record<string, unknown>;
const isObj = (v: unknown): v is Raw => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (...vs: unknown[]) => {
  for (const v of vs) if (typeof v === 'string') return v;
  return '';
};
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : isObj(v) && Array.isArray(v.items) ? v.items : []);

export { REMOTE_AIR_GAPPED as AIR_GAPPED } from '../lib/remote';

export interface PlaylistItem {
  id: string;
  targetId: string;
  title: string;
  author: string;
  type: string;
  summary: string;
}
export interface Playlist {
  id: string;
  title: string;
  description: string;
  curator: string;
  editorNote: string;
  itemsCount: number;
  items: PlaylistItem[];
}
export interface PlaylistComment {
  id: string;
  author: string;
  content: string;
  time: string;
}

export function readItem(v: unknown): PlaylistItem | null {
  if (!isObj(v)) return null;
  const id = text(v.id);
  if (!id) return null;
  return {
    id,
    targetId: text(v.targetId, v.target_id) || id,
    title: text(v.title),
    author: text(v.author, v.author_name),
    type: (text(v.type, v.target_type) || 'article').toLowerCase(),
    summary: text(v.summary, v.description),
  };
}
export function readPlaylist(v: unknown): Playlist | null {
  if (!isObj(v)) return null;
  const id = text(v.id);
  if (!id) return null;
  const items = list(v.items).map(readItem).filter((x): x is PlaylistItem => !!x);
  const count = typeof v.itemsCount === 'number' ? v.itemsCount : typeof v.items_count === 'number' ? v.items_count : items.length;
  return {
    id,
    title: text(v.title),
    description: text(v.description, v.summary),
    curator: text(v.curator, v.author, v.owner_name),
    editorNote: text(v.editorNote, v.editor_note),
    itemsCount: count,
    items,
  };
}
export const readPlaylists = (v: unknown) => list(v).map(readPlaylist).filter((x): x is Playlist => !!x);
export function readComment(v: unknown): PlaylistComment | null {
  if (!isObj(v)) return null;
  return { id: text(v.id), author: text(v.author, v.author_name), content: text(v.content), time: text(v.time, v.created_at) };
}
export const readComments = (v: unknown) => list(v).map(readComment).filter((x): x is PlaylistComment => !!x);
export const readEntries = (v: unknown) =>
  list(v)
    .filter(isObj)
    .map((e) => ({ id: text(e.id), title: text(e.title) }))
    .filter((e) => e.id);

/** A text put into the editor's note or the comment: after a blank line, or in place of blank text. */
export function insertText(current: string, added: string): string {
  const t = current.trim();
  return t ? `${t}\n\n${added}` : added;
}

export function paperText(p: Pick<Paper, 'title' | 'authors' | 'arxivId' | 'doi' | 'abstractText' | 'sourceUrl'>): string {
  const lines = ['论文：' + p.title];
  if (p.authors.length) lines.push('作者：' + p.authors.join(' / '));
  if (p.arxivId) lines.push('arXiv：' + p.arxivId);
  else if (p.doi) lines.push('DOI：' + p.doi);
  if (p.abstractText) lines.push('摘要：' + p.abstractText);
  lines.push('来源：' + p.sourceUrl);
  return lines.join('\n');
}
export function bookText(b: Pick<Book, 'title' | 'authorString' | 'isbn' | 'sourceUrl'>): string {
  const lines = ['图书：' + b.title];
  if (b.authorString) lines.push('作者：' + b.authorString);
  if (b.isbn) lines.push('ISBN：' + b.isbn);
  lines.push('来源：' + b.sourceUrl);
  return lines.join('\n');
}

/** The private remote viewpoint that stands for a local viewpoint in a list. */
export function viewpointItemBody(v: Pick<Viewpoint, 'id' | 'content' | 'sourceType' | 'sourceId'>) {
  const manual = !v.sourceType || v.sourceType === 'MANUAL';
  const type = manual ? 'MANUAL' : v.sourceType!;
  const id = manual ? `viewpoint:${v.id}` : v.sourceId || v.id;
  return { content: v.content, source: type && id ? `${type}:${id}` : 'desktop-playlist-curation', tags: [`source-type:${type}`, `source-id:${id}`], is_public: false };
}
/** The same for a local paper or book. */
export function importedItemBody(kind: 'paper' | 'book', id: string, content: string) {
  const type = kind === 'paper' ? 'LOCAL_PAPER' : 'LOCAL_BOOK';
  const tags = ['desktop-imported-source', `desktop-imported-${kind}`, `source-type:${type}`, `source-id:${id}`, 'playlist-curation'];
  return { content, source: `${type}:${id}`, tags: [...new Set(tags)], is_public: false };
}

/** The list's items followed by the items added in this visit that it does not hold. */
export function shownItems(listed: PlaylistItem[], added: PlaylistItem[]): PlaylistItem[] {
  const ids = new Set(listed.map((i) => i.id));
  return [...listed, ...added.filter((i) => !ids.has(i.id))];
}

/** The local source a list item's remote viewpoint remembers, from its tags, else its `source`. */
export function itemSource(vp: unknown): { sourceType: string; sourceId: string } | null {
  if (!isObj(vp)) return null;
  const tags = Array.isArray(vp.tags) ? vp.tags.filter((t): t is string => typeof t === 'string') : [];
  const tag = (p: string) => tags.find((t) => t.startsWith(p))?.slice(p.length) || null;
  let type = tag('source-type:');
  let id = tag('source-id:');
  if (!type && tags.includes('desktop-imported-paper')) type = 'LOCAL_PAPER';
  if (!type && tags.includes('desktop-imported-book')) type = 'LOCAL_BOOK';
  const m = /^([A-Z_]+):(.*)$/.exec(text(vp.source));
  if (m && (!type || !id)) {
    type = type || m[1];
    id = id || m[2] || null;
  }
  return type && id ? { sourceType: type, sourceId: id } : null;
}
