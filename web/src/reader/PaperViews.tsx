// The three views of one paper (HTML, PDF, text) with the reader's toolbar, the jump history,
// reading positions, pins, the table-of-contents overlay, the inspector side panel, deep links,
// sharing, full screen, area notes on the PDF, person cards and the reading-activity log.
import { ReadingHints } from './ReadingHints';
import { sectionsOff } from '../frame/sectionsOff';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { compactArgs, hasNativeDesktopBridge, invokeDesktopCommand } from '../lib/commands';
import { loadRemoteViewpoint, logRemoteActivity, RemoteError, shortenRemoteLink, updateRemoteAnnotation } from '../lib/remote';
import { ONCE_KEYS, parseLocate, type KnownPerson } from './deepLinks';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { errorText, toast } from '../frame/toast';
import type { Citation } from '../data/records';
import { availableViews, firstView, pdfSource, VIEW_KEY, VIEW_LABELS, type ReaderArticle, type ReaderView } from './views';
import { citeTarget, type Locator, type ReaderNote } from './payload';
import { useRemoteAccount, useRemoteOptions } from './remoteQueries';
import { PersonCard } from './PersonCard';
import { COMPOSER_COLORS, DEFAULT_HIGHLIGHT, HIGHLIGHT_COLORS } from './colors';
import { quickHighlightInput, quickSource, quickText, quickViewpointInput, QUICK_TOASTS, type QuickOf } from './quickNotes';
import { goBack, goForward, loadPins, loadProgress, pinsKey, PIN_LIMIT, progressKey, recordJump, togglePin, type History, type Pin, type Position } from './readerState';
import { currentHeadingIndex, headingLevel, headingMatches, pdfAreaPinId, shareLink, textSections, textSummary, type OutlineEntry } from './readerNav';
import { HtmlView, revealElement, type FloatTarget } from './HtmlView';
import type { HtmlTextSelection, MarkRange } from './htmlMarks';
import { PdfView, type PdfArea, type PdfBox, type PdfController, type PdfTextSelection } from './PdfView';
import { TextView, focusBlock, hiddenBlocks, initialFolds, type TextSelection } from './TextView';
import { StructureNav, useStructure } from './StructureNav';
import { BlockRail, ResearchInspector, useResearchDesk, type Desk } from './ResearchInspector';
import { readerBlockHit } from './inspector';
import { CompanionPanel, type PinnedSelection } from './CompanionPanel';
import { BlockExtras } from './BlockExtras';
import { BilingualLayer } from './BilingualLayer';
import { PANE_MIN_WIDTH } from './translation';
import { NoteDialog } from './NoteDialog';
import { noteKind, PAID_PRICES, paidPatch } from './noteDetail';
import { annotationCounts, viewpointCounts } from './inspector';
import { companionAvailable } from './companion';

const contentArea = () => document.querySelector<HTMLElement>('[data-testid=section-content]');

