// The reader's one-step write-backs: a quick highlight or a viewpoint, of a selection or of a
// whole block, as the store's annotation and viewpoint inputs.
import type { NativeAnnotationInput } from '../lib/commands';
import type { ViewpointInput } from '../data/library';

export type QuickOf = 'selection' | 'block';
// Quick highlights are written in one colour of their own.
export const QUICK_COLOR = 'violet';
const collapse = (t: string, n: number) => t.replace(/\s+/g, ' ').trim().slice(0, n);

/** The selected text (600 characters) or the block text (2000), whitespace collapsed. */
export const quickText = (text: string, of: QuickOf) => collapse(text, of === 'selection' ? 600 : 2000);

/** The source type a quick write-back is stored under. */
export function quickSource(kind: 'highlight' | 'viewpoint', of: QuickOf): string {
  if (kind === 'highlight') return of === 'selection' ? 'READER_SELECTION_HIGHLIGHT' : 'READER_QUICK_HIGHLIGHT';
  return of === 'selection' ? 'READER_SELECTION' : 'READER_BLOCK';
}

export function quickHighlightInput(r: { id: string; targetType: string; blockId: string; text: string; of: QuickOf; citation: unknown }): NativeAnnotationInput {
  const text = quickText(r.text, r.of);
  return {
    targetType: r.targetType,
    targetId: r.id,
    blockId: r.blockId,
    selectedText: text,
    note: `${r.of === 'selection' ? '选区高亮' : '高亮归档'}：${text.slice(0, 96)}`,
    type: 'highlight',
    highlightColor: QUICK_COLOR,
    sourceType: quickSource('highlight', r.of),
    sourceId: `${r.id}:${r.blockId}`,
    citations: [r.citation],
  };
}

export function quickViewpointInput(r: { id: string; blockId: string; text: string; of: QuickOf; citation: unknown }): ViewpointInput {
  return {
    content: quickText(r.text, r.of),
    isPrivate: true,
    sourceType: quickSource('viewpoint', r.of),
    sourceId: `${r.id}:${r.blockId}`,
    citations: [r.citation],
  };
}

export const QUICK_TOASTS = {
  highlight: {
    selection: { ok: '选区已快速写入本地高亮队列', failed: '无法把选区写入本地高亮' },
    block: { ok: '正文块已快速写入本地高亮队列', failed: '无法把正文块写入本地高亮' },
  },
  viewpoint: {
    selection: { ok: '选区已写成本地观点', failed: '无法把选区写成本地观点' },
    block: { ok: '正文片段已写入本地观点', failed: '无法把正文片段写入本地观点' },
  },
} as const;
