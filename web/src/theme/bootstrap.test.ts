import { beforeEach, describe, expect, it, vi } from 'vitest';
import { bootstrapData, bootstrapScriptText, themeBootstrap } from './bootstrap';

// Runs the serialised bootstrap exactly as the page does, against the test document.
function runInline(opts: { light?: boolean; matchMediaThrows?: boolean } = {}) {
  const matchMedia = opts.matchMediaThrows
    ? () => {
        throw new Error('no media queries');
      }
    : (q: string) => ({ matches: q === '(prefers-color-scheme: light)' && !!opts.light }) as MediaQueryList;
  vi.stubGlobal('matchMedia', matchMedia);
  new Function(bootstrapScriptText())();
  vi.unstubAllGlobals();
}

const root = () => document.documentElement;

describe('inline theme bootstrap', () => {
  beforeEach(() => {
    localStorage.clear();
    root().removeAttribute('style');
    root().removeAttribute('data-theme');
    root().removeAttribute('data-theme-mode');
    root().className = '';
  });

  it('empty storage on a dark system: cyber-zen, system, dark class', () => {
    runInline({ light: false });
    expect(root().dataset.theme).toBe('cyber-zen');
    expect(root().dataset.themeMode).toBe('system');
    expect(root().classList.contains('dark')).toBe(true);
    expect(root().style.getPropertyValue('--primary')).toBe('158 88% 45%');
  });

  it('empty storage on a light system: ink-paper without the dark class', () => {
    runInline({ light: true });
    expect(root().dataset.theme).toBe('ink-paper');
    expect(root().dataset.themeMode).toBe('system');
    expect(root().classList.contains('dark')).toBe(false);
  });

  it.each([
    ['sakura', 'light', false, 'amethyst'],
    ['sakura', 'dark', true, 'sakura'],
    ['parchment', 'dark', true, 'forest'],
    ['parchment', 'system', true, 'parchment'],
    ['unknown', 'auto', false, 'cyber-zen'],
  ])('stored %s / %s (light system %s) applies %s', (theme, mode, light, want) => {
    localStorage.setItem('app-theme', theme);
    localStorage.setItem('app-theme-mode', mode);
    runInline({ light });
    expect(root().dataset.theme).toBe(want);
  });

  it('a failing media query counts as a dark preference', () => {
    runInline({ matchMediaThrows: true });
    expect(root().dataset.theme).toBe('cyber-zen');
  });

  it('ends silently when storage is refused', () => {
    const w = {
      get localStorage(): Storage {
        throw new Error('denied');
      },
      document,
    } as unknown as Window;
    expect(() => themeBootstrap(bootstrapData(), w)).not.toThrow();
    expect(root().dataset.theme).toBeUndefined();
    expect(root().classList.contains('dark')).toBe(false);
  });
});
