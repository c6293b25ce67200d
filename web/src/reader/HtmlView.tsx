// The reader HTML of a paper, fetched from the paper file server and sanitised before showing;
// figures, tables and equations carry "批注" and "钉住", internal links jump (recorded in the
// history) and preview their target on hover.
import { useCallback, useEffect, useRef, useState } from 'react';
import { anchorReaderHtml, sanitizeReaderHtml } from './sanitize';
import { describeTarget, FLOAT_SELECTOR, floatKind, floatText, pinOfElement, targetIdOf, type LinkPreview } from './htmlTargets';
import type { Pin } from './readerState';
import { applyMarks, readSelection, type HtmlTextSelection, type MarkRange } from './htmlMarks';
import { markColor } from './colors';

type Load = { state: 'loading' } | { state: 'ready'; html: string } | { state: 'failed'; error: string };

export interface FloatTarget {
  nodeId: string;
  kind: 'figure' | 'table' | 'equation';
  text: string;
}
interface Props {
  url: string;
  pinnedIds?: ReadonlySet<string>;
  onJump?: () => void;
  onReady?: () => void;
  onTogglePin?: (pin: Pin) => void;
  onAnnotate?: (target: FloatTarget) => void;
  /** Element anchors annotated as a whole, with the colour of their first annotation. */
  annotatedNodes?: ReadonlyMap<string, string | null>;
  /** Annotated text ranges, shown as marks. */
  marks?: MarkRange[];
  onTextSelection?: (sel: HtmlTextSelection) => void;
  onMark?: (annotationIds: string[], viewpointIds: string[]) => void;
}

/** Scrolls an element to 16 px below the top of its scrolling area and flashes it. */
export function revealElement(el: Element, flash = true) {
  el.scrollIntoView({ block: 'start' });
  const area = document.querySelector<HTMLElement>('[data-testid=section-content]');
  if (area) area.scrollTop -= 16;
  if (flash) {
    el.classList.remove('paper-flash');
    void (el as HTMLElement).offsetWidth;
    el.classList.add('paper-flash');
    setTimeout(() => el.classList.remove('paper-flash'), 2600);
  }
}

/** The first frame that shows a paper's text, once per page load (read by the page-load benchmark). */
function markFirstRender() {
  if (typeof performance === 'undefined' || typeof requestAnimationFrame === 'undefined') return;
  if (performance.getEntriesByName?.('reader-first-render').length) return;
  requestAnimationFrame(() => {
    if (!performance.getEntriesByName('reader-first-render').length) performance.mark('reader-first-render');
  });
}

