// The shell store: the interface's copy of the desktop shell state and the local library lists.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import * as lib from '../data/library';
import type { Annotation, Article, Book, Flashcard, Paper, Viewpoint } from '../data/records';
import { hasNativeDesktopBridge, loadNativeDesktopShellState, persistNativeDesktopShellState } from '../lib/commands';
import type { NativeAnnotationInput, NativeFlashcardInput } from '../lib/commands';
import { useTheme } from '../theme/ThemeProvider';
import {
  defaultShellState,
  mirrorForm,
  normalizeShellState,
  overlayDesktopState,
  persistedForm,
  readMirror,
  runtimeDescriptor,
  SHELL_MIRROR_KEY,
  type Preferences,
  type ShellState,
  type StorageState,
} from './shellState';

export const RAIL_KEY = 'desktop:sidebar:rail:open';

export interface ShellStore extends ShellState {
  isHydrating: boolean;
  isLocalViewpointsLoading: boolean;
  isLocalAnnotationsLoading: boolean;
  localViewpoints: Viewpoint[];
  localAnnotations: Annotation[];
  localFlashcards: Flashcard[];
  localBooks: Book[];
  localPapers: Paper[];
  localArticles: Article[];
  syncQueueDepth: number;
  lastSyncAttemptAt: null;
  nextSyncRetryAt: null;
  syncConflicts: never[];
  leftRailOpen: boolean;
  drawerOpen: boolean;
  setAirGapped(flag: boolean): void;
  updatePreferences(p: Partial<Preferences>): void;
  updateStorage(p: Partial<StorageState>): void;
  flushShellState(): Promise<void>;
  refreshLocalViewpoints(): Promise<void>;
  refreshLocalAnnotations(): Promise<void>;
  refreshLocalFlashcards(): Promise<void>;
  refreshLocalBooks(): Promise<void>;
  refreshLocalPapers(): Promise<void>;
  refreshLocalArticles(): Promise<void>;
  createLocalViewpoint(input: lib.ViewpointInput): Promise<Viewpoint>;
  createLocalAnnotation(input: NativeAnnotationInput): Promise<Annotation>;
  createLocalFlashcard(input: NativeFlashcardInput): Promise<Flashcard>;
  reviewLocalFlashcard(id: string, remembered: boolean): Promise<Flashcard>;
  setLeftRailOpen(open: boolean): void;
  setDrawerOpen(open: boolean): void;
}

const ShellContext = createContext<ShellStore | null>(null);

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}
function writeMirror(state: ShellState) {
  try {
    storage()?.setItem(SHELL_MIRROR_KEY, JSON.stringify(mirrorForm(state, hasNativeDesktopBridge())));
  } catch {
    // A full or blocked storage loses only the mirror.
  }
}

const firstById = <T extends { id: string }>(item: T, list: T[]) => [item, ...list.filter((x) => x.id !== item.id)];