function store(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

interface Draft {
  blockId: string;
  quote: string;
  locator: Locator;
  area?: PdfArea;
  /** Where the selection sits in the window, for the toolbar and the composer. */
  at?: Anchor;
}
interface Anchor {
  left: number;
  top: number;
  bottom: number;
}
// The last pointer release in the window: where an area selection (which has no text range) ends.
let lastPointer: Anchor | null = null;
if (typeof window !== 'undefined')
  window.addEventListener('mouseup', (e) => (lastPointer = { left: e.clientX, top: e.clientY, bottom: e.clientY }), true);
/** The current text selection's box, else the last pointer release. */
function selectionAnchor(): Anchor | undefined {
  const sel = document.getSelection();
  if (sel && !sel.isCollapsed && sel.rangeCount > 0) {
    const r = sel.getRangeAt(0).getBoundingClientRect();
    if (r.width > 0 || r.height > 0) return { left: r.left, top: r.top, bottom: r.bottom };
  }
  return lastPointer ?? undefined;
}
const rem = () => parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
/** The selection toolbar: 44 px above the selection, else 12 px below it, within the window. */
export function toolbarPlace(at: Anchor, win: { width: number; height: number }, width = 420): { left: number; top: number } {
  const top = at.top - 44 >= 8 ? at.top - 44 : Math.min(at.bottom + 12, win.height - 52);
  return { left: Math.max(8, Math.min(at.left, win.width - width - 8)), top };
}
/** The composer near the selection: its left edge at most 26.75 rem from the window's right edge, its top at most 15 rem from the bottom. */
export function composerPlace(at: Anchor, win: { width: number; height: number }, remPx: number): { left: number; top: number } {
  return { left: Math.max(8, Math.min(at.left, win.width - 26.75 * remPx)), top: Math.max(8, Math.min(at.bottom + 8, win.height - 15 * remPx)) };
}
/** A place to reveal: a locator, else a block id alone (the store's annotations keep no locator). */
interface Reveal {
  locator: Locator | null;
  blockId: string | null;
  flash: boolean;
}
// A viewpoint that the service says is not there, or not for this reader.
const ABSENT = [401, 403, 404, 410];
const PARAGRAPH = 'p, li, td, th, figcaption, dd, .ltx_title';
const collapse = (t: string, n = 600) => t.replace(/\s+/g, ' ').trim().slice(0, n);
const pageOfBlock = (blockId: string) => {
  const m = /^pdf-p(\d+)$/.exec(blockId);
  return m ? Number(m[1]) : null;
};

export function PaperViews({ id, article, targetType, payloadNotes = [] }: { id: string; article: ReaderArticle; targetType: 'PAPER' | 'ARTICLE'; payloadNotes?: ReaderNote[] }) {
  const shell = useDesktopShell();
  const remote = useRemoteOptions();
  const [params, setParams] = useSearchParams();
  const navigate = useNavigate();
  const views = availableViews(article);
  const [view, setView] = useState<ReaderView | null>(() => firstView(views, store()?.getItem(VIEW_KEY) ?? null));
  const [history, setHistory] = useState<History>({ back: [], forward: [] });
  const [tocOpen, setTocOpen] = useState(false);
  const [panel, setPanel] = useState<{ open: boolean; tab: PanelTab }>({ open: false, tab: 'notes' });
  const [railOpen, setRailOpen] = useState(false);
  const [inlineOn, setInlineOn] = useState(false);
  const [bilingual, setBilingual] = useState(false);
  const [htmlReady, setHtmlReady] = useState(false);
  useEffect(() => setHtmlReady(false), [article.htmlUrl, view]);
  const [composerViewpoint, setComposerViewpoint] = useState(false);
  // Wide readers show the translations in a pane beside the source text.
  const column = useRef<HTMLDivElement>(null);
  const [wide, setWide] = useState(false);
  const [paneEl, setPaneEl] = useState<HTMLElement | null>(null);
  useEffect(() => {
    const el = column.current;
    if (!el) return;
    const measure = () => setWide(el.clientWidth >= PANE_MIN_WIDTH);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const [pinnedAsk, setPinnedAsk] = useState<PinnedSelection | null>(null);
  const companion = companionAvailable(shell.aiProviders.local as Record<string, unknown>);
  const desk = useResearchDesk(id, article.content, () => setPanel({ open: true, tab: 'research' }));
  const [showNotes, setShowNotes] = useState(true);
  const [fullscreen, setFullscreen] = useState(false);
  const [color, setColor] = useState<string>(DEFAULT_HIGHLIGHT);
  const [areaMode, setAreaMode] = useState(false);
  const [pins, setPins] = useState<Pin[]>(() => loadPins(store(), id));
  const [outline, setOutline] = useState<{ entries: OutlineEntry[] | null; total: number }>({ entries: null, total: 0 });
  const [pdfPage, setPdfPage] = useState(1);
  const [currentEntry, setCurrentEntry] = useState<string | null>(null);
  const [currentHeading, setCurrentHeading] = useState<number>(-1);
  const [folded, setFolded] = useState<Set<string>>(new Set());
  const [sessionNotes, setSessionNotes] = useState<ReaderNote[]>([]);
  // Changes made in the detail dialog and the creator tools, over whatever list a note came from.
  const [noteEdits, setNoteEdits] = useState<Map<string, Partial<ReaderNote>>>(new Map());
  const [removedNotes, setRemovedNotes] = useState<Set<string>>(new Set());
  const [openNoteId, setOpenNoteId] = useState<string | null>(null);
  const [selection, setSelection] = useState<Draft | null>(null);
  const [composer, setComposer] = useState<Draft | null>(null);
  // While the paper views' toolbar stands, a mouse-down anywhere outside it and the composer
  // drops the selection (the text view's bar has its own close and keys).
  const toolbarShown = !!selection && !(view === 'text' && !selection.area);
  useEffect(() => {
    if (!toolbarShown) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target instanceof Element ? e.target : null;
      if (t?.closest('[data-paper-selection-toolbar], [data-paper-composer]')) return;
      setSelection(null);
    };
    window.addEventListener('mousedown', onDown);
    return () => window.removeEventListener('mousedown', onDown);
  }, [toolbarShown]);
  const structure = useStructure(view === 'html' || views.includes('html') ? article.structureUrl : null);
  const pdf = useRef<PdfController | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const opened = useRef(Date.now());
  const pending = useRef<{ position?: Position; fraction?: number; heading?: string; reveal?: Reveal } | null>(null);
  const sections = useMemo(() => textSections(article.content), [article]);
  // A paper's references and appendices start folded; an article's do not.
  useEffect(() => {
    setFolded(initialFolds(article.content, article.isPaper));
  }, [sections, article.isPaper]);
  const toggleFold = (bid: string) =>
    setFolded((f) => {
      const n = new Set(f);
      if (n.has(bid)) n.delete(bid);
      else n.add(bid);
      return n;
    });
  const toc = structure && structure !== 'failed' ? structure.toc : [];

  // ---- where the reader is
  const tocUnderTop = useCallback((): string | null => {
    let current: string | null = null;
    for (const e of toc) {
      const el = document.getElementById(`pl-${e.id}`);
      if (el && el.getBoundingClientRect().top <= (contentArea()?.getBoundingClientRect().top ?? 0) + 120) current = e.id;
    }
    return current;
  }, [toc]);
  const headingTops = () => {
    const top = contentArea()?.getBoundingClientRect().top ?? 0;
    return sections.map((s) => {
      const el = document.getElementById(`reader-block-${s.block.id}`);
      return el ? el.getBoundingClientRect().top - top : Number.POSITIVE_INFINITY;
    });
  };
  const here = useCallback((): Position => {
    const area = contentArea();
    if (view === 'pdf') {
      const p = pdf.current?.position();
      return { view: 'pdf', pageNumber: p?.pageNumber ?? 1, offsetRatio: p?.offsetRatio ?? 0 };
    }
    if (view === 'html') {
      const anchorId = tocUnderTop();
      const el = anchorId ? document.getElementById(`pl-${anchorId}`) : null;
      const offset = el && area ? area.getBoundingClientRect().top - el.getBoundingClientRect().top : 0;
      return { view: 'html', anchorId, anchorOffset: offset, scrollTop: area?.scrollTop ?? 0 };
    }
    return { view: 'text', scrollTop: area?.scrollTop ?? 0 };
  }, [view, tocUnderTop]);
  const applyNow = (p: Position) => {
    const area = contentArea();
    if (p.view === 'pdf') pdf.current?.goTo(p.pageNumber, p.offsetRatio);
    else if (p.view === 'html' && p.anchorId && document.getElementById(`pl-${p.anchorId}`)) {
      const el = document.getElementById(`pl-${p.anchorId}`)!;
      if (area) area.scrollTop += el.getBoundingClientRect().top - area.getBoundingClientRect().top + p.anchorOffset;
    } else if (area && 'scrollTop' in p) area.scrollTop = p.scrollTop;
  };
  const apply = (p: Position) => {
    if (p.view !== view && views.includes(p.view)) {
      pending.current = { position: p };
      setView(p.view);
    } else applyNow(p);
  };
  const onJump = useCallback(() => setHistory((h) => recordJump(h, here())), [here]);
  const move = (dir: 'back' | 'forward') => {
    const r = dir === 'back' ? goBack(history, here()) : goForward(history, here());
    if (!r) return;
    setHistory(r.history);
    apply(r.to);
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.altKey || (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight')) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
      e.preventDefault();
      move(e.key === 'ArrowLeft' ? 'back' : 'forward');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  // ---- reading positions: saved 500 ms after scrolling stops, never in the first 400 ms
  const saveTimer = useRef<ReturnType<typeof setTimeout>>();
  const savePosition = useCallback(() => {
    if (!view || Date.now() - opened.current < 400) return;
    clearTimeout(saveTimer.current);
    saveTimer.current = setTimeout(() => {
      let record: Record<string, unknown>;
      if (view === 'pdf') {
        const p = pdf.current?.position();
        if (!p) return;
        record = { scrollTop: 0, progress: p.progress, savedAt: Date.now(), anchorId: `p${p.pageNumber}`, anchorOffset: p.offsetRatio };
      } else {
        const area = contentArea();
        if (!area) return;
        const max = Math.max(1, area.scrollHeight - area.clientHeight);
        record = { scrollTop: area.scrollTop, progress: area.scrollTop / max, savedAt: Date.now() };
        if (view === 'html') {
          const pos = here();
          if (pos.view === 'html' && pos.anchorId) Object.assign(record, { anchorId: pos.anchorId, anchorOffset: pos.anchorOffset });
        }
      }
      try {
        store()?.setItem(progressKey(id, view), JSON.stringify(record));
      } catch {
        // positions are a convenience
      }
    }, 500);
  }, [id, view, here]);
  const restorePosition = useCallback(() => {
    if (!view) return;
    const s = store();
    const saved = s ? loadProgress(s, progressKey(id, view)) : null;
    if (!saved) return;
    const area = contentArea();
    if (view === 'pdf') {
      const m = /^p(\d+)$/.exec(saved.anchorId ?? '');
      if (m) pdf.current?.goTo(Number(m[1]), saved.anchorOffset ?? 0);
      else pdf.current?.goToProgress(saved.progress);
    } else if (view === 'html' && saved.anchorId && document.getElementById(`pl-${saved.anchorId}`)) {
      applyNow({ view: 'html', anchorId: saved.anchorId, anchorOffset: saved.anchorOffset ?? 0, scrollTop: saved.scrollTop });
    } else if (area) {
      const max = Math.max(0, area.scrollHeight - area.clientHeight);
      area.scrollTop = view === 'html' && saved.progress ? saved.progress * max : saved.scrollTop;
    }
  }, [id, view]);
  useEffect(() => {
    const area = contentArea();
    if (!area || view === 'pdf') return;
    let frame = 0;
    const onScroll = () => {
      savePosition();
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        if (view === 'html') setCurrentEntry(tocUnderTop());
        if (view === 'text') setCurrentHeading(currentHeadingIndex(headingTops()));
      });
    };
    area.addEventListener('scroll', onScroll);
    return () => {
      area.removeEventListener('scroll', onScroll);
      cancelAnimationFrame(frame);
    };
  });

  // ---- revealing a place: in the locator's own view, else the text view, when the paper has it
  // A block of a folded section is unfolded first and focused once it is drawn.
  const pendingFocus = useRef<{ blockId: string; flash: boolean } | null>(null);
  const revealBlock = (blockId: string, flash = false): boolean => {
    if (focusBlock(blockId, flash)) return true;
    if (!hiddenBlocks(article.content, folded).has(blockId)) return false;
    const at = article.content.findIndex((b) => b.id === blockId);
    const heading = article.content.slice(0, at).reverse().find((b) => headingLevel(b) === 2);
    if (!heading) return false;
    pendingFocus.current = { blockId, flash };
    toggleFold(heading.id);
    return true;
  };
  useEffect(() => {
    const p = pendingFocus.current;
    if (!p) return;
    pendingFocus.current = null;
    focusBlock(p.blockId, p.flash);
  }, [folded]);
  const revealHere = (r: Reveal): boolean => {
    const loc = r.locator;
    const page = loc?.view === 'pdf' ? loc.pdf.pageNumber : r.blockId ? pageOfBlock(r.blockId) : null;
    if (view === 'pdf') {
      if (!page) return false;
      pdf.current?.goTo(page, loc?.view === 'pdf' ? loc.pdf.boundingRect.top : 0);
      return true;
    }
    if (view === 'text') return !!r.blockId && revealBlock(r.blockId, r.flash);
    const byId = (nodeId: string) => {
      const bare = nodeId.replace(/^pl-/, '');
      return document.getElementById(nodeId.startsWith('ph-') ? nodeId : `pl-${bare}`) ?? document.querySelector(`[data-ltx-id="${CSS.escape(bare)}"]`);
    };
    let el: Element | null = null;
    if (loc?.view === 'html') {
      const node = byId(loc.html.nodeId);
      el = loc.html.kind === 'text' ? (node?.closest(PARAGRAPH) ?? node) : node;
    }
    if (!el && r.blockId) el = byId(r.blockId);
    if (!el) return false;
    revealElement(el, r.flash);
    return true;
  };
  const revealPlace = (r: Reveal) => {
    let want: ReaderView;
    if (r.locator) want = r.locator.view;
    else if (r.blockId && pageOfBlock(r.blockId) && views.includes('pdf')) want = 'pdf';
    else if (revealHere(r)) return;
    else want = 'text';
    if (!views.includes(want)) want = 'text';
    if (!views.includes(want) || want === view) {
      revealHere(r);
      return;
    }
    pending.current = { reveal: r };
    setView(want);
  };
  const openCitedViewpoint = async (viewpointId: string, cite: string | null) => {
    let found: unknown = null;
    try {
      found = await loadRemoteViewpoint(viewpointId, remote);
    } catch (e) {
      if (!(e instanceof RemoteError) || !ABSENT.includes(e.status)) {
        toast.error('无法读取观点', { description: errorText(e, '远程服务没有回应') });
        return;
      }
    }
    const t = citeTarget(found, cite, id);
    if (t.kind === 'missing') toast.error('观点不存在或无权查看');
    else if (t.kind === 'elsewhere') toast.error('这条观点没有引用当前文章');
    else revealPlace({ locator: t.locator, blockId: t.blockId, flash: true });
  };

  // ---- a view is ready: a pending jump or carried position first, then the deep link, else the saved position
  const deepLinked = useRef(false);
  const onViewReady = useCallback(() => {
    const p = pending.current;
    pending.current = null;
    if (p?.position) return applyNow(p.position);
    if (p?.reveal) {
      revealHere(p.reveal);
      return;
    }
    if (p?.heading && view === 'html') {
      const entry = toc.find((e) => headingMatches(e.title, p.heading!));
      const el = entry && document.getElementById(`pl-${entry.id}`);
      if (el) return revealElement(el, false);
    }
    if (p?.fraction !== undefined) {
      if (view === 'pdf') return pdf.current?.goToProgress(p.fraction);
      const area = contentArea();
      if (area) area.scrollTop = p.fraction * Math.max(0, area.scrollHeight - area.clientHeight);
      return;
    }
    // A shared address's `locate` and `viewpoint` are for the reader outside the desktop program;
    // they are handled once and then removed from the address.
    if (!deepLinked.current && !hasNativeDesktopBridge() && ONCE_KEYS.some((k) => params.has(k))) {
      deepLinked.current = true;
      const locate = parseLocate(params.get('locate'));
      const viewpoint = params.get('viewpoint');
      const next = new URLSearchParams(params);
      for (const k of ONCE_KEYS) next.delete(k);
      setParams(next, { replace: true });
      if (viewpoint) {
        // Read from the remote service; the reveal follows once it answers.
        void openCitedViewpoint(viewpoint, params.get('cite'));
      } else if (locate) {
        if (locate.kind === 'block') return revealPlace({ locator: null, blockId: locate.id, flash: true });
        const el = document.getElementById(`pl-${locate.id}`) ?? document.querySelector(`[data-ltx-id="${CSS.escape(locate.id)}"]`);
        if (el) return revealElement(el, true);
      }
    }
    const block = params.get('block');
    if (block && !deepLinked.current) {
      deepLinked.current = true;
      const flash = params.get('from') === 'rag';
      if (view === 'text' && revealBlock(block, flash)) return;
      const el = document.getElementById(`pl-${block}`) ?? document.querySelector(`[data-ltx-id="${CSS.escape(block)}"]`);
      if (el) return revealElement(el, flash);
    }
    restorePosition();
  }, [view, toc, params, setParams, restorePosition]);
  useEffect(() => {
    if (view === 'text') onViewReady();
  }, [view]);

  const choose = (v: ReaderView) => {
    if (v === view) return;
    const area = contentArea();
    const carried: { fraction?: number; heading?: string } = {};
    if (view === 'pdf') carried.fraction = pdf.current?.position()?.progress;
    else if (area) carried.fraction = area.scrollTop / Math.max(1, area.scrollHeight - area.clientHeight);
    if (view === 'text' && v === 'html') {
      const i = currentHeadingIndex(headingTops());
      if (i >= 0) carried.heading = sections[i].block.text;
    }
    pending.current = carried;
    setView(v);
    try {
      store()?.setItem(VIEW_KEY, v);
    } catch {
      // remembered for this run only
    }
  };

  // ---- pins
  const toggle = (pin: Pin) => {
    const r = togglePin(pins, pin);
    if (r.result === 'full') return toast.error(`最多同时钉住 ${PIN_LIMIT} 项`, { description: '先在侧栏移除一些再试' });
    setPins(r.pins);
    try {
      store()?.setItem(pinsKey(id), JSON.stringify(r.pins));
    } catch {
      // pins live for this visit only
    }
    if (r.result === 'added') {
      toast('已钉住', { description: pin.label });
      setPanel({ open: true, tab: 'pins' });
    } else toast('已取消钉住');
  };
  const pinnedIds = useMemo(() => new Set(pins.map((p) => p.id)), [pins]);
  const jumpToPin = (p: Pin) => {
    onJump();
    if (p.kind === 'pdf-area' && p.pdf) {
      if (view !== 'pdf') {
        pending.current = { position: { view: 'pdf', pageNumber: p.pdf.pageNumber, offsetRatio: p.pdf.boundingRect.top } };
        setView('pdf');
      } else pdf.current?.goTo(p.pdf.pageNumber, p.pdf.boundingRect.top);
      return;
    }
    const el = p.targetId ? document.querySelector(`[data-ltx-id="${CSS.escape(p.targetId)}"]`) : null;
    if (el) revealElement(el);
    else if (views.includes('html') && view !== 'html') choose('html');
  };

  // ---- annotations: the payload's, the store's on this paper, and those written in this visit
  const notes: ReaderNote[] = useMemo(() => {
    const seen = new Set(sessionNotes.map((n) => n.id));
    const fromPayload = payloadNotes.filter((n) => !seen.has(n.id));
    for (const n of fromPayload) seen.add(n.id);
    const fromStore = shell.localAnnotations
      .filter((a) => a.targetId === id && !seen.has(a.id))
      .map((a) => ({ id: a.id, blockId: a.blockId, locator: null, text: a.selectedText, note: a.note, type: a.type, color: a.highlightColor, isPaid: a.isPaid, price: a.price, isUnlocked: a.isUnlocked }));
    return [...sessionNotes, ...fromPayload, ...fromStore].filter((n) => !removedNotes.has(n.id)).map((n) => (noteEdits.has(n.id) ? { ...n, ...noteEdits.get(n.id) } : n));
  }, [shell.localAnnotations, sessionNotes, payloadNotes, id, noteEdits, removedNotes]);
  const editNote = useCallback((noteId: string, patch: Partial<ReaderNote>) => setNoteEdits((m) => new Map(m).set(noteId, { ...m.get(noteId), ...patch })), []);
  const openNote = notes.find((n) => n.id === openNoteId) ?? null;
  // The creator tools' paid switch and price: shown at once, reverted when the service refuses.
  const setPaid = async (n: ReaderNote, patch: { is_paid: boolean; price: number }) => {
    const before = { isPaid: n.isPaid, price: n.price };
    editNote(n.id, { isPaid: patch.is_paid, price: patch.price });
    try {
      await updateRemoteAnnotation(n.id, patch, remote);
      toast('批注已更新');
    } catch (e) {
      editNote(n.id, before);
      toast.error('批注保存失败', { description: errorText(e, '无法更新批注') });
    }
  };
  const notesByBlock = useMemo(() => {
    const m = new Map<string, ReaderNote[]>();
    for (const n of notes) m.set(n.blockId, [...(m.get(n.blockId) ?? []), n]);
    return m;
  }, [notes]);
  const annCounts = useMemo(() => annotationCounts(shell.localAnnotations, id), [shell.localAnnotations, id]);
  const vpCounts = useMemo(() => viewpointCounts(shell.localViewpoints, id), [shell.localViewpoints, id]);
  const boxes: PdfBox[] = [
    ...(showNotes && !fullscreen
      ? notes.flatMap((n) => {
          if (n.locator?.view !== 'pdf') return [];
          const pdfLoc = n.locator.pdf;
          const rects = pdfLoc.kind === 'text' ? pdfLoc.rects : [pdfLoc.boundingRect];
          return rects.map((rect, i) => ({ id: i === 0 ? n.id : `${n.id}#${i}`, pageNumber: pdfLoc.pageNumber, rect, kind: 'annotation' as const, color: n.color }));
        })
      : []),
    ...pins.flatMap((p) => (p.kind === 'pdf-area' && p.pdf ? [{ id: p.id, pageNumber: p.pdf.pageNumber, rect: p.pdf.boundingRect, kind: 'pin' as const }] : [])),
  ];
  // Floats annotated with an element locator, with the colour of their first annotation.
  const annotatedNodes = useMemo(() => {
    const m = new Map<string, string | null>();
    for (const n of [...notes].reverse()) if (n.locator?.view === 'html' && n.locator.html.kind !== 'text') m.set(n.locator.html.nodeId, n.color);
    return m;
  }, [notes]);
  const marks: MarkRange[] = useMemo(
    () =>
      notes.flatMap((n) =>
        n.locator?.view === 'html' && n.locator.html.kind === 'text'
          ? [{
              nodeId: n.locator.html.nodeId, startOffset: n.locator.html.startOffset, endOffset: n.locator.html.endOffset, id: n.id, color: n.color,
              // A locked paid note shows nothing; an unlocked one its first 120 characters.
              title: n.isPaid && !n.isUnlocked ? undefined : n.note.slice(0, 120) || undefined,
            }]
          : [],
      ),
    [notes],
  );
  // Viewpoints citing a block of this paper mark the quoted text of their citation.
  const citing = useMemo(
    () => shell.localViewpoints.filter((v) => v.citations.some((c) => c.targetId === id && c.blockId)),
    [shell.localViewpoints, id],
  );
  const citeMarks: MarkRange[] = useMemo(
    () =>
      citing.flatMap((v) =>
        v.citations
          .filter((c) => c.targetId === id && c.blockId)
          .map((c) => ({ nodeId: c.blockId!.startsWith('ph-') ? c.blockId! : `pl-${c.blockId}`, startOffset: 0, endOffset: 0, quote: c.snippet, id: v.id, viewpoint: true })),
      ),
    [citing, id],
  );
  const allMarks = useMemo(() => [...marks, ...citeMarks], [marks, citeMarks]);
  const [citePopover, setCitePopover] = useState<string[] | null>(null);
  const onHtmlText = useCallback((t: HtmlTextSelection) => {
    if (t.exact.trim().length < 2) return setSelection(null);
    const blockId = t.nodeId.replace(/^pl-/, '');
    setSelection({
      blockId, quote: t.exact, at: selectionAnchor(),
      locator: { version: 2, blockId, view: 'html', quote: { exact: t.exact, prefix: t.prefix, suffix: t.suffix }, html: { nodeId: t.nodeId, startOffset: t.startOffset, endOffset: t.endOffset, kind: 'text' } },
    });
  }, []);
  const onPlainText = useCallback((t: TextSelection) => {
    if (t.exact.trim().length < 2) return setSelection(null);
    setSelection({ blockId: t.blockId, quote: t.exact, at: selectionAnchor(), locator: { version: 2, blockId: t.blockId, view: 'text', quote: { exact: t.exact, prefix: t.prefix, suffix: t.suffix } } });
  }, []);
  const jumpToNote = (n: ReaderNote) => {
    onJump();
    revealPlace({ locator: n.locator, blockId: n.blockId, flash: true });
  };
  const selectNote = (n: ReaderNote) => {
    setOpenNoteId(n.id);
    jumpToNote(n);
  };
  // Every write-back cites the block it came from, under the write path's own source type.
  const blockHit = (blockId: string, text: string, type: string): Citation => readerBlockHit(id, blockId, type, text);
  const [saving, setSaving] = useState(false);
  const saveNote = async (draft: Draft, note: string, type: ComposerType, noteColor: string) => {
    setSaving(true);
    try {
      const a = await shell.createLocalAnnotation({
        targetType, targetId: id, blockId: draft.blockId, selectedText: draft.quote, note, type, highlightColor: type === 'highlight' ? noteColor : null,
        sourceType: 'READER_WORKBENCH', sourceId: `${id}:${draft.blockId}`, citations: [blockHit(draft.blockId, draft.quote, 'READER_WORKBENCH')],
      });
      setSessionNotes((cur) => [{ id: a.id, blockId: a.blockId, locator: draft.locator, text: a.selectedText, note: a.note, type: a.type, color: a.highlightColor, isPaid: a.isPaid, price: a.price, isUnlocked: a.isUnlocked }, ...cur]);
      setComposer(null);
      setSelection(null);
      toast(type === 'viewpoint' ? '观点已保存' : '批注已保存');
    } catch (e) {
      toast.error('保存失败', { description: errorText(e, '无法创建批注') });
    } finally {
      setSaving(false);
    }
  };
  // ---- one-step write-backs of a selection or a block: a quick highlight, a viewpoint
  const quick = async (kind: 'highlight' | 'viewpoint', of: QuickOf, blockId: string, text: string, toolbar = false) => {
    const texts = QUICK_TOASTS[kind][of];
    const citation = blockHit(blockId, quickText(text, of), quickSource(kind, of));
    try {
      if (kind === 'highlight') {
        await shell.createLocalAnnotation(quickHighlightInput({ id, targetType, blockId, text, of, citation }));
        await shell.refreshLocalAnnotations();
        desk.setTab('queue');
      } else {
        await shell.createLocalViewpoint(quickViewpointInput({ id, blockId, text, of, citation }));
        await shell.refreshLocalViewpoints();
        if (view === 'text') revealBlock(blockId);
      }
    } catch (e) {
      toast.error(texts.failed, { description: errorText(e, '') || undefined });
      return;
    }
    setSelection(null);
    document.getSelection()?.removeAllRanges();
    if (!toolbar) toast(texts.ok);
    else if (kind === 'highlight') toast('已高亮', { description: texts.ok });
    else toast('观点已保存', { description: '已捕获选中文本，请补充你的观点' });
  };
  // Ctrl+H and Ctrl+B, outside input fields: the selection of a paper view, else the focused block.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const key = e.key.toLowerCase();
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || (key !== 'h' && key !== 'b')) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
      e.preventDefault();
      const kind = key === 'h' ? 'highlight' : 'viewpoint';
      if (selection && selection.quote.trim().length >= 2 && (kind === 'viewpoint' || !selection.area)) return void quick(kind, 'selection', selection.blockId, selection.quote);
      // The inspector's selected snippet next, then the focused block (of the page, else of the inspector).
      const snippet = desk.snippet;
      if (snippet && snippet.text.trim().length >= 2) return void quick(kind, 'selection', snippet.id, snippet.text);
      const focused = document.activeElement instanceof HTMLElement ? document.activeElement.closest<HTMLElement>('[data-paper-viewer=text] [data-block-id]') : null;
      const block = (focused && article.content.find((b) => b.id === focused.dataset.blockId)) || desk.focused;
      if (block && block.text.trim().length >= 2) return void quick(kind, 'block', block.id, block.text);
      toast('请先选择文本', { description: key === 'h' ? '框选段落后按 Ctrl+H 高亮标注' : '框选段落后按 Ctrl+B 保存为观点' });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });
  const onArea = (area: PdfArea) => {
    const blockId = `pdf-p${area.pageNumber}`;
    setSelection({
      blockId, quote: collapse(area.text), area, at: lastPointer ?? undefined,
      locator: { version: 2, blockId, view: 'pdf', quote: { exact: collapse(area.text) }, pdf: { pageNumber: area.pageNumber, kind: 'area', boundingRect: area.rect, thumbnailDataUrl: area.thumbnailDataUrl } },
    });
  };
  const onPdfText = useCallback((t: PdfTextSelection | null) => {
    if (!t || t.text.trim().length < 2) return setSelection(null);
    const blockId = `pdf-p${t.pageNumber}`;
    setSelection({
      blockId, quote: t.text, at: selectionAnchor(),
      locator: { version: 2, blockId, view: 'pdf', quote: { exact: t.text }, pdf: { pageNumber: t.pageNumber, kind: 'text', boundingRect: t.boundingRect, rects: t.rects } },
    });
  }, []);
  const onFloat = (t: FloatTarget) => {
    const blockId = t.nodeId;
    const draft: Draft = { blockId, quote: collapse(t.text), at: lastPointer ?? undefined, locator: { version: 2, blockId, view: 'html', quote: { exact: collapse(t.text) }, html: { nodeId: t.nodeId, kind: t.kind } } };
    setComposer(draft);
  };
  const pinArea = (d: Draft) => {
    if (!d.area) return;
    toggle({
      id: pdfAreaPinId(d.area.pageNumber, d.area.rect), kind: 'pdf-area', label: d.quote.slice(0, 200) || `第 ${d.area.pageNumber} 页区域`, createdAt: new Date().toISOString(),
      pdf: { pageNumber: d.area.pageNumber, boundingRect: d.area.rect }, text: d.quote, imageUrl: d.area.imageUrl,
    });
    setSelection(null);
  };

  // ---- reading activity, only for a signed-in user: the start once, the end once near the bottom
  const user = useRemoteAccount();
  const logged = useRef({ start: false, complete: false });
  const logActivity = useCallback(
    async (action: 'READ_START' | 'READ_COMPLETE', durationSeconds?: number) => {
      const entry = { action, targetType, targetId: id, durationSeconds, metadataJson: JSON.stringify({ title: article.title, view }) };
      try {
        if (hasNativeDesktopBridge()) await invokeDesktopCommand('log_reading_activity', compactArgs(entry));
        else await logRemoteActivity(compactArgs(entry), remote);
      } catch {
        // the log is a record of reading, never in the way of it
      }
    },
    [id, targetType, article.title, view, remote.base, remote.airGapped],
  );
  useEffect(() => {
    if (!user || logged.current.start) return;
    logged.current.start = true;
    void logActivity('READ_START');
  }, [user, logActivity]);
  useEffect(() => {
    if (!user) return;
    // Scroll events do not bubble: one capturing listener sees the section's and the PDF view's.
    const onScroll = (e: Event) => {
      const el = e.target;
      if (logged.current.complete || !(el instanceof HTMLElement) || !(el === contentArea() || root.current?.contains(el))) return;
      if (el.scrollHeight - el.scrollTop - el.clientHeight > 80) return;
      logged.current.complete = true;
      void logActivity('READ_COMPLETE', Math.round((Date.now() - opened.current) / 1000));
    };
    document.addEventListener('scroll', onScroll, true);
    return () => document.removeEventListener('scroll', onScroll, true);
  }, [user, logActivity]);

  // ---- person cards of the text view
  const [person, setPerson] = useState<{ person: KnownPerson; at: DOMRect } | null>(null);

  // ---- share and full screen
  const share = async () => {
    // A short link from the remote service when it gives one, else the page's own address.
    const own = window.location.href;
    const short = remote.enabled ? await shortenRemoteLink(own, remote) : null;
    const link = shareLink(short ?? own, targetType);
    try {
      if (!navigator.clipboard?.writeText) throw new Error('no clipboard');
      await navigator.clipboard.writeText(link);
      toast('链接已复制', { description: '阅读链接已复制到剪贴板' });
    } catch {
      toast('链接已生成', { description: '当前环境无法自动复制，请手动复制链接使用。' });
    }
  };
  const toggleFullscreen = async () => {
    if (!fullscreen) {
      setFullscreen(true);
      setTocOpen(false);
      setPanel((p) => ({ ...p, open: false }));
      await root.current?.requestFullscreen?.().catch(() => {});
    } else {
      setFullscreen(false);
      if (document.fullscreenElement) await document.exitFullscreen().catch(() => {});
    }
  };
  useEffect(() => {
    const onChange = () => {
      if (!document.fullscreenElement) setFullscreen(false);
    };
    document.addEventListener('fullscreenchange', onChange);
    return () => document.removeEventListener('fullscreenchange', onChange);
  }, []);

  const sectionJump = (dir: -1 | 1) => {
    const i = currentHeadingIndex(headingTops());
    const next = sections[Math.min(sections.length - 1, Math.max(0, i + dir))];
    if (!next) return;
    onJump();
    focusBlock(next.block.id);
  };

  const reasons: Record<ReaderView, string> = { html: '仅 arXiv 论文提供 HTML 版', pdf: '暂无可内嵌阅读的 PDF', text: '暂无文本内容' };
  const btn = 'rounded border px-2 text-sm disabled:opacity-40';
  const pressed = (on: boolean) => (on ? 'bg-[hsl(var(--primary))] text-[hsl(var(--primary-foreground))]' : '');
  return (
    <div ref={root} className="flex min-h-0 gap-3 bg-[hsl(var(--background))]" data-testid="paper-reader" data-fullscreen={fullscreen ? 'yes' : 'no'}>
      {!sectionsOff() && <ReadingHints hasViewpoint={shell.localViewpoints.length > 0} />}
      <div ref={column} className="flex min-h-0 min-w-0 flex-1 flex-col gap-2" data-reader-wide={wide ? "yes" : "no"}>
        <div className="flex flex-wrap items-center gap-2 text-xs" data-testid="reader-workspace-header">
          <span className="font-medium uppercase tracking-wide opacity-60">Reader Workspace</span>
          <span className="font-semibold">深度阅读</span>
          <span className="max-w-72 truncate rounded-full border px-2" data-testid="reader-workspace-badge">{article.title || id}</span>
          <span className="ml-auto flex gap-1">
            <button className={`${btn} ${pressed(railOpen)}`} aria-pressed={railOpen} onClick={() => setRailOpen((o) => !o)} data-testid="toggle-block-rail">正文块</button>
            <button className={`${btn} ${pressed(panel.open && panel.tab === 'research')}`} aria-pressed={panel.open && panel.tab === 'research'} disabled={fullscreen}
              onClick={() => setPanel((p) => (p.open && p.tab === 'research' ? { ...p, open: false } : { open: true, tab: 'research' }))} data-testid="toggle-side-panel">侧栏</button>
            <button className={btn} onClick={() => navigate('/desktop/reader')} data-testid="back-to-hub">返回 Reader Hub</button>
          </span>
        </div>
        <div className="flex flex-wrap items-center gap-2 border-b pb-2" data-testid="paper-toolbar">
          <button className={btn} title="切换目录" onClick={() => setTocOpen((o) => !o)} data-testid="toc-toggle" disabled={fullscreen}>目录</button>
          <h2 className="min-w-0 flex-1 truncate text-lg font-semibold" data-testid="paper-title">{article.title}</h2>
          <button className={btn} disabled={history.back.length === 0} title="返回上一阅读位置（Alt+←）" onClick={() => move('back')} data-testid="history-back">←</button>
          <button className={btn} disabled={history.forward.length === 0} title="前进到下一阅读位置（Alt+→）" onClick={() => move('forward')} data-testid="history-forward">→</button>
          <div role="tablist" className="flex gap-1">
            {(['html', 'pdf', 'text'] as ReaderView[]).map((v) => {
              const ok = views.includes(v);
              return (
                <button key={v} role="tab" aria-selected={view === v} data-testid={`view-${v}`} disabled={!ok} title={ok ? `切换到${VIEW_LABELS[v]}视图` : reasons[v]}
                  onClick={() => choose(v)} className={`rounded px-2 py-0.5 text-sm ${view === v ? pressed(true) : 'border'}`}>
                  {VIEW_LABELS[v]}
                </button>
              );
            })}
          </div>
          {view === 'html' && companion && (
            <button className={`${btn} ${pressed(bilingual)}`} aria-pressed={bilingual} title="双语对照：原文旁显示中文译文" onClick={() => setBilingual((b) => !b)} data-testid="toggle-bilingual">双语</button>
          )}
          <div className="flex gap-0.5" aria-label="高亮颜色">
            {HIGHLIGHT_COLORS.map((c) => (
              <button key={c.name} title={`高亮颜色: ${c.label}`} aria-pressed={color === c.name} onClick={() => setColor(c.name)} data-highlight-color={c.name}
                className={`h-4 w-4 rounded-full border ${color === c.name ? 'ring-2 ring-[hsl(var(--primary))]' : ''}`} style={{ background: c.hex }} />
            ))}
          </div>
          <button className={`${btn} ${pressed(showNotes)}`} aria-pressed={showNotes} title={showNotes ? '隐藏批注' : '显示批注'} onClick={() => setShowNotes((s) => !s)} data-testid="toggle-annotations">批注</button>
          <button className={btn} onClick={() => void share()} data-testid="share">分享</button>
          <button className={`${btn} ${pressed(panel.open)}`} aria-pressed={panel.open} onClick={() => setPanel((p) => ({ ...p, open: !p.open }))} data-testid="toggle-inspector" disabled={fullscreen}>AI 助手</button>
          {hasNativeDesktopBridge() && (
            <button className={`${btn} ${pressed(inlineOn)}`} aria-pressed={inlineOn} onClick={() => setInlineOn((o) => !o)} data-testid="toggle-inline-rail" disabled={fullscreen}>正文内联交互条</button>
          )}
          <button className={`${btn} ${pressed(fullscreen)}`} aria-pressed={fullscreen} onClick={() => void toggleFullscreen()} data-testid="fullscreen">全屏</button>
        </div>
        <PaperHeader article={article} paid={notes.some((n) => n.isPaid)} />
        {railOpen && (
          <BlockRail desk={desk} blocks={article.content}
            onHighlight={(b) => void quick('highlight', 'block', b.id, b.text)} onViewpoint={(b) => void quick('viewpoint', 'block', b.id, b.text)} />
        )}
        {view === 'text' && sections.length > 0 && (
          <div className="flex items-center gap-2 text-xs" aria-label="章节跳转">
            <button className="rounded border px-2" onClick={() => sectionJump(-1)} data-testid="section-prev">上一节</button>
            <button className="rounded border px-2" onClick={() => sectionJump(1)} data-testid="section-next">下一节</button>
            {currentHeading >= 0 && <span className="opacity-70">{sections[currentHeading]?.block.text}</span>}
          </div>
        )}
        {tocOpen && !fullscreen && (
          <TocOverlay
            view={view} article={article} structure={structure} current={currentEntry} outline={outline} pdfPage={pdfPage} sections={sections}
            currentHeading={currentHeading} folded={folded} notes={showNotes ? notes : null}
            onClose={() => setTocOpen(false)}
            onFold={toggleFold}
            onPickEntry={(target) => {
              const el = document.getElementById(`pl-${target}`);
              if (el) {
                onJump();
                revealElement(el, false);
              }
              if (window.innerWidth < 640) setTocOpen(false);
            }}
            onPickPage={(page) => {
              onJump();
              pdf.current?.goTo(page);
              if (window.innerWidth < 640) setTocOpen(false);
            }}
            onPickBlock={(bid) => {
              onJump();
              revealBlock(bid);
              if (window.innerWidth < 640) setTocOpen(false);
            }}
            onPickNote={jumpToNote}
          />
        )}
        {view === 'html' && bilingual && htmlReady && companion && (!wide || paneEl) && (
          <BilingualLayer key={paneEl ? 'pane' : 'inline'} paperId={id} local={shell.aiProviders.local as Record<string, unknown>} onClose={() => setBilingual(false)} pane={paneEl} />
        )}
        {view === 'html' && article.htmlUrl && (
          <div className="flex gap-4">
          <div className="min-w-0 flex-1">
          <HtmlView
            url={article.htmlUrl} pinnedIds={pinnedIds} onJump={onJump} onReady={() => { setHtmlReady(true); onViewReady(); }} onTogglePin={toggle} onAnnotate={onFloat}
            annotatedNodes={showNotes && !fullscreen ? annotatedNodes : undefined}
            marks={showNotes && !fullscreen ? allMarks : undefined}
            onTextSelection={onHtmlText}
            onMark={(annotationIds, viewpointIds) => {
              if (annotationIds.length > 0) {
                setPanel({ open: true, tab: 'notes' });
                setOpenNoteId(annotationIds[0]);
              }
              else if (viewpointIds.length > 0) setCitePopover(viewpointIds);
            }}
          />
          </div>
          {bilingual && wide && companion && (
            <aside ref={setPaneEl} className="paper-translation-pane sticky top-0 max-h-[80vh] w-[42%] shrink-0 self-start overflow-y-auto rounded border p-3 text-sm" aria-label="译文 · 中文" data-testid="translation-pane" />
          )}
          </div>
        )}
        {view === 'pdf' && pdfSource(article) && (
          <PdfView
            url={pdfSource(article)!} controller={pdf} onReady={onViewReady} areaMode={areaMode} onAreaModeChange={setAreaMode} onArea={onArea} boxes={boxes}
            onTextSelection={onPdfText}
            onOutline={(entries, total) => setOutline({ entries, total })}
            onPage={(p) => {
              setPdfPage(p);
              savePosition();
            }}
            onBox={(bid) => {
              const n = notes.find((x) => x.id === bid.split('#')[0]);
              if (n) {
                setPanel({ open: true, tab: 'notes' });
                setOpenNoteId(n.id);
              }
              const p = pins.find((x) => x.id === bid);
              if (p) setPanel({ open: true, tab: 'pins' });
            }}
          />
        )}
        {view === 'text' && (
          <TextView blocks={article.content} folded={folded} onFold={toggleFold} onJump={onJump} onTextSelection={onPlainText} onPerson={(p, at) => setPerson({ person: p, at })}
            onModifierSelection={(kind, sel) => void quick(kind, 'selection', sel.blockId, sel.exact)}
            onBlockDoubleClick={(kind, b) => (kind === 'focus' ? desk.focus({ id: b.id, text: b.text, type: b.type }) : void quick(kind, 'block', b.id, b.text))}
            blockExtras={(b) => (
              <BlockExtras block={b} notes={notesByBlock.get(b.id) ?? []} showNotes={showNotes && !fullscreen} inline={inlineOn && !fullscreen}
                counts={{ ann: annCounts.get(b.id) ?? 0, vp: vpCounts.get(b.id) ?? 0, rag: desk.ragCounts.get(b.id) ?? null }}
                onCompose={(vp) => {
                  setComposerViewpoint(vp);
                  setComposer({ blockId: b.id, quote: collapse(b.text, 2000), locator: { version: 2, blockId: b.id, view: 'text', quote: { exact: collapse(b.text, 200) } } });
                }}
                onFocus={() => desk.focus({ id: b.id, text: b.text, type: b.type })}
                onHighlight={() => void quick('highlight', 'block', b.id, b.text)}
                onViewpoint={() => void quick('viewpoint', 'block', b.id, b.text)}
                onNote={(n) => setOpenNoteId(n.id)} />
            )} />
        )}
      </div>
      {panel.open && !fullscreen && (
        <Inspector tab={panel.tab} onTab={(tab) => setPanel({ open: true, tab })} onClose={() => setPanel((p) => ({ ...p, open: false }))}
          notes={notes} pins={pins} onNote={selectNote} onPaid={(n, paid) => void setPaid(n, paidPatch(n, paid))} onPrice={(n, price) => void setPaid(n, { is_paid: true, price })} onPin={jumpToPin} onUnpin={toggle} desk={desk} targetType={targetType} blocks={article.content}
          companion={companion ? (
            <CompanionPanel R={id} T={targetType} title={article.title} htmlUrl={article.htmlUrl} blocks={article.content} pinned={pinnedAsk} onUnpin={() => setPinnedAsk(null)}
              onReveal={(c) => { onJump(); revealPlace({ locator: c.locator, blockId: c.anchorId, flash: true }); }}
              onClosed={() => setPanel((p) => ({ ...p, tab: 'notes' }))} />
          ) : null} />
      )}
      {selection && view === 'text' && !selection.area && (
        <TextSelectionBar text={selection.quote}
          onInject={() => { desk.injectSelection(selection.blockId, selection.quote); setSelection(null); }}
          onHighlight={() => void quick('highlight', 'selection', selection.blockId, selection.quote)}
          onViewpoint={() => void quick('viewpoint', 'selection', selection.blockId, selection.quote)}
          onClose={() => setSelection(null)} />
      )}
      {selection && !(view === 'text' && !selection.area) && (
        <div data-paper-selection-toolbar="" className={`fixed z-40 flex items-center gap-2 rounded-xl border bg-[hsl(var(--popover))] p-2 text-sm shadow-lg ${selection.at ? '' : 'left-1/2 top-24 -translate-x-1/2'}`}
          style={selection.at ? toolbarPlace(selection.at, { width: window.innerWidth, height: window.innerHeight }) : undefined}>
          <span className="max-w-60 truncate opacity-70">{selection.quote}</span>
          {!selection.area && (
            <button className="rounded border px-2" title="高亮选中内容（Ctrl+H）" onClick={() => void quick('highlight', 'selection', selection.blockId, selection.quote, true)} data-testid="selection-highlight">高亮</button>
          )}
          <button className="rounded border px-2" title={selection.area ? '为该区域写批注' : '写批注'} onClick={() => setComposer(selection)} data-testid="selection-annotate">批注</button>
          {!selection.area && companion && (
            <button className="rounded border px-2" title="就选中内容问 AI，回答可跳回原文" data-testid="selection-ask"
              onClick={() => { setPinnedAsk({ blockId: selection.blockId, text: selection.quote, locator: selection.locator }); setPanel({ open: true, tab: 'companion' }); setSelection(null); }}>问 AI</button>
          )}
          {!selection.area && (
            <button className="rounded border px-2" title="选区注入批注" onClick={() => { desk.injectSelection(selection.blockId, selection.quote); setSelection(null); }} data-testid="selection-inject">注入</button>
          )}
          <button className="rounded border px-2" title={selection.area ? '就该区域记录观点' : '存为观点（Ctrl+B）'} onClick={() => void quick('viewpoint', 'selection', selection.blockId, selection.quote, true)} data-testid="selection-viewpoint">观点</button>
          {selection.area && <button className="rounded border px-2" onClick={() => pinArea(selection)} data-testid="selection-pin">钉住</button>}
          <button className="rounded border px-2" aria-label="关闭" onClick={() => setSelection(null)}>×</button>
        </div>
      )}
      {citePopover && (
        <div data-paper-cite-popover="" className="fixed right-8 top-24 z-40 flex w-96 flex-col gap-2 rounded-xl border bg-[hsl(var(--popover))] p-3 text-sm shadow-lg">
          <div className="flex items-center">
            <span className="font-medium">引用了这里的观点</span>
            <button className="ml-auto rounded border px-2 text-xs" aria-label="关闭" onClick={() => setCitePopover(null)}>×</button>
          </div>
          {citing.filter((v) => citePopover.includes(v.id)).map((v) => (
            <p key={v.id} className="line-clamp-4 border-l-2 pl-2">{v.content}</p>
          ))}
        </div>
      )}
      {person && <PersonCard person={person.person} at={person.at} onClose={() => setPerson(null)} />}
      {openNote && (
        <NoteDialog key={openNote.id} note={openNote} remote={remote} onChange={editNote} onClose={() => setOpenNoteId(null)}
          onRemoved={(nid) => setRemovedNotes((r) => new Set(r).add(nid))} />
      )}
      {composer && (
        <Composer key={`${composer.blockId}:${composerViewpoint}`} draft={composer} saving={saving} initialType={composerViewpoint ? 'viewpoint' : 'highlight'}
          onCancel={() => { setComposer(null); setComposerViewpoint(false); }} color={color} onSave={(note, type, c) => void saveNote(composer, note, type, c)} />
      )}
    </div>
  );
}