export function HtmlView({ url, pinnedIds, onJump, onReady, onTogglePin, onAnnotate, annotatedNodes, marks, onTextSelection, onMark }: Props) {
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [attempt, setAttempt] = useState(0);
  const [preview, setPreview] = useState<{ at: DOMRect; data: LinkPreview; target: Element } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const timers = useRef<{ open?: ReturnType<typeof setTimeout>; close?: ReturnType<typeof setTimeout> }>({});
  useEffect(() => {
    let live = true;
    setLoad({ state: 'loading' });
    fetch(url, { credentials: 'omit' })
      .then(async (r) => {
        if (!r.ok) throw new Error(`HTTP ${r.status}`);
        return r.text();
      })
      .then((t) => live && setLoad({ state: 'ready', html: sanitizeReaderHtml(t) }))
      .catch((e) => live && setLoad({ state: 'failed', error: String(e instanceof Error ? e.message : e) }));
    return () => {
      live = false;
    };
  }, [url, attempt]);
  useEffect(() => {
    if (load.state !== 'ready' || !box.current) return;
    markFirstRender();
    anchorReaderHtml(box.current);
    // The outermost floats with an anchor get their two buttons.
    for (const el of Array.from(box.current.querySelectorAll<HTMLElement>(FLOAT_SELECTOR))) {
      if (!el.id || el.parentElement?.closest(FLOAT_SELECTOR)) continue;
      const bar = document.createElement('div');
      bar.setAttribute('data-paper-float-actions', '');
      bar.className = 'paper-float-actions';
      bar.innerHTML =
        '<button type="button" data-paper-action="annotate" aria-label="为该图表或公式添加批注">批注</button>' +
        '<button type="button" data-paper-action="pin" aria-label="钉住到侧栏">钉住</button>';
      el.prepend(bar);
    }
    onReady?.();
  }, [load]);
  // Pinned floats are marked, and their button says so.
  useEffect(() => {
    if (load.state !== 'ready' || !box.current) return;
    for (const el of Array.from(box.current.querySelectorAll<HTMLElement>(FLOAT_SELECTOR))) {
      const button = el.querySelector<HTMLButtonElement>(':scope > [data-paper-float-actions] [data-paper-action=pin]');
      if (!button) continue;
      const pinned = !!pinnedIds?.has(`${floatKind(el)}:${targetIdOf(el)}`);
      el.classList.toggle('paper-pinned', pinned);
      button.textContent = pinned ? '已钉住' : '钉住';
      button.title = pinned ? '取消钉住' : '钉住到侧栏';
    }
  }, [load, pinnedIds]);
  useEffect(() => {
    if (load.state !== 'ready' || !box.current) return;
    for (const el of Array.from(box.current.querySelectorAll<HTMLElement>('.paper-ann-target'))) {
      el.classList.remove('paper-ann-target');
      el.style.removeProperty('--paper-ann-line');
    }
    for (const [nodeId, color] of annotatedNodes ?? []) {
      const el = document.getElementById(nodeId);
      if (!el || !box.current.contains(el)) continue;
      el.classList.add('paper-ann-target');
      const c = markColor(color);
      if (c) el.style.setProperty('--paper-ann-line', c.line);
    }
  }, [load, annotatedNodes]);
  useEffect(() => {
    if (load.state === 'ready' && box.current) applyMarks(box.current, marks ?? [], markColor);
  }, [load, marks]);
  // A text selection inside the paper settles 350 ms after its last change.
  useEffect(() => {
    if (!onTextSelection) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onChange = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        const sel = document.getSelection();
        if (!sel || sel.isCollapsed || sel.rangeCount === 0 || !box.current) return;
        const read = readSelection(box.current, sel.getRangeAt(0));
        if (read) onTextSelection(read);
      }, 350);
    };
    document.addEventListener('selectionchange', onChange);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('selectionchange', onChange);
    };
  }, [onTextSelection]);
  useEffect(() => {
    if (!preview) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setPreview(null);
    const onDown = (e: MouseEvent) => {
      if (!(e.target as Element).closest?.('[data-paper-preview]')) setPreview(null);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('mousedown', onDown);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('mousedown', onDown);
    };
  }, [preview]);

  const jumpTo = useCallback(
    (target: Element) => {
      onJump?.();
      revealElement(target);
    },
    [onJump],
  );
  const onClick = useCallback(
    (e: React.MouseEvent) => {
      const t = e.target as HTMLElement;
      const action = t.closest('[data-paper-action]');
      if (action) {
        const el = action.closest(FLOAT_SELECTOR)!;
        if (action.getAttribute('data-paper-action') === 'pin') onTogglePin?.(pinOfElement(el));
        else onAnnotate?.({ nodeId: el.id, kind: floatKind(el), text: floatText(el) });
        return;
      }
      const mark = t.closest('mark.paper-ann') as HTMLElement | null;
      if (mark && document.getSelection()?.isCollapsed !== false) {
        const ids = (key: string) => (mark.dataset[key] ?? '').split(' ').filter(Boolean);
        onMark?.(ids('annotationIds'), ids('viewpointIds'));
        return;
      }
      const a = t.closest('a');
      const href = a?.getAttribute('href');
      if (a && href?.startsWith('#')) {
        e.preventDefault();
        const target = document.getElementById(href.slice(1));
        if (target) jumpTo(target);
      } else if (a) {
        a.setAttribute('target', '_blank');
        a.setAttribute('rel', 'noreferrer');
      }
    },
    [jumpTo, onTogglePin, onAnnotate, onMark],
  );
  const onOver = (e: React.MouseEvent) => {
    const a = (e.target as HTMLElement).closest('a[href^="#"]');
    if (!a) return;
    clearTimeout(timers.current.close);
    clearTimeout(timers.current.open);
    timers.current.open = setTimeout(() => {
      const target = document.getElementById(a.getAttribute('href')!.slice(1));
      if (target) setPreview({ at: a.getBoundingClientRect(), data: describeTarget(target, a.textContent ?? ''), target });
    }, 260);
  };
  const onOut = (e: React.MouseEvent) => {
    if (!(e.target as HTMLElement).closest('a[href^="#"]')) return;
    clearTimeout(timers.current.open);
    timers.current.close = setTimeout(() => setPreview(null), 220);
  };

  if (load.state === 'loading') return <div className="p-6 text-sm opacity-70">正在加载 HTML 版…</div>;
  if (load.state === 'failed')
    return (
      <div className="rounded-xl border p-6 text-sm" data-testid="html-view-error">
        <div className="font-semibold">HTML 版加载失败</div>
        <p className="opacity-70">可能是网络波动或资源暂时不可用，可以重试，或切换到 PDF / 文本视图。</p>
        <button className="mt-2 rounded border px-3 py-1" onClick={() => setAttempt((n) => n + 1)}>重试</button>
      </div>
    );
  return (
    <div data-paper-viewer="html" className="reader-html min-h-0">
      <div ref={box} className="paper-latexml" onClick={onClick} onMouseOver={onOver} onMouseOut={onOut} dangerouslySetInnerHTML={{ __html: load.html }} />
      {preview && (
        <Preview
          preview={preview}
          pinned={!!preview.data.pinnable && !!pinnedIds?.has(pinOfElement(preview.data.pinnable).id)}
          onEnter={() => clearTimeout(timers.current.close)}
          onLeave={() => (timers.current.close = setTimeout(() => setPreview(null), 220))}
          onJump={() => {
            setPreview(null);
            jumpTo(preview.target);
          }}
          onPin={() => preview.data.pinnable && onTogglePin?.(pinOfElement(preview.data.pinnable))}
        />
      )}
    </div>
  );
}

