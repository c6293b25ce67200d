// The theme state of the application script: one per page, around all screens.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { THEME_KEY, THEME_MODE_KEY, type ThemeId, type ThemeMode, DEFAULT_THEME } from './palettes';
import { applyTheme, prefersLight, readStoredMode, readStoredTheme, resolveTheme } from './theme';

export interface ThemeState {
  theme: ThemeId;
  setTheme: (id: ThemeId) => void;
  resolvedTheme: ThemeId;
  modeOverride: ThemeMode;
  setModeOverride: (mode: ThemeMode) => void;
}

const fallback: ThemeState = {
  theme: DEFAULT_THEME,
  setTheme: () => {},
  resolvedTheme: DEFAULT_THEME,
  modeOverride: 'system',
  setModeOverride: () => {},
};

const ThemeContext = createContext<ThemeState>(fallback);

function safeStorage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

function store(key: string, value: string) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // The change stays in force for this run only.
  }
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState<ThemeId>(() => readStoredTheme(safeStorage()));
  const [mode, setModeState] = useState<ThemeMode>(() => readStoredMode(safeStorage()));
  const [systemLight, setSystemLight] = useState<boolean>(() => prefersLight(window));

  useEffect(() => {
    let query: MediaQueryList | undefined;
    try {
      query = window.matchMedia?.('(prefers-color-scheme: light)');
    } catch {
      query = undefined;
    }
    if (!query) return;
    const onChange = (e: MediaQueryListEvent) => setSystemLight(e.matches);
    query.addEventListener?.('change', onChange);
    return () => query?.removeEventListener?.('change', onChange);
  }, []);

  const resolvedTheme = resolveTheme(theme, mode, systemLight);
  useEffect(() => {
    applyTheme(document.documentElement, resolvedTheme, mode);
  }, [resolvedTheme, mode]);

  const setTheme = useCallback((id: ThemeId) => {
    setThemeState(id);
    store(THEME_KEY, id);
  }, []);
  const setModeOverride = useCallback((m: ThemeMode) => {
    setModeState(m);
    store(THEME_MODE_KEY, m);
  }, []);

  const value = useMemo(
    () => ({ theme, setTheme, resolvedTheme, modeOverride: mode, setModeOverride }),
    [theme, setTheme, resolvedTheme, mode, setModeOverride],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeState {
  return useContext(ThemeContext);
}
