import { describe, expect, it } from 'vitest';
import { noteKind, noteWhere } from './PaperViews';
import type { Locator } from './payload';

describe('the inspector list of notes', () => {
  it.each([
    [{ type: 'viewpoint', isPaid: false }, '观点'],
    [{ type: 'highlight', isPaid: true }, '付费批注'],
    [{ type: 'paid', isPaid: false }, '付费批注'],
    [{ type: 'highlight', isPaid: false }, '划线'],
  ])('%o is a %s', (n, kind) => expect(noteKind(n)).toBe(kind));
  const pdf = (kind: 'text' | 'area') => ({ version: 2, blockId: 'pdf-p3', view: 'pdf', quote: { exact: 'x' }, pdf: { pageNumber: 3, kind, boundingRect: { left: 0, top: 0, width: 1, height: 1 } } }) as unknown as Locator;
  it.each([
    [{ locator: pdf('area'), blockId: 'pdf-p3' }, '第 3 页 · 区域'],
    [{ locator: pdf('text'), blockId: 'pdf-p3' }, '第 3 页'],
    [{ locator: null, blockId: 'pdf-p7' }, '第 7 页'],
    [{ locator: { version: 2, blockId: 'S1', view: 'html', quote: { exact: 'x' }, html: { nodeId: 'S1', kind: 'text', startOffset: 0, endOffset: 1 } } as unknown as Locator, blockId: 'S1' }, 'HTML'],
    [{ locator: null, blockId: 'b2' }, ''],
  ])('%o is at %j', (n, where) => expect(noteWhere(n)).toBe(where));
});
