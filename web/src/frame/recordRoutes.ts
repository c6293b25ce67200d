// Where a record came from, as an interface address: shared by every section's "open source".
export interface RoutableRecord {
  id?: string | null;
  kind?: string | null;
  sourceType?: string | null;
  sourceId?: string | null;
  targetId?: string | null;
  blockId?: string | null;
}
export interface AnnotationRef {
  id: string;
  targetId: string;
  blockId: string;
}

const READER_SOURCES = new Set([
  'READER_BLOCK', 'READER_WORKBENCH', 'READER_SELECTION', 'READER_SELECTION_HIGHLIGHT', 'READER_QUICK_HIGHLIGHT', 'READER_RAG', 'READER_LOCAL_MODEL',
]);

export function readerRoute(target: string, block?: string | null): string {
  return `/desktop/reader/${target}` + (block ? `?block=${encodeURIComponent(block)}` : '');
}
function split(id: string | null | undefined): [string, string | null] {
  const s = id ?? '';
  const i = s.indexOf(':');
  return i < 0 ? [s, null] : [s.slice(0, i), s.slice(i + 1) || null];
}
const strip = (v: string | null | undefined, prefix: string) => (v && v.startsWith(prefix) ? v.slice(prefix.length) : v ?? '');

export function recordRoute(r: RoutableRecord, annotations: AnnotationRef[] = []): string | null {
  const kind = (r.kind ?? '').toUpperCase();
  const type = r.sourceType ?? '';
  const sid = r.sourceId ?? null;
  const annotationRoute = (id: string) => {
    const a = annotations.find((x) => x.id === id);
    return a ? readerRoute(a.targetId, a.blockId) : null;
  };
  const viewpointRoute = () => {
    const id = strip(sid ?? r.id, 'viewpoint:');
    return id ? `/desktop/viewpoints?viewpoint=${encodeURIComponent(id)}` : '/desktop/viewpoints';
  };
  const flashcardRoute = () => {
    const id = strip(sid ?? r.id, 'flashcard:');
    return id ? `/desktop/memory?flashcard=${encodeURIComponent(id)}` : '/desktop/memory';
  };
  const libraryRoute = (prefix: string, fallbackId: string | null | undefined) => {
    const target = r.targetId || strip(fallbackId, prefix);
    return target ? readerRoute(target) : null;
  };

  if (kind === 'ANNOTATION' && r.targetId) return readerRoute(r.targetId, r.blockId);
  if (kind === 'WORKSPACE_FILE' || type === 'WORKSPACE_FILE') {
    const [t, b] = split(sid);
    const target = r.targetId || t;
    if (!target) return '/desktop/workspaces';
    return readerRoute(target, r.blockId ?? b);
  }
  if (READER_SOURCES.has(type)) {
    const [t, b] = split(sid);
    return t ? readerRoute(t, b) : null;
  }
  if (type === 'PERSON_RESEARCH') {
    const [p, e] = split(sid);
    return p ? `/desktop/chronicle/${p}` + (e ? `?event=${encodeURIComponent(e)}` : '') : null;
  }
  if (type === 'PLAYLIST_ITEM') {
    const [p, i] = split(sid);
    return p ? `/desktop/playlists/${p}` + (i ? `?item=${encodeURIComponent(i)}` : '') : null;
  }
  if (type === 'LOCAL_RAG') {
    const q = (sid ?? '').replace(/-/g, ' ').trim();
    return q ? `/desktop/graph?q=${encodeURIComponent(q)}` : '/desktop/graph';
  }
  if (kind === 'CLIP' || type === 'EXTENSION_CLIP') {
    const clip = sid || r.id;
    return clip ? `/desktop/settings?panel=storage-sync&clip=${encodeURIComponent(clip)}` : '/desktop/settings?panel=storage-sync';
  }
  // Without a source type the record's own id names the paper or book.
  if (kind === 'PAPER' || type === 'LOCAL_PAPER' || type === 'MEMORY_PAPER') return libraryRoute('paper:', sid ?? (type ? null : r.id));
  if (kind === 'BOOK' || type === 'LOCAL_BOOK' || type === 'MEMORY_BOOK') return libraryRoute('book:', sid ?? (type ? null : r.id));
  if (type === 'MEMORY_ANNOTATION') return annotationRoute(strip(sid, 'annotation:'));
  if (type === 'MEMORY_VIEWPOINT') return viewpointRoute();
  if (type === 'MEMORY_FLASHCARD') return flashcardRoute();
  if (kind === 'VIEWPOINT') {
    if (type) {
      const other = recordRoute({ ...r, kind: null }, annotations);
      if (other) return other;
      return type === 'MANUAL' ? viewpointRoute() : null;
    }
    return viewpointRoute();
  }
  if (!type) {
    if (kind === 'ANNOTATION') return r.id ? annotationRoute(r.id) : null;
    if (kind === 'PAPER' || kind === 'BOOK') return r.id ? readerRoute(r.id) : null;
    if (kind === 'FLASHCARD') return flashcardRoute();
  }
  if (type === 'MANUAL') return viewpointRoute();
  return null;
}

/** A viewpoint's poster address, when its id or source id names a viewpoint. */
export function posterRoute(v: { id?: string | null; sourceId?: string | null }): string | null {
  for (const s of [v.id, v.sourceId]) if (s && s.startsWith('viewpoint:')) return `/desktop/poster/${encodeURIComponent(s.slice('viewpoint:'.length))}`;
  return null;
}