/** The text view's selection bar; it follows the selection on scroll and resize. Keys while it is
 * open (outside input fields): Enter or A inject, H highlight, V viewpoint, Escape close. */
function TextSelectionBar({ text, onInject, onHighlight, onViewpoint, onClose }: {
  text: string;
  onInject: () => void;
  onHighlight: () => void;
  onViewpoint: () => void;
  onClose: () => void;
}) {
  const [at, setAt] = useState<{ left: number; top: number } | null>(null);
  useEffect(() => {
    const place = () => {
      const sel = document.getSelection();
      const r = sel && sel.rangeCount > 0 ? sel.getRangeAt(0).getBoundingClientRect() : null;
      if (!r || (r.width === 0 && r.height === 0)) return;
      const top = r.top - 52 < 8 ? r.bottom + 12 : r.top - 52;
      setAt({ left: Math.min(Math.max(8, r.left), window.innerWidth - 420), top: Math.min(top, window.innerHeight - 60) });
    };
    place();
    window.addEventListener('scroll', place, true);
    window.addEventListener('resize', place);
    return () => {
      window.removeEventListener('scroll', place, true);
      window.removeEventListener('resize', place);
    };
  }, [text]);
  // Bound while the bar is committed, before it is painted: a key pressed as soon as the bar
  // shows is never missed.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      const k = e.key.toLowerCase();
      const act = k === 'enter' || k === 'a' ? onInject : k === 'h' ? onHighlight : k === 'v' ? onViewpoint : k === 'escape' ? onClose : null;
      if (!act) return;
      e.preventDefault();
      act();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });
  return (
    <div data-text-selection-bar="" className="fixed z-40 flex max-w-[26rem] items-center gap-2 rounded-xl border bg-[hsl(var(--popover))] p-2 text-sm shadow-lg"
      style={at ? { left: at.left, top: at.top } : { left: '50%', top: 96 }}>
      <span className="text-xs font-medium opacity-60">Selection</span>
      <span className="max-w-40 truncate opacity-70">{text}</span>
      <button className="rounded border px-2" onClick={onInject} data-testid="selection-inject">选区注入批注</button>
      <button className="rounded border px-2" onClick={onHighlight} data-testid="selection-highlight">选区高亮</button>
      <button className="rounded border px-2" onClick={onViewpoint} data-testid="selection-viewpoint">选区观点</button>
      <button className="rounded border px-2" onClick={onClose}>关闭</button>
    </div>
  );
}

