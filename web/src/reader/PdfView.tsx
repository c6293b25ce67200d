// The source PDF drawn in the page: page sizes first, then only the visible pages ±2; the
// outline for the table of contents; area selection (the "区域批注" mode or Alt + drag) with
// the area's text and a thumbnail; boxes of annotations and outlines of pinned areas.
import { useEffect, useRef, useState, type MutableRefObject } from 'react';
import * as pdfjs from 'pdfjs-dist/legacy/build/pdf.mjs';
import workerUrl from 'pdfjs-dist/legacy/build/pdf.worker.min.mjs?url';
import { PDF_GAP as GAP, currentPage, pageBoxInput, pageBoxTarget, pageTops, scaleOf, stepZoom, zoomLabel, type Zoom } from './pdfLayout';
import { areaText, boundingRect, flattenOutline, pageFraction, selectionLines, type OutlineEntry, type OutlineNode, type PageRect, type TextSpan } from './readerNav';

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

type Doc = Awaited<ReturnType<typeof pdfjs.getDocument>['promise']>;
type Load = { state: 'loading' } | { state: 'ready'; doc: Doc; sizes: Array<{ w: number; h: number }> } | { state: 'failed'; error: string };

export function pdfErrorText(e: unknown): string {
  const name = (e as { name?: string })?.name;
  if (name === 'PasswordException') return '该 PDF 已加密，暂不支持在阅读器内打开。';
  if (name === 'InvalidPDFException') return '文件不是有效的 PDF。';
  return '无法读取 PDF。部分来源不允许跨域读取，可以在新标签页打开，或切换到 HTML / 文本视图。';
}

/** What the reader asks of the PDF view: where it is, and going somewhere. */
export interface PdfController {
  position(): { pageNumber: number; offsetRatio: number; progress: number } | null;
  goTo(pageNumber: number, offsetRatio?: number): void;
  goToProgress(fraction: number): void;
}
export interface PdfArea {
  pageNumber: number;
  rect: PageRect;
  text: string;
  thumbnailDataUrl?: string;
  imageUrl?: string;
}
/** A text selection on one page's text layer: its lines as page fractions. */
export interface PdfTextSelection {
  pageNumber: number;
  boundingRect: PageRect;
  rects: PageRect[];
  text: string;
}
export interface PdfBox {
  id: string;
  pageNumber: number;
  rect: PageRect;
  kind: 'annotation' | 'pin';
  color?: string | null;
}

interface Props {
  url: string;
  controller?: MutableRefObject<PdfController | null>;
  onOutline?: (entries: OutlineEntry[] | null, pageCount: number) => void;
  onPage?: (page: number, total: number) => void;
  onReady?: () => void;
  areaMode?: boolean;
  onAreaModeChange?: (on: boolean) => void;
  onArea?: (area: PdfArea) => void;
  boxes?: PdfBox[];
  onBox?: (id: string) => void;
  onTextSelection?: (sel: PdfTextSelection | null) => void;
}

// Cuts the area out of the page's canvas as a JPEG no larger than the bounds.
function cut(canvas: HTMLCanvasElement | null, r: PageRect, maxW: number, maxH: number, maxScale: number, type: string): string | undefined {
  if (!canvas || canvas.width === 0) return undefined;
  const sx = r.left * canvas.width, sy = r.top * canvas.height, sw = r.width * canvas.width, sh = r.height * canvas.height;
  if (sw < 1 || sh < 1) return undefined;
  const k = Math.min(maxScale, maxW / sw, maxH / sh);
  const out = document.createElement('canvas');
  out.width = Math.max(1, Math.round(sw * k));
  out.height = Math.max(1, Math.round(sh * k));
  try {
    out.getContext('2d')?.drawImage(canvas, sx, sy, sw, sh, 0, 0, out.width, out.height);
    return out.toDataURL(type, 0.6);
  } catch {
    return undefined;
  }
}

