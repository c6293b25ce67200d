// Theme resolution, application to the root element and picker swatches.
import {
  DEFAULT_THEME,
  LIGHT_THEMES,
  PALETTES,
  THEMES,
  THEME_KEY,
  THEME_MODE_KEY,
  THEME_PROPERTIES,
  type ThemeId,
  type ThemeMode,
} from './palettes';

const BY_ID = new Map(THEMES.map((t) => [t.id, t]));

export function isThemeId(value: unknown): value is ThemeId {
  return typeof value === 'string' && BY_ID.has(value as ThemeId);
}

/** The stored theme id, or the default when storage is empty, unknown or unreadable. */
export function readStoredTheme(storage: Pick<Storage, 'getItem'> | undefined): ThemeId {
  try {
    const value = storage?.getItem(THEME_KEY);
    return isThemeId(value) ? value : DEFAULT_THEME;
  } catch {
    return DEFAULT_THEME;
  }
}

/** "light" or "dark" exactly as stored; anything else is "system". */
export function readStoredMode(storage: Pick<Storage, 'getItem'> | undefined): ThemeMode {
  try {
    const value = storage?.getItem(THEME_MODE_KEY);
    return value === 'light' || value === 'dark' ? value : 'system';
  } catch {
    return 'system';
  }
}

/** Whether the web view prefers a light scheme; a missing or failing query counts as no. */
export function prefersLight(win: Pick<Window, 'matchMedia'> | undefined): boolean {
  try {
    return Boolean(win?.matchMedia?.('(prefers-color-scheme: light)')?.matches);
  } catch {
    return false;
  }
}

export function resolveTheme(theme: ThemeId, mode: ThemeMode, systemPrefersLight: boolean): ThemeId {
  const info = BY_ID.get(theme) ?? BY_ID.get(DEFAULT_THEME)!;
  if (mode === 'light') return info.light;
  if (mode === 'dark') return info.dark;
  return systemPrefersLight ? info.light : info.dark;
}

export function isLightTheme(theme: ThemeId): boolean {
  return LIGHT_THEMES.includes(theme);
}

/** Writes the resolved palette, the two data attributes and the "dark" class onto `root`. */
export function applyTheme(root: HTMLElement, resolved: ThemeId, mode: ThemeMode): void {
  const values = PALETTES[resolved];
  THEME_PROPERTIES.forEach((prop, i) => root.style.setProperty(prop, values[i]));
  root.dataset.theme = resolved;
  root.dataset.themeMode = mode;
  root.classList.toggle('dark', !isLightTheme(resolved));
}

/** "H S% L%" to "#rrggbb"; text of any other form gives "#000000". */
export function swatchColor(value: string): string {
  const m = /^(\d+(?:\.\d+)?)\s+(\d+(?:\.\d+)?)%\s+(\d+(?:\.\d+)?)%$/.exec(value);
  if (!m) return '#000000';
  const h = Number(m[1]) % 360;
  const s = Number(m[2]) / 100;
  const l = Number(m[3]) / 100;
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const hp = h / 60;
  const x = c * (1 - Math.abs((hp % 2) - 1));
  let rgb: [number, number, number];
  if (hp < 1) rgb = [c, x, 0];
  else if (hp < 2) rgb = [x, c, 0];
  else if (hp < 3) rgb = [0, c, x];
  else if (hp < 4) rgb = [0, x, c];
  else if (hp < 5) rgb = [x, 0, c];
  else rgb = [c, 0, x];
  const mm = l - c / 2;
  const hex = rgb.map((v) => {
    const n = Math.min(255, Math.max(0, Math.floor((v + mm) * 255 + 0.5)));
    return n.toString(16).padStart(2, '0');
  });
  return `#${hex.join('')}`;
}

export interface ThemePickerEntry {
  id: ThemeId;
  label: string;
  labelEn: string;
  colors: [string, string];
}

const PRIMARY = THEME_PROPERTIES.indexOf('--primary');
const SECONDARY = THEME_PROPERTIES.indexOf('--secondary');

export function themePickerEntries(): ThemePickerEntry[] {
  return THEMES.map((t) => ({
    id: t.id,
    label: t.label,
    labelEn: t.labelEn,
    colors: [swatchColor(PALETTES[t.id][PRIMARY]), swatchColor(PALETTES[t.id][SECONDARY])],
  }));
}
