// The shell store: the interface's copy of the desktop shell state and the local library lists.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import * as lib from '../data/library';
import type { Annotation, Article, Book, Flashcard, Paper, Viewpoint } from '../data/records';
import { hasNativeDesktopBridge, loadNativeDesktopShellState, persistNativeDesktopShellState } from '../lib/commands';
import type { NativeAnnotationInput, NativeFlashcardInput } from '../lib/commands';
import { useTheme } from '../theme/ThemeProvider';
import { errorText, toast } from './toast';
import { createPatchSaver } from '../settings/shellPatch';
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
  /** What the library commands are given: the database the core reported, else none (the core's default). */
  library: lib.StorageRef;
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
  /** Merges into one provider record: "openai", "anthropic" or "local". */
  updateAiProvider(id: keyof ShellState['aiProviders'], p: Record<string, unknown>): void;
  flushShellState(): Promise<void>;
  refreshLocalViewpoints(): Promise<void>;
  refreshLocalAnnotations(): Promise<void>;
  refreshLocalFlashcards(): Promise<void>;
  refreshLocalBooks(): Promise<void>;
  refreshLocalPapers(): Promise<void>;
  refreshLocalArticles(): Promise<void>;
  /** Reloads every library list (on focus, F5 and Ctrl+R); failures are shown as one error toast. */
  refreshLibrary(): Promise<void>;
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

/**
 * The database the library commands name. With a core, only a path the core itself reported
 * (a placeholder such as "~/Zeltoria/…" would name another file); otherwise none, so the core
 * uses its default. In a plain browser the path only tells the browser copies apart.
 */
export function libraryRef(desktopState: unknown, hasBridge: boolean, storage: StorageState): lib.StorageRef {
  if (!hasBridge) return { dbPath: storage.dbPath };
  const d = desktopState as { storage?: { dbPath?: unknown } } | null | undefined;
  const path = d?.storage?.dbPath;
  return typeof path === 'string' && path.trim() !== '' ? { dbPath: path } : {};
}

