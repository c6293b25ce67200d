import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HINTS_KEY, ReadingHints } from './ReadingHints';

describe('reading hints', () => {
  let host: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    vi.useFakeTimers();
    localStorage.clear();
    host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    vi.useRealTimers();
  });
  const q = (css: string) => host.querySelector<HTMLElement>(css);
  const show = (hasViewpoint: boolean) => act(() => root.render(<ReadingHints hasViewpoint={hasViewpoint} />));

  it('shows three steps after 3 s and, on the last, remembers the dismissal', () => {
    show(false);
    act(() => void vi.advanceTimersByTime(2999));
    expect(q('[data-testid=reading-hints]')).toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(q('[data-testid=reading-hint-title]')!.textContent).toBe('高亮文本');
    act(() => q('[data-testid=reading-hints-next]')!.click());
    expect(q('[data-testid=reading-hint-title]')!.textContent).toBe('创建观点');
    act(() => q('[data-testid=reading-hints-next]')!.click());
    expect(q('[data-testid=reading-hints-next]')!.textContent).toBe('知道了');
    act(() => q('[data-testid=reading-hints-next]')!.click());
    expect(q('[data-testid=reading-hints]')).toBeNull();
    expect(localStorage.getItem(HINTS_KEY)).toBe('1');
  });

  it('stays away once dismissed or once a first viewpoint exists', () => {
    localStorage.setItem(HINTS_KEY, '1');
    show(false);
    act(() => void vi.advanceTimersByTime(5000));
    expect(q('[data-testid=reading-hints]')).toBeNull();
    localStorage.clear();
    show(true);
    act(() => void vi.advanceTimersByTime(5000));
    expect(q('[data-testid=reading-hints]')).toBeNull();
  });

  it('closes with its close button too', () => {
    show(false);
    act(() => void vi.advanceTimersByTime(3000));
    act(() => q('[data-testid=reading-hints-close]')!.click());
    expect(q('[data-testid=reading-hints]')).toBeNull();
    expect(localStorage.getItem(HINTS_KEY)).toBe('1');
  });
});
