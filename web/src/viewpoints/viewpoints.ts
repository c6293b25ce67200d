// The viewpoints section's rules: source filters, the visible list with a focused viewpoint first,
// the source line, and the source a derived item (flashcard, audio track, poster) takes from a
// viewpoint or an annotation.
import type { Annotation, Viewpoint } from '../data/records';

export type Visibility = 'public' | 'ghost' | 'private';
export const VISIBILITY: ReadonlyArray<{ id: Visibility; label: string; hint: string }> = [
  { id: 'public', label: '公开', hint: '出现在公开广场，可被他人采摘' },
  { id: 'ghost', label: '幽灵', hint: '仅作者主页可见，不出现在公开流' },
  { id: 'private', label: '私密', hint: '仅本地可见，永不同步云端' },
];
/** Only a public viewpoint leaves the machine; a ghost one stays private here. */
export const isPrivateVisibility = (v: Visibility) => v !== 'public';

export const typeOf = (v: Pick<Viewpoint, 'sourceType'>) => v.sourceType || 'UNKNOWN';

/** "ALL", then each distinct source type in order of first appearance. */
export function sourceFilters(list: Viewpoint[]): string[] {
  const out = ['ALL'];
  for (const v of list) if (!out.includes(typeOf(v))) out.push(typeOf(v));
  return out;
}

/** The filtered list; a focused viewpoint comes first even when the filter would hide it. */
export function visibleViewpoints(list: Viewpoint[], filter: string, focusId?: string | null): Viewpoint[] {
  const shown = filter === 'ALL' ? list : list.filter((v) => typeOf(v) === filter);
  const focused = focusId ? list.find((v) => v.id === focusId) : undefined;
  if (!focused) return shown;
  return [focused, ...shown.filter((v) => v.id !== focused.id)];
}

/** "{sourceType} · {sourceId}", the type alone without id, "UNKNOWN" without type. */
export function sourceLine(r: { sourceType?: string | null; sourceId?: string | null }): string {
  if (!r.sourceType) return 'UNKNOWN';
  return r.sourceId ? `${r.sourceType} · ${r.sourceId}` : r.sourceType;
}

export interface DerivedSource {
  sourceType: string;
  sourceId: string;
}
export function viewpointSource(v: Pick<Viewpoint, 'id' | 'sourceType' | 'sourceId'>): DerivedSource {
  if (!v.sourceType || v.sourceType === 'MANUAL') return { sourceType: 'MANUAL', sourceId: `viewpoint:${v.id}` };
  return { sourceType: v.sourceType, sourceId: v.sourceId || v.id };
}
export function annotationSource(a: Pick<Annotation, 'sourceType' | 'sourceId' | 'targetId' | 'blockId'>): DerivedSource {
  if (a.sourceType && a.sourceId) return { sourceType: a.sourceType, sourceId: a.sourceId };
  return { sourceType: 'READER_WORKBENCH', sourceId: `${a.targetId}:${a.blockId}` };
}
