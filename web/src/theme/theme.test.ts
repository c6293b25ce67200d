import { describe, expect, it } from 'vitest';
import { PALETTES, THEMES, THEME_PROPERTIES, type ThemeId, type ThemeMode } from './palettes';
import { applyTheme, readStoredMode, readStoredTheme, resolveTheme, swatchColor, themePickerEntries } from './theme';

function storage(entries: Record<string, string>) {
  return { getItem: (k: string) => (k in entries ? entries[k] : null) };
}

describe('palettes', () => {
  it('has ten themes with 27 values each, paired light to dark', () => {
    expect(THEMES).toHaveLength(10);
    expect(THEME_PROPERTIES).toHaveLength(27);
    for (const t of THEMES) {
      expect(PALETTES[t.id]).toHaveLength(27);
      const lightPair = THEMES.find((x) => x.id === t.light)!;
      expect(lightPair.kind).toBe('light');
      expect(THEMES.find((x) => x.id === t.dark)!.kind).toBe('dark');
    }
  });
});

describe('stored choice', () => {
  it.each([
    [{}, 'cyber-zen', 'system'],
    [{ 'app-theme': 'sakura', 'app-theme-mode': 'light' }, 'sakura', 'light'],
    [{ 'app-theme': 'nope', 'app-theme-mode': 'auto' }, 'cyber-zen', 'system'],
    [{ 'app-theme': 'constructor', 'app-theme-mode': 'Dark' }, 'cyber-zen', 'system'],
  ])('%j reads as %s / %s', (entries, theme, mode) => {
    expect(readStoredTheme(storage(entries))).toBe(theme);
    expect(readStoredMode(storage(entries))).toBe(mode);
  });

  it('falls back to defaults when storage throws', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
    };
    expect(readStoredTheme(broken)).toBe('cyber-zen');
    expect(readStoredMode(broken)).toBe('system');
  });
});

describe('resolution', () => {
  it.each<[ThemeId, ThemeMode, boolean, ThemeId]>([
    ['cyber-zen', 'system', false, 'cyber-zen'],
    ['cyber-zen', 'system', true, 'ink-paper'],
    ['sakura', 'light', false, 'amethyst'],
    ['sakura', 'dark', true, 'sakura'],
    ['parchment', 'dark', true, 'forest'],
    ['parchment', 'system', true, 'parchment'],
    ['ink-paper', 'dark', true, 'cyber-zen'],
  ])('%s in mode %s (light system: %s) gives %s', (theme, mode, light, want) => {
    expect(resolveTheme(theme, mode, light)).toBe(want);
  });
});

describe('applyTheme', () => {
  it('writes properties in order, the data attributes and the dark class', () => {
    const root = document.createElement('html');
    applyTheme(root, 'cyber-zen', 'system');
    expect(root.style.getPropertyValue('--background')).toBe('240 20% 3.5%');
    expect(root.style.getPropertyValue('--sidebar-ring')).toBe('158 88% 45%');
    expect(root.style.item(0)).toBe('--background');
    expect(root.style.length).toBe(27);
    expect(root.dataset.theme).toBe('cyber-zen');
    expect(root.dataset.themeMode).toBe('system');
    expect(root.classList.contains('dark')).toBe(true);

    applyTheme(root, 'ink-paper', 'light');
    expect(root.classList.contains('dark')).toBe(false);
    expect(root.dataset.theme).toBe('ink-paper');
    expect(root.style.getPropertyValue('--background')).toBe('0 0% 100%');
  });
});

describe('swatches', () => {
  it.each([
    ['158 88% 45%', '#0ed88e'],
    ['0 0% 100%', '#ffffff'],
    ['240 6% 12%', '#1d1d20'],
    ['240 6 12', '#000000'],
    ['hsl(1 2% 3%)', '#000000'],
    ['360 100% 50%', '#ff0000'],
  ])('%s is %s', (value, hex) => {
    expect(swatchColor(value)).toBe(hex);
  });

  it('gives every picker entry its primary and secondary swatch', () => {
    const entries = themePickerEntries();
    expect(entries.map((e) => e.id)).toEqual(THEMES.map((t) => t.id));
    expect(entries[0]).toMatchObject({ id: 'cyber-zen', label: '赛博禅', labelEn: 'Cyber Zen' });
    expect(entries[0].colors[0]).toBe('#0ed88e');
    for (const e of entries) for (const c of e.colors) expect(c).toMatch(/^#[0-9a-f]{6}$/);
  });
});
