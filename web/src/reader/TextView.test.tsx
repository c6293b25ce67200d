import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';
import { TextView, type TextSelection } from './TextView';

(globalThis as Record<string, unknown>).IS_REACT_ACT_ENVIRONMENT = true;

describe('text view', () => {
  it('links known persons of a block and turns a selection into a note on its block', async () => {
    vi.useFakeTimers();
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    const picked: TextSelection[] = [];
    const blocks = [
      { id: 'h1', type: 'heading', text: 'Introduction', level: 2 },
      { id: 'b1', type: 'paragraph', text: 'Work by Grace Hopper on compilers.', persons: [{ id: 'gh', name: 'Grace Hopper' }] },
    ];
    await act(async () => root.render(<TextView blocks={blocks} onTextSelection={(s) => picked.push(s)} />));
    const link = host.querySelector<HTMLElement>('.paper-person')!;
    expect(link.textContent).toBe('Grace Hopper');
    expect(link.title).toBe('查看 Grace Hopper 的档案');

    const p = host.querySelector('#reader-block-b1')!;
    const range = document.createRange();
    range.setStart(p.lastChild!, 1);
    range.setEnd(p.lastChild!, 13);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    document.dispatchEvent(new Event('selectionchange'));
    await act(async () => vi.advanceTimersByTime(400));
    expect(picked).toEqual([expect.objectContaining({ blockId: 'b1', exact: 'on compilers', prefix: 'Work by Grace Hopper ' })]);
    await act(async () => root.unmount());
    host.remove();
    vi.useRealTimers();
  });

  it('Alt + mouse-up writes the selection at once and opens no bar; a double-click focuses or writes the block', async () => {
    vi.useFakeTimers();
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    const picked: TextSelection[] = [];
    const written: Array<[string, string]> = [];
    const clicked: Array<[string, string]> = [];
    const blocks = [{ id: 'b1', type: 'p', text: 'Sparse attention skips distant tokens.' }];
    await act(async () =>
      root.render(
        <TextView blocks={blocks} onTextSelection={(s) => picked.push(s)} onModifierSelection={(k, s) => written.push([k, s.exact])}
          onBlockDoubleClick={(k, b) => clicked.push([k, b.id])} blockExtras={() => <span data-extra="" />} />,
      ),
    );
    const p = host.querySelector('#reader-block-b1')!;
    const range = document.createRange();
    range.setStart(p.firstChild!, 0);
    range.setEnd(p.firstChild!, 6);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    document.dispatchEvent(new Event('selectionchange'));
    await act(async () => p.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, altKey: true })));
    await act(async () => vi.advanceTimersByTime(400));
    expect(written).toEqual([['highlight', 'Sparse']]);
    expect(picked).toEqual([]);
    await act(async () => p.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, ctrlKey: true })));
    await act(async () => p.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(clicked).toEqual([['viewpoint', 'b1'], ['focus', 'b1']]);
    expect(host.querySelector('[data-block-wrap=b1] [data-extra]')).not.toBeNull();
    await act(async () => root.unmount());
    host.remove();
    vi.useRealTimers();
  });
});