/** The payload's categories and facts ("提交时间", "更新时间", "高影响引用", "说明", "外部来源"). */
function PaperHeader({ article, paid }: { article: ReaderArticle; paid: boolean }) {
  const categories = article.categories ?? [];
  const fields = article.header ?? [];
  if (categories.length === 0 && fields.length === 0 && !paid && !article.author) return null;
  return (
    <div className="flex flex-wrap items-center gap-x-3 gap-y-1 text-xs" data-testid="paper-header">
      {article.author && <span data-header-field="作者">{article.author}</span>}
      {categories.map((c) => (
        <span key={c} className="rounded-full border px-2" data-category={c}>{c}</span>
      ))}
      {fields.map((f) => (
        <span key={f.label} data-header-field={f.label}>
          <span className="opacity-60">{f.label}</span>{' '}
          {f.links
            ? f.links.map((l, i) => (
                <span key={l.url}>
                  {i > 0 && ' · '}
                  <a className="underline" href={l.url} target="_blank" rel="noreferrer">{l.label}</a>
                </span>
              ))
            : f.value}
        </span>
      ))}
      {paid && <span className="rounded-full border px-2">含付费批注</span>}
    </div>
  );
}

type ComposerType = 'highlight' | 'viewpoint';
function Composer({ draft, saving, color: initialColor, initialType = 'highlight', onCancel, onSave }: {
  draft: Draft;
  initialType?: ComposerType;
  saving: boolean;
  color: string;
  onCancel: () => void;
  onSave: (note: string, type: ComposerType, color: string) => void;
}) {
  const [note, setNote] = useState('');
  const [type, setType] = useState<ComposerType>(initialType);
  const [color, setColor] = useState(initialColor);
  return (
    <div data-paper-composer="" className={`fixed z-50 flex w-96 flex-col gap-2 rounded-xl border bg-[hsl(var(--popover))] p-3 text-sm shadow-xl ${draft.at ? '' : 'bottom-16 right-8'}`}
      style={draft.at ? composerPlace(draft.at, { width: window.innerWidth, height: window.innerHeight }, rem()) : undefined}>
      <div className="font-medium">为当前段落添加沉淀</div>
      {draft.locator.view === 'pdf' && draft.locator.pdf.kind === 'area' && draft.locator.pdf.thumbnailDataUrl && <img className="max-h-32 self-start rounded border" src={draft.locator.pdf.thumbnailDataUrl} alt="" />}
      <blockquote className="line-clamp-4 border-l-2 pl-2 opacity-80">{draft.quote}</blockquote>
      <div className="flex items-center gap-2">
        <div role="tablist" className="flex gap-1">
          {(['highlight', 'viewpoint'] as const).map((t) => (
            <button key={t} role="tab" aria-selected={type === t} className={`rounded px-2 ${type === t ? 'bg-[hsl(var(--muted))]' : 'border'}`} onClick={() => setType(t)} data-testid={`composer-type-${t}`}>
              {t === 'highlight' ? '批注' : '观点'}
            </button>
          ))}
        </div>
        {type === 'highlight' && (
          <div className="ml-auto flex gap-1" aria-label="批注颜色">
            {COMPOSER_COLORS.map((c) => (
              <button key={c.name} title={c.label} aria-pressed={color === c.name} onClick={() => setColor(c.name)} data-composer-color={c.name}
                className={`h-4 w-4 rounded-full border ${color === c.name ? 'ring-2 ring-[hsl(var(--primary))]' : ''}`} style={{ background: c.swatch }} />
            ))}
          </div>
        )}
      </div>
      <textarea autoFocus value={note} onChange={(e) => setNote(e.target.value)} placeholder={type === 'highlight' ? '写下你的批注…' : '把这段内容沉淀成你的观点…'} className="h-24 rounded border bg-transparent p-2" data-testid="composer-note" />
      <div className="flex justify-end gap-2">
        <button className="rounded border px-3 py-1" onClick={onCancel}>取消</button>
        <button className="rounded border px-3 py-1 disabled:opacity-50" disabled={saving || note.trim() === ''} onClick={() => onSave(note.trim(), type, color)} data-testid="composer-save">
          {saving ? '保存中...' : '保存'}
        </button>
      </div>
    </div>
  );
}

