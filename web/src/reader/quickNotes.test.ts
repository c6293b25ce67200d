import { describe, expect, it } from 'vitest';
import { quickHighlightInput, quickViewpointInput } from './quickNotes';

const hit = { id: 'reader-block:r1:b2' };

describe('quick highlights', () => {
  it('keeps the whole selection as the quote and at most 96 characters of it in the note', () => {
    const text = 'x'.repeat(90) + '  ' + 'y'.repeat(200);
    const a = quickHighlightInput({ id: 'r1', targetType: 'PAPER', blockId: 'b2', text, of: 'selection', citation: hit });
    expect(a.selectedText).toBe('x'.repeat(90) + ' ' + 'y'.repeat(200));
    expect(a.note).toBe('选区高亮：' + 'x'.repeat(90) + ' ' + 'y'.repeat(5));
    expect(a).toMatchObject({ targetType: 'PAPER', targetId: 'r1', blockId: 'b2', type: 'highlight', highlightColor: 'violet', sourceType: 'READER_SELECTION_HIGHLIGHT', sourceId: 'r1:b2', citations: [hit] });
  });
  it('a block is archived under its own source, its text cut to 2000 characters', () => {
    const a = quickHighlightInput({ id: 'r1', targetType: 'ARTICLE', blockId: 'b9', text: 'z'.repeat(2500), of: 'block', citation: hit });
    expect(a.selectedText).toHaveLength(2000);
    expect(a.note.startsWith('高亮归档：')).toBe(true);
    expect(a.sourceType).toBe('READER_QUICK_HIGHLIGHT');
  });
});

describe('quick viewpoints', () => {
  it.each([
    ['selection', 'READER_SELECTION'],
    ['block', 'READER_BLOCK'],
  ] as const)('of a %s: private, with its source and the block citation', (of, source) => {
    expect(quickViewpointInput({ id: 'r1', blockId: 'b2', text: ' a\n b ', of, citation: hit })).toEqual({ content: 'a b', isPrivate: true, sourceType: source, sourceId: 'r1:b2', citations: [hit] });
  });
});