export function DesktopShellProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<ShellState>(() => defaultShellState());
  const [isHydrating, setHydrating] = useState(true);
  const [vpLoading, setVpLoading] = useState(true);
  const [annLoading, setAnnLoading] = useState(true);
  const [viewpoints, setViewpoints] = useState<Viewpoint[]>([]);
  const [annotations, setAnnotations] = useState<Annotation[]>([]);
  const [flashcards, setFlashcards] = useState<Flashcard[]>([]);
  const [books, setBooks] = useState<Book[]>([]);
  const [papers, setPapers] = useState<Paper[]>([]);
  const [articles, setArticles] = useState<Article[]>([]);
  const [leftRailOpen, setRail] = useState(() => storage()?.getItem(RAIL_KEY) !== 'false');
  const [drawerOpen, setDrawerOpen] = useState(false);
  const stateRef = useRef(state);
  stateRef.current = state;
  // Saving to the core is allowed only for a state the core gave us: the mirror of the
  // desktop program holds blanked secrets, so saving it after a failed load would wipe them.
  const coreMayBeSaved = useRef(false);
  const hydrated = useRef(false);
  const { setModeOverride } = useTheme();

  useEffect(() => {
    let cancelled = false;
    (async () => {
      const mirror = readMirror(storage());
      let next: ShellState;
      let fromCore = false;
      if (hasNativeDesktopBridge()) {
        try {
          const desktop = await loadNativeDesktopShellState();
          next = normalizeShellState(overlayDesktopState(mirror, desktop));
          fromCore = true;
        } catch {
          next = normalizeShellState(mirror);
        }
      } else {
        next = normalizeShellState(mirror);
      }
      next = { ...next, runtime: runtimeDescriptor() };
      if (!fromCore && next.airGapped) next.syncStatus = 'offline';
      const s = next.storage;
      const settled = await Promise.allSettled([
        lib.listViewpoints(s),
        lib.listAnnotations(s),
        lib.listFlashcards(s),
        lib.listBooks(s, 8),
        lib.listPapers(s, 8),
        lib.listArticles(s, 8),
      ]);
      if (cancelled) return;
      const val = <T,>(r: PromiseSettledResult<T[]>): T[] => (r.status === 'fulfilled' ? r.value : []);
      setViewpoints(val(settled[0] as PromiseSettledResult<Viewpoint[]>));
      setAnnotations(val(settled[1] as PromiseSettledResult<Annotation[]>));
      setFlashcards(val(settled[2] as PromiseSettledResult<Flashcard[]>));
      setBooks(val(settled[3] as PromiseSettledResult<Book[]>));
      setPapers(val(settled[4] as PromiseSettledResult<Paper[]>));
      setArticles(val(settled[5] as PromiseSettledResult<Article[]>));
      coreMayBeSaved.current = fromCore;
      setState(next);
      setHydrating(false);
      setVpLoading(false);
      setAnnLoading(false);
    })().catch(() => {
      if (!cancelled) {
        setHydrating(false);
        setVpLoading(false);
        setAnnLoading(false);
      }
    });
    return () => {
      cancelled = true;
    };
  }, []);

  // Every change after hydration: mirror always, the core only when it may be saved.
  useEffect(() => {
    if (isHydrating) return;
    writeMirror(state);
    if (!hydrated.current) {
      hydrated.current = true;
      return; // the loaded state itself needs no save
    }
    if (hasNativeDesktopBridge() && coreMayBeSaved.current) persistNativeDesktopShellState(persistedForm(state)).catch(() => {});
  }, [state, isHydrating]);

  useEffect(() => {
    setModeOverride(isHydrating ? 'system' : state.preferences.themeMode);
  }, [isHydrating, state.preferences.themeMode, setModeOverride]);
  useEffect(() => () => setModeOverride('system'), [setModeOverride]);

  const s = () => stateRef.current.storage;
  const setAirGapped = useCallback((flag: boolean) => {
    setState((cur) => ({
      ...cur,
      airGapped: flag,
      syncStatus: flag ? 'offline' : cur.syncStatus === 'offline' ? 'idle' : cur.syncStatus,
      lastSyncError: flag ? null : cur.lastSyncError,
    }));
  }, []);
  const updatePreferences = useCallback((p: Partial<Preferences>) => setState((cur) => ({ ...cur, preferences: { ...cur.preferences, ...p } })), []);
  const updateStorage = useCallback(
    (p: Partial<StorageState>) => setState((cur) => ({ ...cur, storage: { ...cur.storage, ...p, buckets: p.buckets ?? cur.storage.buckets } })),
    [],
  );
  const flushShellState = useCallback(async () => {
    const cur = stateRef.current;
    writeMirror(cur);
    if (hasNativeDesktopBridge() && coreMayBeSaved.current) await persistNativeDesktopShellState(persistedForm(cur)).catch(() => {});
  }, []);

  const refreshLocalViewpoints = useCallback(async () => setViewpoints(await lib.listViewpoints(s())), []);
  const refreshLocalAnnotations = useCallback(async () => setAnnotations(await lib.listAnnotations(s())), []);
  const refreshLocalFlashcards = useCallback(async () => setFlashcards(await lib.listFlashcards(s())), []);
  const refreshLocalBooks = useCallback(async () => setBooks(await lib.listBooks(s())), []);
  const refreshLocalPapers = useCallback(async () => setPapers(await lib.listPapers(s())), []);
  const refreshLocalArticles = useCallback(async () => setArticles(await lib.listArticles(s())), []);
  const createLocalViewpoint = useCallback(async (input: lib.ViewpointInput) => {
    const v = await lib.createViewpoint(s(), input);
    setViewpoints((cur) => firstById(v, cur));
    return v;
  }, []);
  const createLocalAnnotation = useCallback(async (input: NativeAnnotationInput) => {
    const a = await lib.createAnnotation(s(), input);
    setAnnotations((cur) => firstById(a, cur));
    return a;
  }, []);
  const createLocalFlashcard = useCallback(async (input: NativeFlashcardInput) => {
    const f = await lib.createFlashcard(s(), input);
    setFlashcards((cur) => firstById(f, cur));
    return f;
  }, []);
  const reviewLocalFlashcard = useCallback(async (id: string, remembered: boolean) => {
    const f = await lib.reviewFlashcard(s(), id, remembered);
    setFlashcards((cur) => cur.map((c) => (c.id === f.id ? f : c)));
    return f;
  }, []);
  const setLeftRailOpen = useCallback((open: boolean) => {
    setRail(open);
    try {
      storage()?.setItem(RAIL_KEY, open ? 'true' : 'false');
    } catch {
      // layout flag only
    }
  }, []);

  const value = useMemo<ShellStore>(() => {
    const pending = (l: { syncStatus: string }[]) => l.filter((x) => x.syncStatus !== 'SYNCED').length;
    return {
      ...state,
      isHydrating,
      isLocalViewpointsLoading: vpLoading,
      isLocalAnnotationsLoading: annLoading,
      localViewpoints: viewpoints,
      localAnnotations: annotations,
      localFlashcards: flashcards,
      localBooks: books,
      localPapers: papers,
      localArticles: articles,
      syncQueueDepth: pending(viewpoints) + pending(annotations) + pending(papers) + pending(books) + pending(articles),
      lastSyncAttemptAt: null,
      nextSyncRetryAt: null,
      syncConflicts: [],
      leftRailOpen,
      drawerOpen,
      setAirGapped,
      updatePreferences,
      updateStorage,
      flushShellState,
      refreshLocalViewpoints,
      refreshLocalAnnotations,
      refreshLocalFlashcards,
      refreshLocalBooks,
      refreshLocalPapers,
      refreshLocalArticles,
      createLocalViewpoint,
      createLocalAnnotation,
      createLocalFlashcard,
      reviewLocalFlashcard,
      setLeftRailOpen,
      setDrawerOpen,
    };
  }, [state, isHydrating, vpLoading, annLoading, viewpoints, annotations, flashcards, books, papers, articles, leftRailOpen, drawerOpen,
    setAirGapped, updatePreferences, updateStorage, flushShellState, refreshLocalViewpoints, refreshLocalAnnotations, refreshLocalFlashcards,
    refreshLocalBooks, refreshLocalPapers, refreshLocalArticles, createLocalViewpoint, createLocalAnnotation, createLocalFlashcard,
    reviewLocalFlashcard, setLeftRailOpen]);

  return <ShellContext.Provider value={value}>{children}</ShellContext.Provider>;
}

export function useDesktopShell(): ShellStore {
  const v = useContext(ShellContext);
  if (!v) throw new Error('useDesktopShell must be used within DesktopShellProvider');
  return v;
}