function Preview({ preview, pinned, onEnter, onLeave, onJump, onPin }: {
  preview: { at: DOMRect; data: LinkPreview };
  pinned: boolean;
  onEnter: () => void;
  onLeave: () => void;
  onJump: () => void;
  onPin: () => void;
}) {
  const { at, data } = preview;
  const width = 380;
  const left = Math.min(Math.max(12, at.left), window.innerWidth - width - 12);
  // 10 px above the link, below it when there is no room.
  const above = at.top > 260;
  const style: React.CSSProperties = above ? { left, bottom: window.innerHeight - at.top + 10, width } : { left, top: at.bottom + 10, width };
  return (
    <div
      data-paper-preview=""
      className="fixed z-40 max-h-80 overflow-y-auto rounded-xl border bg-[hsl(var(--popover))] p-3 text-sm shadow-lg"
      style={style}
      onMouseEnter={onEnter}
      onMouseLeave={onLeave}
    >
      <div className="mb-1 flex items-center gap-2">
        <span className="rounded-full border px-2 text-xs">{data.kind}</span>
        <button className="min-w-0 flex-1 truncate text-left font-medium underline" title="跳转到此处" onClick={onJump}>
          {data.label || '跳转到此处'}
        </button>
        {data.pinnable && (
          <button className="rounded border px-2 text-xs" title={pinned ? '取消钉住' : '钉住到侧栏，滚动阅读时不丢失'} onClick={onPin}>
            {pinned ? '取消钉住' : '钉住'}
          </button>
        )}
      </div>
      {data.imageUrl && <img className="mb-1 max-h-40" src={data.imageUrl} alt="" />}
      {data.html && <div className="paper-latexml mb-1 max-h-40 overflow-auto text-xs" dangerouslySetInnerHTML={{ __html: data.html }} />}
      {data.text && <p className="whitespace-pre-wrap opacity-80">{data.text}</p>}
      {data.links.length > 0 && (
        <div className="mt-1 flex gap-2 text-xs">
          {data.links.map((l) => (
            <a key={l.href} className="underline" href={l.href} target="_blank" rel="noreferrer">{l.label}</a>
          ))}
        </div>
      )}
    </div>
  );
}
