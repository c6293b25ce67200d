import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ThemeProvider, useTheme, type ThemeState } from './ThemeProvider';

// A light-scheme media query whose answer the test flips, as a system theme switch would.
function fakeMediaQuery(initiallyLight: boolean) {
  const listeners = new Set<(e: MediaQueryListEvent) => void>();
  const query = {
    matches: initiallyLight,
    media: '(prefers-color-scheme: light)',
    addEventListener: (_: string, cb: (e: MediaQueryListEvent) => void) => listeners.add(cb),
    removeEventListener: (_: string, cb: (e: MediaQueryListEvent) => void) => listeners.delete(cb),
  };
  return {
    matchMedia: () => query as unknown as MediaQueryList,
    flip(light: boolean) {
      query.matches = light;
      listeners.forEach((cb) => cb({ matches: light } as MediaQueryListEvent));
    },
    listenerCount: () => listeners.size,
  };
}

let state: ThemeState;
function Probe() {
  state = useTheme();
  return null;
}

describe('theme state', () => {
  let root: Root;
  let host: HTMLDivElement;
  beforeEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    localStorage.clear();
    host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    vi.unstubAllGlobals();
  });

  it('follows a system switch in mode system, and not in mode dark', () => {
    const media = fakeMediaQuery(false);
    vi.stubGlobal('matchMedia', media.matchMedia);
    act(() => root.render(<ThemeProvider><Probe /></ThemeProvider>));
    expect(state.resolvedTheme).toBe('cyber-zen');
    expect(document.documentElement.classList.contains('dark')).toBe(true);

    act(() => media.flip(true));
    expect(state.resolvedTheme).toBe('ink-paper');
    expect(document.documentElement.dataset.theme).toBe('ink-paper');
    expect(document.documentElement.classList.contains('dark')).toBe(false);

    act(() => state.setModeOverride('dark'));
    expect(localStorage.getItem('app-theme-mode')).toBe('dark');
    act(() => media.flip(false));
    act(() => media.flip(true));
    expect(state.resolvedTheme).toBe('cyber-zen');
    expect(document.documentElement.dataset.themeMode).toBe('dark');
  });

  it('stores the picked theme and keeps the change when storage refuses it', () => {
    vi.stubGlobal('matchMedia', fakeMediaQuery(false).matchMedia);
    act(() => root.render(<ThemeProvider><Probe /></ThemeProvider>));
    act(() => state.setTheme('forest'));
    expect(localStorage.getItem('app-theme')).toBe('forest');
    expect(state.resolvedTheme).toBe('forest');

    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    act(() => state.setTheme('ocean'));
    expect(state.theme).toBe('ocean');
    expect(document.documentElement.dataset.theme).toBe('ocean');
    setItem.mockRestore();
  });

  it('stops listening to the media query when it ends', () => {
    const media = fakeMediaQuery(false);
    vi.stubGlobal('matchMedia', media.matchMedia);
    act(() => root.render(<ThemeProvider><Probe /></ThemeProvider>));
    expect(media.listenerCount()).toBe(1);
    act(() => root.render(<></>));
    expect(media.listenerCount()).toBe(0);
  });

  it('screens outside the state see the defaults', () => {
    act(() => root.render(<Probe />));
    expect(state.theme).toBe('cyber-zen');
    expect(state.resolvedTheme).toBe('cyber-zen');
    expect(state.modeOverride).toBe('system');
    expect(() => state.setTheme('ocean')).not.toThrow();
  });
});