export function PdfView({ url, controller, onOutline, onPage, onReady, areaMode = false, onAreaModeChange, onArea, boxes = [], onBox, onTextSelection }: Props) {
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [attempt, setAttempt] = useState(0);
  const [width, setWidth] = useState(800);
  const [visible, setVisible] = useState<[number, number]>([1, 3]);
  const [zoom, setZoom] = useState<Zoom>('fit');
  const [page, setPage] = useState(1);
  const [box, setBox] = useState('');
  const [drag, setDragState] = useState<{ page: number; x0: number; y0: number; x1: number; y1: number } | null>(null);
  // The drag is read by the next mouse event before React draws the last one.
  const dragRef = useRef<typeof drag>(null);
  const setDrag = (d: typeof drag) => {
    dragRef.current = d;
    setDragState(d);
  };
  const scroller = useRef<HTMLDivElement>(null);
  const canvases = useRef(new Map<number, HTMLCanvasElement>());

  useEffect(() => {
    let live = true;
    setLoad({ state: 'loading' });
    onOutline?.(null, 0);
    const task = pdfjs.getDocument({
      url,
      withCredentials: false,
      cMapUrl: '/pdfjs/cmaps/',
      cMapPacked: true,
      standardFontDataUrl: '/pdfjs/standard_fonts/',
      isEvalSupported: false,
    });
    task.promise
      .then(async (doc) => {
        const sizes: Array<{ w: number; h: number }> = [];
        for (let i = 1; i <= doc.numPages; i++) {
          const vp = (await doc.getPage(i)).getViewport({ scale: 1 });
          sizes.push({ w: vp.width, h: vp.height });
        }
        if (!live) return;
        setLoad({ state: 'ready', doc, sizes });
        const outline = (await doc.getOutline().catch(() => null)) as OutlineNode[] | null;
        const pageOf = async (dest: unknown) => {
          const explicit = typeof dest === 'string' ? await doc.getDestination(dest) : (dest as unknown[]);
          if (!Array.isArray(explicit) || !explicit[0]) return null;
          const ref = explicit[0];
          return typeof ref === 'number' ? ref + 1 : (await doc.getPageIndex(ref as never)) + 1;
        };
        const entries = await flattenOutline(outline, pageOf);
        if (live) onOutline?.(entries, doc.numPages);
      })
      .catch((e) => live && setLoad({ state: 'failed', error: pdfErrorText(e) }));
    return () => {
      live = false;
      void task.destroy();
    };
  }, [url, attempt]);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setWidth(el.clientWidth || 800));
    ro.observe(el);
    return () => ro.disconnect();
  }, [load.state]);

  // A text selection on a page's text layer settles 350 ms after its last change.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onChange = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        const sel = document.getSelection();
        const el = scroller.current;
        if (!sel || sel.isCollapsed || sel.rangeCount === 0 || !el) return;
        const range = sel.getRangeAt(0);
        const node = range.commonAncestorContainer;
        const start = (node.nodeType === 1 ? (node as Element) : node.parentElement)?.closest('[data-page-number]');
        if (!start || !el.contains(start)) return;
        const text = sel.toString().replace(/\s+/g, ' ').trim().slice(0, 600);
        if (text.length < 2) return;
        const pr = start.getBoundingClientRect();
        const px = Array.from(range.getClientRects()).map((r) => ({ left: r.left - pr.left, top: r.top - pr.top, width: r.width, height: r.height }));
        const lines = selectionLines(px).map((r) => pageFraction(r, pr.width, pr.height));
        if (lines.length === 0) return;
        onTextSelection?.({ pageNumber: Number(start.getAttribute('data-page-number')), boundingRect: boundingRect(lines), rects: lines, text });
      }, 350);
    };
    document.addEventListener('selectionchange', onChange);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('selectionchange', onChange);
    };
  }, [onTextSelection]);

  useEffect(() => {
    if (!areaMode) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onAreaModeChange?.(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [areaMode, onAreaModeChange]);

  const ready = load.state === 'ready' ? load : null;
  const heights = ready ? ready.sizes.map((s) => s.h) : [];
  const widest = ready ? Math.max(...ready.sizes.map((s) => s.w)) : 1;
  const scale = scaleOf(zoom, width, widest);

  useEffect(() => {
    if (!controller || !ready) return;
    controller.current = {
      position() {
        const el = scroller.current;
        if (!el) return null;
        const tops = pageTops(heights, scale);
        const p = currentPage(heights, scale, el.scrollTop, el.clientHeight);
        const max = Math.max(1, el.scrollHeight - el.clientHeight);
        return { pageNumber: p, offsetRatio: Math.max(0, (el.scrollTop - tops[p - 1]) / (heights[p - 1] * scale)), progress: el.scrollTop / max };
      },
      goTo(pageNumber, offsetRatio = 0) {
        const el = scroller.current;
        if (!el || heights.length === 0) return;
        const p = Math.min(heights.length, Math.max(1, pageNumber));
        el.scrollTop = pageTops(heights, scale)[p - 1] + offsetRatio * heights[p - 1] * scale - (offsetRatio === 0 ? GAP : 0);
      },
      goToProgress(fraction) {
        const el = scroller.current;
        if (el) el.scrollTop = fraction * Math.max(0, el.scrollHeight - el.clientHeight);
      },
    };
    return () => {
      controller.current = null;
    };
  });
  useEffect(() => {
    if (ready) onReady?.();
  }, [ready?.doc]);

  if (load.state === 'loading') return <div className="p-6 text-sm opacity-70">正在加载 PDF…</div>;
  if (load.state === 'failed')
    return (
      <div className="rounded-xl border p-6 text-sm" data-testid="pdf-view-error">
        <div className="font-semibold">PDF 加载失败</div>
        <p className="opacity-70">{load.error}</p>
        <div className="mt-2 flex gap-2">
          <button className="rounded border px-3 py-1" onClick={() => setAttempt((n) => n + 1)}>重试</button>
          <a className="rounded border px-3 py-1" href={url} target="_blank" rel="noreferrer">在新标签页打开</a>
        </div>
      </div>
    );
  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    const first = currentPage(heights, scale, el.scrollTop, el.clientHeight);
    setPage(first);
    onPage?.(first, heights.length);
    setVisible([first, first + Math.ceil(el.clientHeight / (heights[0] * scale)) + 1]);
  };
  // Changing the zoom keeps the page under the top, and the offset inside it.
  const rezoom = (next: Zoom) => {
    const el = scroller.current;
    if (el) {
      const tops = pageTops(heights, scale);
      const p = currentPage(heights, scale, el.scrollTop, el.clientHeight);
      const ratio = (el.scrollTop - tops[p - 1]) / (heights[p - 1] * scale);
      const nextScale = scaleOf(next, width, widest);
      requestAnimationFrame(() => {
        el.scrollTop = pageTops(heights, nextScale)[p - 1] + ratio * heights[p - 1] * nextScale;
      });
    }
    setZoom(next);
  };
  const jump = () => {
    const target = pageBoxTarget(box, heights.length);
    const el = scroller.current;
    if (target && el) el.scrollTop = pageTops(heights, scale)[target - 1] - GAP;
    setBox('');
  };

  // Area selection: a rectangle of at least 8 × 8 px on one page.
  const start = (e: React.MouseEvent, n: number) => {
    if (!(areaMode || e.altKey) || e.button !== 0) return;
    e.preventDefault();
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const x = e.clientX - r.left, y = e.clientY - r.top;
    setDrag({ page: n, x0: x, y0: y, x1: x, y1: y });
  };
  const moveDrag = (e: React.MouseEvent, n: number) => {
    const d = dragRef.current;
    if (!d || d.page !== n) return;
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    setDrag({ ...d, x1: e.clientX - r.left, y1: e.clientY - r.top });
  };
  const finish = async (n: number) => {
    const d = dragRef.current;
    setDrag(null);
    if (!d || d.page !== n) return;
    const px = { left: Math.min(d.x0, d.x1), top: Math.min(d.y0, d.y1), width: Math.abs(d.x1 - d.x0), height: Math.abs(d.y1 - d.y0) };
    if (px.width < 8 || px.height < 8) return;
    const w = ready!.sizes[n - 1].w * scale, h = ready!.sizes[n - 1].h * scale;
    const rect = pageFraction(px, w, h);
    let spans: TextSpan[] = [];
    try {
      const p = await ready!.doc.getPage(n);
      const vp = p.getViewport({ scale });
      const content = await p.getTextContent();
      spans = content.items.flatMap((item) => {
        if (!('str' in item) || !item.str) return [];
        const t = pdfjs.Util.transform(vp.transform, item.transform) as number[];
        const fontHeight = Math.hypot(t[2], t[3]);
        return [{ left: t[4], top: t[5] - fontHeight, width: item.width * scale, height: fontHeight, text: item.str }];
      });
    } catch {
      spans = [];
    }
    const canvas = canvases.current.get(n) ?? null;
    onArea?.({
      pageNumber: n,
      rect,
      text: areaText(px, spans, n),
      thumbnailDataUrl: cut(canvas, rect, 240, 180, 4, 'image/jpeg'),
      imageUrl: cut(canvas, rect, 640, 480, 4, 'image/jpeg'),
    });
  };

  const z = zoomLabel(zoom, scale);
  return (
    <div className="flex min-h-0 flex-col gap-2">
      <div className="flex items-center gap-2 text-xs" data-testid="pdf-toolbar">
        <button className="rounded border px-2" onClick={() => rezoom(stepZoom(scale, -1))}>−</button>
        <button className="rounded border px-2" title={z.title} onClick={() => rezoom(zoom === 'fit' ? 1 : 'fit')}>{z.label}</button>
        <button className="rounded border px-2" onClick={() => rezoom(stepZoom(scale, 1))}>+</button>
        <span className="ml-2" data-testid="pdf-page-label">{`第 ${page} / ${heights.length} 页`}</span>
        <input
          aria-label="跳转到页"
          placeholder="跳转到页"
          inputMode="numeric"
          value={box}
          onChange={(e) => setBox(pageBoxInput(e.target.value))}
          onKeyDown={(e) => e.key === 'Enter' && jump()}
          className="w-20 rounded border bg-transparent px-1"
        />
        <button
          className={`ml-auto rounded border px-2 ${areaMode ? 'bg-[hsl(var(--primary))] text-[hsl(var(--primary-foreground))]' : ''}`}
          aria-pressed={areaMode}
          data-testid="pdf-area-mode"
          title="框选图表或区域写批注（Esc 退出）"
          onClick={() => onAreaModeChange?.(!areaMode)}
        >
          区域批注
        </button>
      </div>
      <div
        ref={scroller}
        data-paper-viewer="pdf"
        data-pages={ready!.sizes.length}
        onScroll={onScroll}
        className={`h-[70vh] overflow-y-auto bg-[hsl(var(--muted))] ${areaMode ? 'cursor-crosshair' : ''}`}
        style={{ padding: GAP }}
      >
        {ready!.sizes.map((s, i) => {
          const n = i + 1;
          const draw = n >= visible[0] - 2 && n <= visible[1] + 2;
          const pw = s.w * scale, ph = s.h * scale;
          return (
            <div
              key={n}
              data-page-number={n}
              className={`relative mx-auto bg-white shadow ${areaMode ? 'select-none' : ''}`}
              style={{ width: pw, height: ph, marginBottom: GAP, ['--scale-factor' as string]: scale }}
              onMouseDown={(e) => start(e, n)}
              onMouseMove={(e) => moveDrag(e, n)}
              onMouseUp={() => void finish(n)}
            >
              {draw && <PdfPage doc={ready!.doc} pageNumber={n} scale={scale} onCanvas={(c) => (c ? canvases.current.set(n, c) : canvases.current.delete(n))} />}
              {boxes
                .filter((b) => b.pageNumber === n)
                .map((b) => (
                  <button
                    key={b.id}
                    data-pdf-box={b.kind}
                    title={b.kind === 'pin' ? '已钉住的区域' : '查看批注'}
                    onMouseDown={(e) => e.stopPropagation()}
                    onClick={() => onBox?.(b.id)}
                    className="absolute rounded-sm"
                    style={{
                      left: b.rect.left * pw, top: b.rect.top * ph, width: b.rect.width * pw, height: b.rect.height * ph,
                      border: b.kind === 'pin' ? '2px dashed hsl(var(--primary))' : '2px solid var(--paper-ann-line, hsl(var(--primary)))',
                      background: b.kind === 'pin' ? 'transparent' : 'hsl(var(--primary) / 0.12)',
                    }}
                  />
                ))}
              {drag && drag.page === n && (
                <div
                  data-testid="pdf-area-draft"
                  className="pointer-events-none absolute border-2 border-[hsl(var(--primary))] bg-[hsl(var(--primary)/0.15)]"
                  style={{ left: Math.min(drag.x0, drag.x1), top: Math.min(drag.y0, drag.y1), width: Math.abs(drag.x1 - drag.x0), height: Math.abs(drag.y1 - drag.y0) }}
                />
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

function PdfPage({ doc, pageNumber, scale, onCanvas }: { doc: Doc; pageNumber: number; scale: number; onCanvas?: (c: HTMLCanvasElement | null) => void }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const textBox = useRef<HTMLDivElement>(null);
  const [drawn, setDrawn] = useState(false);
  useEffect(() => {
    onCanvas?.(canvas.current);
    return () => onCanvas?.(null);
  }, []);
  useEffect(() => {
    let cancelled = false;
    let task: { cancel(): void; promise: Promise<void> } | null = null;
    let layer: { cancel(): void } | null = null;
    void doc.getPage(pageNumber).then(async (page) => {
      if (cancelled || !canvas.current) return;
      const ratio = Math.min(2, window.devicePixelRatio || 1);
      const vp = page.getViewport({ scale: scale * ratio });
      const c = canvas.current;
      c.width = Math.floor(vp.width);
      c.height = Math.floor(vp.height);
      task = page.render({ canvasContext: c.getContext('2d')!, viewport: vp });
      task.promise.then(() => !cancelled && setDrawn(true)).catch(() => {});
      // The text layer: transparent spans over the drawn text, for selecting it.
      const box = textBox.current;
      if (!box) return;
      box.replaceChildren();
      try {
        const text = new pdfjs.TextLayer({ textContentSource: await page.getTextContent(), container: box, viewport: page.getViewport({ scale }) });
        layer = text;
        if (!cancelled) await text.render();
      } catch {
        // a page without a readable text layer is still drawn
      }
    });
    return () => {
      cancelled = true;
      task?.cancel();
      layer?.cancel();
    };
  }, [doc, pageNumber, scale]);
  return (
    <>
      <canvas ref={canvas} data-drawn={drawn ? 'yes' : 'no'} style={{ width: '100%', height: '100%' }} />
      <div ref={textBox} className="textLayer" data-testid="pdf-text-layer" />
    </>
  );
}