type Lists = {
  viewpoints: Viewpoint[];
  annotations: Annotation[];
  flashcards: Flashcard[];
  books: Book[];
  papers: Paper[];
  articles: Article[];
};
/** Loads the six lists side by side; a failed one is left out and its error kept. */
export async function loadLists(s: lib.StorageRef): Promise<{ lists: Partial<Lists>; errors: unknown[] }> {
  const settled = await Promise.allSettled([
    lib.listViewpoints(s),
    lib.listAnnotations(s),
    lib.listFlashcards(s),
    lib.listBooks(s, 8),
    lib.listPapers(s, 8),
    lib.listArticles(s, 8),
  ]);
  const names = ['viewpoints', 'annotations', 'flashcards', 'books', 'papers', 'articles'] as const;
  const lists: Partial<Lists> = {};
  const errors: unknown[] = [];
  settled.forEach((r, i) => {
    if (r.status === 'fulfilled') (lists as Record<string, unknown>)[names[i]] = r.value;
    else errors.push(r.reason);
  });
  return { lists, errors };
}
const reportListErrors = (errors: unknown[]) => {
  if (errors.length > 0) toast.error('无法读取本地资料', { description: errorText(errors[0], '桌面端命令失败') });
};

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
  const libraryRefCurrent = useRef<lib.StorageRef>({});
  const [library, setLibrary] = useState<lib.StorageRef>({});
  const stateRef = useRef(state);
  stateRef.current = state;
  // Saving to the core is allowed only for a state the core gave us: the mirror of the
  // desktop program holds blanked secrets, so saving it after a failed load would wipe them.
  const coreMayBeSaved = useRef(false);
  const hydrated = useRef(false);
  const { setModeOverride } = useTheme();
  const installLists = useCallback((l: Partial<Lists>) => {
    if (l.viewpoints) setViewpoints(l.viewpoints);
    if (l.annotations) setAnnotations(l.annotations);
    if (l.flashcards) setFlashcards(l.flashcards);
    if (l.books) setBooks(l.books);
    if (l.papers) setPapers(l.papers);
    if (l.articles) setArticles(l.articles);
  }, []);

  useEffect(() => {
    let cancelled = false;
    (async () => {
      const mirror = readMirror(storage());
      let next: ShellState;
      let fromCore = false;
      let desktop: unknown = null;
      const bridge = hasNativeDesktopBridge();
      if (bridge) {
        try {
          desktop = await loadNativeDesktopShellState();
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
      libraryRefCurrent.current = libraryRef(desktop, bridge, next.storage);
      const { lists, errors } = await loadLists(libraryRefCurrent.current);
      if (cancelled) return;
      installLists(lists);
      reportListErrors(errors);
      coreMayBeSaved.current = fromCore;
      setLibrary(libraryRefCurrent.current);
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

  // The core gets the edited fields only, laid over its own current state after a pause, so a
  // burst of keystrokes is one save and what the core changed meanwhile is kept.
  const saver = useRef<ReturnType<typeof createPatchSaver> | null>(null);
  saver.current ??= createPatchSaver({
    load: () => loadNativeDesktopShellState(),
    save: (st) => persistNativeDesktopShellState(st),
    current: () => persistedForm(stateRef.current),
  });
  const savedForm = useRef<ReturnType<typeof persistedForm> | null>(null);
  useEffect(() => () => saver.current?.dispose(), []);

  // Every change after hydration: mirror always, the core only when it may be saved.
  useEffect(() => {
    if (isHydrating) return;
    writeMirror(state);
    const form = persistedForm(state);
    if (!hydrated.current) {
      hydrated.current = true;
      savedForm.current = form;
      return; // the loaded state itself needs no save
    }
    if (hasNativeDesktopBridge() && coreMayBeSaved.current) saver.current?.note(savedForm.current, form);
    savedForm.current = form;
  }, [state, isHydrating]);

  useEffect(() => {
    setModeOverride(isHydrating ? 'system' : state.preferences.themeMode);
  }, [isHydrating, state.preferences.themeMode, setModeOverride]);
  useEffect(() => () => setModeOverride('system'), [setModeOverride]);

  const s = () => libraryRefCurrent.current;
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
    if (hasNativeDesktopBridge() && coreMayBeSaved.current && savedForm.current) {
      const form = persistedForm(cur);
      saver.current?.note(savedForm.current, form);
      savedForm.current = form;
      await saver.current?.flush();
    }
  }, []);
  const updateAiProvider = useCallback(
    (id: keyof ShellState['aiProviders'], p: Record<string, unknown>) =>
      setState((cur) => ({ ...cur, aiProviders: { ...cur.aiProviders, [id]: { ...cur.aiProviders[id], ...p } } })),
    [],
  );

  const refreshLocalViewpoints = useCallback(async () => setViewpoints(await lib.listViewpoints(s())), []);
  const refreshLocalAnnotations = useCallback(async () => setAnnotations(await lib.listAnnotations(s())), []);
  const refreshLocalFlashcards = useCallback(async () => setFlashcards(await lib.listFlashcards(s())), []);
  const refreshLocalBooks = useCallback(async () => setBooks(await lib.listBooks(s())), []);
  const refreshLocalPapers = useCallback(async () => setPapers(await lib.listPapers(s())), []);
  const refreshLocalArticles = useCallback(async () => setArticles(await lib.listArticles(s())), []);
  const refreshing = useRef<Promise<void> | null>(null);
  const refreshLibrary = useCallback(() => {
    // Focus and key presses come in bursts; one reload at a time serves them all.
    if (!refreshing.current)
      refreshing.current = loadLists(s())
        .then(({ lists, errors }) => {
          installLists(lists);
          reportListErrors(errors);
        })
        .finally(() => {
          refreshing.current = null;
        });
    return refreshing.current;
  }, [installLists]);

  // Rows written outside the window (zelto_invoke, the extension bridge) appear when the window
  // is looked at again, and on F5 / Ctrl+R, which here reload the lists, not the page.
  useEffect(() => {
    if (isHydrating) return;
    const onFocus = () => void refreshLibrary();
    const onVisible = () => {
      if (document.visibilityState === 'visible') void refreshLibrary();
    };
    const onKey = (e: KeyboardEvent) => {
      const reload = e.key === 'F5' || ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'r');
      if (!reload) return;
      e.preventDefault();
      void refreshLibrary();
    };
    window.addEventListener('focus', onFocus);
    document.addEventListener('visibilitychange', onVisible);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('focus', onFocus);
      document.removeEventListener('visibilitychange', onVisible);
      window.removeEventListener('keydown', onKey);
    };
  }, [isHydrating, refreshLibrary]);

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
      library,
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
      updateAiProvider,
      flushShellState,
      refreshLocalViewpoints,
      refreshLocalAnnotations,
      refreshLocalFlashcards,
      refreshLocalBooks,
      refreshLocalPapers,
      refreshLocalArticles,
      refreshLibrary,
      createLocalViewpoint,
      createLocalAnnotation,
      createLocalFlashcard,
      reviewLocalFlashcard,
      setLeftRailOpen,
      setDrawerOpen,
    };
  }, [state, library, isHydrating, vpLoading, annLoading, viewpoints, annotations, flashcards, books, papers, articles, leftRailOpen, drawerOpen,
    setAirGapped, updatePreferences, updateStorage, updateAiProvider, flushShellState, refreshLocalViewpoints, refreshLocalAnnotations, refreshLocalFlashcards,
    refreshLocalBooks, refreshLocalPapers, refreshLocalArticles, refreshLibrary, createLocalViewpoint, createLocalAnnotation, createLocalFlashcard,
    reviewLocalFlashcard, setLeftRailOpen]);

  return <ShellContext.Provider value={value}>{children}</ShellContext.Provider>;
}

export function useDesktopShell(): ShellStore {
  const v = useContext(ShellContext);
  if (!v) throw new Error('useDesktopShell must be used within DesktopShellProvider');
  return v;
}
