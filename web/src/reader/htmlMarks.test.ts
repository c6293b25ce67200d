import { describe, expect, it } from 'vitest';
import { applyMarks, clearMarks, readSelection } from './htmlMarks';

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
});
