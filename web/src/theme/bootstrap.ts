// The inline theme bootstrap: the first script of the page head, run before anything is
// painted. The function is serialised into index.html at build time, so it must not refer to
// anything outside its own body.
import { DEFAULT_THEME, LIGHT_THEMES, PALETTES, THEMES, THEME_KEY, THEME_MODE_KEY, THEME_PROPERTIES } from './palettes';

export interface BootstrapData {
  palettes: Record<string, readonly string[]>;
  properties: readonly string[];
  light: readonly string[];
  lightPair: Record<string, string>;
  darkPair: Record<string, string>;
  defaultTheme: string;
  themeKey: string;
  modeKey: string;
}

export function bootstrapData(): BootstrapData {
  const lightPair: Record<string, string> = {};
  const darkPair: Record<string, string> = {};
  for (const t of THEMES) {
    lightPair[t.id] = t.light;
    darkPair[t.id] = t.dark;
  }
  return {
    palettes: PALETTES,
    properties: THEME_PROPERTIES,
    light: LIGHT_THEMES,
    lightPair,
    darkPair,
    defaultTheme: DEFAULT_THEME,
    themeKey: THEME_KEY,
    modeKey: THEME_MODE_KEY,
  };
}

export function themeBootstrap(d: BootstrapData, w: Window): void {
  try {
    const has = (o: object, k: unknown) => typeof k === 'string' && Object.prototype.hasOwnProperty.call(o, k);
    const stored = w.localStorage.getItem(d.themeKey);
    const theme = has(d.palettes, stored) ? (stored as string) : d.defaultTheme;
    const storedMode = w.localStorage.getItem(d.modeKey);
    const mode = storedMode === 'light' || storedMode === 'dark' ? storedMode : 'system';
    let light = false;
    if (mode === 'system') {
      try {
        light = Boolean(w.matchMedia && w.matchMedia('(prefers-color-scheme: light)').matches);
      } catch {
        light = false;
      }
    }
    const resolved = mode === 'light' || (mode === 'system' && light) ? d.lightPair[theme] : d.darkPair[theme];
    const root = w.document.documentElement;
    const values = d.palettes[resolved];
    for (let i = 0; i < d.properties.length; i++) root.style.setProperty(d.properties[i], values[i]);
    root.dataset.theme = resolved;
    root.dataset.themeMode = mode;
    if (d.light.indexOf(resolved) < 0) root.classList.add('dark');
    else root.classList.remove('dark');
  } catch {
    // The style sheet's defaults (the default theme) stay in force.
  }
}

/** The text of the inline script element. */
export function bootstrapScriptText(): string {
  return `(${themeBootstrap.toString()})(${JSON.stringify(bootstrapData())},window);`;
}