export { noteKind };
/** Where a note points: "HTML", or "第 {page} 页" with " · 区域" for a PDF area. */
export function noteWhere(n: Pick<ReaderNote, 'locator' | 'blockId'>): string {
  if (n.locator?.view === 'pdf') return `第 ${n.locator.pdf.pageNumber} 页${n.locator.pdf.kind === 'area' ? ' · 区域' : ''}`;
  const page = pageOfBlock(n.blockId);
  if (page) return `第 ${page} 页`;
  return n.locator?.view === 'html' ? 'HTML' : '';
}

type PanelTab = 'notes' | 'pins' | 'research' | 'companion';
function Inspector({ tab, onTab, onClose, notes, pins, onNote, onPaid, onPrice, onPin, onUnpin, desk, targetType, blocks, companion }: {
  companion: React.ReactNode;
  tab: PanelTab;
  onTab: (t: PanelTab) => void;
  desk: Desk;
  targetType: 'PAPER' | 'ARTICLE';
  blocks: ReaderArticle['content'];
  onClose: () => void;
  notes: ReaderNote[];
  pins: Pin[];
  onNote: (n: ReaderNote) => void;
  onPaid: (n: ReaderNote, paid: boolean) => void;
  onPrice: (n: ReaderNote, price: number) => void;
  onPin: (p: Pin) => void;
  onUnpin: (p: Pin) => void;
}) {
  return (
    <aside className="flex max-h-[80vh] w-96 shrink-0 flex-col gap-2 overflow-y-auto rounded-xl border p-3 text-sm" data-testid="reader-inspector">
      <div className="flex items-center gap-2">
        <span className="font-semibold">Reader Inspector</span>
        <button className="ml-auto rounded border px-2 text-xs" aria-label="关闭阅读侧栏" title="关闭阅读侧栏" onClick={onClose}>×</button>
      </div>
      <div role="tablist" className="flex gap-1 text-xs">
        <button role="tab" aria-selected={tab === 'notes'} className={`rounded px-2 ${tab === 'notes' ? 'bg-[hsl(var(--muted))]' : ''}`} onClick={() => onTab('notes')}>批注 {notes.length}</button>
        <button role="tab" aria-selected={tab === 'pins'} className={`rounded px-2 ${tab === 'pins' ? 'bg-[hsl(var(--muted))]' : ''}`} onClick={() => onTab('pins')} data-testid="inspector-pins-tab">钉住 {pins.length}</button>
        <button role="tab" aria-selected={tab === 'research'} className={`rounded px-2 ${tab === 'research' ? 'bg-[hsl(var(--muted))]' : ''}`} onClick={() => onTab('research')} data-testid="inspector-research-tab">研究</button>
        {companion && (
          <button role="tab" aria-selected={tab === 'companion'} className={`rounded px-2 ${tab === 'companion' ? 'bg-[hsl(var(--muted))]' : ''}`} onClick={() => onTab('companion')} data-testid="inspector-companion-tab">AI 伴读</button>
        )}
      </div>
      {tab === 'notes' &&
        (notes.length === 0 ? (
          <p className="opacity-70">还没有批注。选中正文、图表或公式即可高亮、写批注或存为观点。</p>
        ) : (
          <ul className="flex flex-col gap-2" data-testid="inspector-notes">
            {notes.map((n) => (
              <li key={n.id}>
                <button className="w-full text-left" onClick={() => onNote(n)}>
                  <div className="text-xs opacity-60">
                    {noteKind(n)} {noteWhere(n)} {n.isPaid && !n.isUnlocked ? '🔒' : ''} {n.isPaid ? `¥${n.price}` : ''}
                  </div>
                  <div className="line-clamp-2">{n.text || n.note}</div>
                  {n.note && n.text && <div className="line-clamp-2 opacity-70">{n.note}</div>}
                </button>
              </li>
            ))}
          </ul>
        ))}
      {tab === 'notes' && (
        <section className="flex flex-col gap-1 border-t pt-2" data-testid="creator-tools">
          <div className="font-medium">创作者工具</div>
          {notes.length === 0 ? (
            <p className="text-xs opacity-70">写下批注后，可以在这里把它设为付费图层。</p>
          ) : (
            notes.map((n) => (
              <div key={n.id} className="flex items-center gap-2 text-xs" data-creator-note={n.id}>
                <span className="min-w-0 flex-1 truncate">{[...(n.note || n.text)].slice(0, 15).join('')}</span>
                <button role="switch" aria-checked={n.isPaid} aria-label="设为付费批注" className={`h-4 w-8 rounded-full border ${n.isPaid ? 'bg-[hsl(var(--primary))]' : ''}`}
                  onClick={() => onPaid(n, !n.isPaid)} data-testid="creator-paid" />
                {n.isPaid && (
                  <select className="rounded border bg-transparent" value={n.price} aria-label="价格" onChange={(e) => onPrice(n, Number(e.target.value))} data-testid="creator-price">
                    {!PAID_PRICES.includes(n.price as (typeof PAID_PRICES)[number]) && <option value={n.price}>{`¥${n.price}`}</option>}
                    {PAID_PRICES.map((p) => (
                      <option key={p} value={p}>{`¥${p}`}</option>
                    ))}
                  </select>
                )}
              </div>
            ))
          )}
        </section>
      )}
      {tab === 'research' && <ResearchInspector desk={desk} T={targetType} blocks={blocks} />}
      {tab === 'companion' && companion}
      {tab === 'pins' &&
        (pins.length === 0 ? (
          <p className="opacity-70">还没有钉住的内容。悬停文内引用点「钉住」，或点图表旁的「钉住」，它就会固定在这里，滚动读正文时不丢。</p>
        ) : (
          <ul className="flex flex-col gap-3" data-testid="inspector-pins">
            {pins.map((p) => (
              <li key={p.id} data-pin-id={p.id} className="border-b pb-2 last:border-0">
                <button className="font-medium underline" title={`跳转到${p.label}`} onClick={() => onPin(p)}>{p.label}</button>
                {p.imageUrl && <img className="mt-1 max-h-32 rounded border" src={p.imageUrl} alt="" />}
                {p.html && (p.kind === 'table' || p.kind === 'equation') && <div className="paper-latexml mt-1 max-h-40 overflow-auto text-xs" dangerouslySetInnerHTML={{ __html: p.html }} />}
                {p.text && <p className="mt-1 line-clamp-4 text-xs opacity-80">{p.text}</p>}
                <button className="mt-1 rounded border px-2 text-xs" onClick={() => onUnpin(p)}>取消钉住</button>
              </li>
            ))}
          </ul>
        ))}
    </aside>
  );
}

