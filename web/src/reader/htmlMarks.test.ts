import { describe, expect, it } from 'vitest';
import { applyMarks, clearMarks, quoteRange, readSelection, TEXT_BLOCK } from './htmlMarks';

function box(markup: string) {
  const b = document.createElement('div');
  b.innerHTML = markup;
  document.body.append(b);
  return b;
}

describe('text ranges of the reader HTML', () => {
  it('a selection spanning two anchors belongs to the one covering most of it', () => {
    const b = box('<p id="pl-p1">Short end</p><p id="ph-2">A much longer paragraph of text</p>');
    const range = document.createRange();
    range.setStart(b.querySelector('#pl-p1')!.firstChild!, 6);
    range.setEnd(b.querySelector('#ph-2')!.firstChild!, 20);
    const sel = readSelection(b, range)!;
    expect(sel).toMatchObject({ nodeId: 'ph-2', startOffset: 0, endOffset: 20, exact: 'A much longer paragr', suffix: 'aph of text' });
    b.remove();
  });
  it('offsets count characters of the element text across inline elements', () => {
    const b = box('<p id="pl-x">Hello <em>bold</em> world</p>');
    const range = document.createRange();
    range.setStart(b.querySelector('em')!.firstChild!, 1);
    range.setEnd(b.querySelector('#pl-x')!.lastChild!, 3);
    expect(readSelection(b, range)).toMatchObject({ nodeId: 'pl-x', startOffset: 7, endOffset: 13, exact: 'old wo', prefix: 'Hello b' });
    b.remove();
  });
  it('overlapping annotations split into pieces that list all of theirs, and clearing restores the text', () => {
    const b = box('<p id="pl-x">abcdefghij</p>');
    applyMarks(b, [
      { nodeId: 'pl-x', startOffset: 2, endOffset: 6, id: 'a1', title: 'first note' },
      { nodeId: 'pl-x', startOffset: 4, endOffset: 8, id: 'a2' },
    ]);
    const marks = [...b.querySelectorAll('mark.paper-ann')].map((m) => [m.textContent, (m as HTMLElement).dataset.annotationIds]);
    expect(marks).toEqual([['cd', 'a1'], ['ef', 'a1 a2'], ['gh', 'a2']]);
    expect((b.querySelector('mark') as HTMLElement).title).toBe('first note');
    expect(b.querySelector('p')!.textContent).toBe('abcdefghij');
    clearMarks(b);
    expect(b.querySelectorAll('mark').length).toBe(0);
    expect(b.querySelector('p')!.innerHTML).toBe('abcdefghij');
    b.remove();
  });
  it('a range covered only by viewpoints is a citation mark; one shared with a note keeps the note', () => {
    const b = box('<p id="pl-x">Long papers need sparse   readers today</p>');
    applyMarks(b, [
      { nodeId: 'pl-x', startOffset: 0, endOffset: 0, quote: 'sparse readers', id: 'v1', viewpoint: true },
      { nodeId: 'pl-x', startOffset: 0, endOffset: 0, quote: 'not in this paragraph', id: 'v2', viewpoint: true },
      { nodeId: 'pl-x', startOffset: 0, endOffset: 4, id: 'a1', title: 'a note' },
      { nodeId: 'pl-x', startOffset: 0, endOffset: 0, quote: 'Long', id: 'v3', viewpoint: true },
    ]);
    const marks = [...b.querySelectorAll<HTMLElement>('mark.paper-ann')].map((m) => [m.textContent, m.className, m.dataset.annotationIds, m.dataset.viewpointIds, m.title]);
    expect(marks).toEqual([
      ['Long', 'paper-ann', 'a1', 'v3', 'a note'],
      ['sparse   readers', 'paper-ann paper-cite', '', 'v1', '被观点引用，点击查看'],
    ]);
    b.remove();
  });
  it('a quote is found with its blanks matched loosely, and special characters taken literally', () => {
    expect(quoteRange('see  (a+b)\n holds', '(a+b) holds')).toEqual({ startOffset: 5, endOffset: 17 });
    expect(quoteRange('abc', 'a.c')).toBeNull();
    expect(quoteRange('abc', '   ')).toBeNull();
  });
  it('a selection in the text view belongs to the block covering most of it', () => {
    const b = box('<p data-block-id="b1" id="reader-block-b1">First block</p><p data-block-id="b2" id="reader-block-b2">Second and longer block</p>');
    const range = document.createRange();
    range.setStart(b.querySelector('#reader-block-b1')!.firstChild!, 6);
    range.setEnd(b.querySelector('#reader-block-b2')!.firstChild!, 17);
    expect(readSelection(b, range, TEXT_BLOCK)).toMatchObject({ nodeId: 'reader-block-b2', startOffset: 0, endOffset: 17, exact: 'Second and longer', prefix: '', suffix: ' block' });
    b.remove();
  });
});