function TocOverlay(props: {
  view: ReaderView | null;
  article: ReaderArticle;
  structure: ReturnType<typeof useStructure>;
  current: string | null;
  outline: { entries: OutlineEntry[] | null; total: number };
  pdfPage: number;
  sections: ReturnType<typeof textSections>;
  currentHeading: number;
  folded: Set<string>;
  notes: ReaderNote[] | null;
  onClose: () => void;
  onFold: (blockId: string) => void;
  onPickEntry: (id: string) => void;
  onPickPage: (page: number) => void;
  onPickBlock: (id: string) => void;
  onPickNote: (n: ReaderNote) => void;
}) {
  const { view, article } = props;
  const [query, setQuery] = useState('');
  const headings = article.content.filter((b) => headingLevel(b) !== null);
  return (
    <div className="fixed inset-0 z-30" onClick={props.onClose} aria-label="关闭目录遮罩" data-testid="toc-backdrop">
      <div className="absolute left-24 top-24 flex max-h-[75vh] w-96 flex-col gap-2 overflow-y-auto rounded-xl border bg-[hsl(var(--popover))] p-3 shadow-lg" onClick={(e) => e.stopPropagation()}>
        <div className="font-semibold">目录</div>
        {view === 'html' && <StructureNav structure={props.structure} current={props.current} onPick={props.onPickEntry} />}
        {view === 'pdf' && (
          <div data-testid="paper-pdf-outline-nav" className="flex flex-col gap-1 text-sm">
            {props.outline.total === 0 ? (
              <p className="opacity-70">正在读取 PDF…</p>
            ) : (
              <>
                <div className="text-xs opacity-70">{`第 ${props.pdfPage} / ${props.outline.total} 页`}</div>
                {!props.outline.entries || props.outline.entries.length === 0 ? (
                  <p className="opacity-70">这份 PDF 没有书签，可用页码框或滚动定位。</p>
                ) : (
                  props.outline.entries.map((e, i) => (
                    <button key={i} className="block w-full truncate py-0.5 text-left disabled:opacity-50" style={{ paddingLeft: e.depth * 10 }}
                      title={e.page ? `第 ${e.page} 页` : undefined} disabled={!e.page} onClick={() => e.page && props.onPickPage(e.page)}>
                      {e.title}
                    </button>
                  ))
                )}
              </>
            )}
          </div>
        )}
        {view === 'text' && (
          <TextNav {...props} query={query} setQuery={setQuery} />
        )}
        {article.pdfUrl && (
          <div className="border-t pt-2 text-xs">
            <div className="font-medium">PDF 资源</div>
            <a className="underline" href={article.pdfUrl} target="_blank" rel="noreferrer">在新标签页打开 PDF</a>
            {view === 'text' && headings.length > 0 && <p className="opacity-70">{`大纲已从 PDF 提取，共 ${headings.length} 个章节可跳转`}</p>}
            {view === 'pdf' && <p className="opacity-70">框选图表可写区域批注：点底部「区域批注」或按住 Alt 拖拽</p>}
          </div>
        )}
        {props.notes && props.notes.length > 0 && (
          <div className="border-t pt-2 text-xs" data-testid="toc-annotations">
            <div className="font-medium">批注</div>
            {props.notes.map((n) => (
              <button key={n.id} className="block w-full truncate py-0.5 text-left" onClick={() => props.onPickNote(n)}>
                <span className="opacity-60">{noteKind(n)} {noteWhere(n)} {n.isPaid && !n.isUnlocked ? '🔒' : ''}{n.isPaid ? ` ¥${n.price}` : ''}</span> {n.text || n.note}
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

function TextNav(props: Parameters<typeof TocOverlay>[0] & { query: string; setQuery: (q: string) => void }) {
  const { sections, currentHeading, folded, query, article } = props;
  const q = query.trim().toLowerCase();
  const shown = sections.map((s, i) => ({ s, i })).filter(({ s }) => !q || s.block.text.toLowerCase().includes(q));
  const summary = textSummary(article.content);
  const isPaper = article.isPaper;
  return (
    <div className="flex flex-col gap-1 text-sm" data-testid="text-structure-nav">
      {isPaper && <input value={query} onChange={(e) => props.setQuery(e.target.value)} placeholder="搜索章节" className="rounded border bg-transparent px-2 py-1 text-xs" />}
      {sections.length === 0 ? (
        <p className="opacity-70">当前正文还没有可导航的小节。</p>
      ) : shown.length === 0 ? (
        <p className="opacity-70">没有匹配的章节。</p>
      ) : (
        shown.map(({ s, i }) => (
          <div key={s.block.id} className="flex items-center gap-1">
            <span className="w-4 text-xs">{i < currentHeading ? '✓' : ''}</span>
            <button className={`min-w-0 flex-1 truncate text-left ${i === currentHeading ? 'font-semibold text-[hsl(var(--primary))]' : ''}`} onClick={() => props.onPickBlock(s.block.id)}>
              {s.block.text}
            </button>
            {s.kind !== 'body' && (
              <button className="rounded border px-1 text-xs" onClick={() => props.onFold(s.block.id)}>{folded.has(s.block.id) ? '已折叠' : '已展开'}</button>
            )}
          </div>
        ))
      )}
      {isPaper && (
        <div className="mt-2 rounded border p-2 text-xs" data-testid="text-nav-summary">
          <div className="font-medium">论文导航</div>
          <div>{`主章节: ${summary.main}`}</div>
          <div>{`子章节: ${summary.sub}`}</div>
          <div>{`段落: ${summary.paragraphs}`}</div>
          {summary.references > 0 && <div>{`参考文献: ${summary.references}`}</div>}
          {summary.appendix > 0 && <div>{`附录章节: ${summary.appendix}`}</div>}
          {summary.figureCaptions > 0 && <div>{`Figure captions: ${summary.figureCaptions}`}</div>}
          {summary.tableCaptions > 0 && <div>{`Table captions: ${summary.tableCaptions}`}</div>}
          {summary.footnotes > 0 && <div>{`脚注: ${summary.footnotes}`}</div>}
          {currentHeading >= 0 && <div>{`当前章节: ${sections[currentHeading].block.text}`}</div>}
        </div>
      )}
    </div>
  );
}
