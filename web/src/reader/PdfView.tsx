// The source PDF drawn in the page: page sizes first, then only the visible pages ±2.
import { useEffect, useRef, useState } from 'react';
import * as pdfjs from 'pdfjs-dist/legacy/build/pdf.mjs';
import workerUrl from 'pdfjs-dist/legacy/build/pdf.worker.min.mjs?url';

pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

import { PDF_GAP as GAP, currentPage, pageBoxInput, pageBoxTarget, pageTops, scaleOf, stepZoom, zoomLabel, type Zoom } from './pdfLayout';
type Doc = Awaited<ReturnType<typeof pdfjs.getDocument>['promise']>;
type Load = { state: 'loading' } | { state: 'ready'; doc: Doc; sizes: Array<{ w: number; h: number }> } | { state: 'failed'; error: string };

export function pdfErrorText(e: unknown): string {
  const name = (e as { name?: string })?.name;
  if (name === 'PasswordException') return '该 PDF 已加密，暂不支持在阅读器内打开。';
  if (name === 'InvalidPDFException') return '文件不是有效的 PDF。';
  return '无法读取 PDF。部分来源不允许跨域读取，可以在新标签页打开，或切换到 HTML / 文本视图。';
}

export function PdfView({ url }: { url: string }) {
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [attempt, setAttempt] = useState(0);
  const [width, setWidth] = useState(800);
  const [visible, setVisible] = useState<[number, number]>([1, 3]);
  const [zoom, setZoom] = useState<Zoom>('fit');
  const [page, setPage] = useState(1);
  const [box, setBox] = useState('');
  const scroller = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    setLoad({ state: 'loading' });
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
        if (live) setLoad({ state: 'ready', doc, sizes });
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
  const widest = Math.max(...load.sizes.map((s) => s.w));
  const heights = load.sizes.map((s) => s.h);
  const scale = scaleOf(zoom, width, widest);
  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    const first = currentPage(heights, scale, el.scrollTop, el.clientHeight);
    setPage(first);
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
  const z = zoomLabel(zoom, scale);
  return (
    <div className="flex min-h-0 flex-col gap-2">
      <div className="flex items-center gap-2 text-xs" data-testid="pdf-toolbar">
        <button className="rounded border px-2" onClick={() => rezoom(stepZoom(scale, -1))}>−</button>
        <button className="rounded border px-2" title={z.title} onClick={() => rezoom(zoom === 'fit' ? 1 : 'fit')}>{z.label}</button>
        <button className="rounded border px-2" onClick={() => rezoom(stepZoom(scale, 1))}>+</button>
        <span className="ml-2">{`第 ${page} / ${heights.length} 页`}</span>
        <input
          aria-label="跳转到页"
          placeholder="跳转到页"
          inputMode="numeric"
          value={box}
          onChange={(e) => setBox(pageBoxInput(e.target.value))}
          onKeyDown={(e) => e.key === 'Enter' && jump()}
          className="w-20 rounded border bg-transparent px-1"
        />
      </div>
      <div ref={scroller} data-paper-viewer="pdf" data-pages={load.sizes.length} onScroll={onScroll} className="h-[70vh] overflow-y-auto bg-[hsl(var(--muted))]" style={{ padding: GAP }}>
        {load.sizes.map((s, i) => {
          const n = i + 1;
          const draw = n >= visible[0] - 2 && n <= visible[1] + 2;
          return (
            <div key={n} data-page-number={n} className="mx-auto bg-white shadow" style={{ width: s.w * scale, height: s.h * scale, marginBottom: GAP }}>
              {draw && <PdfPage doc={load.doc} pageNumber={n} scale={scale} />}
            </div>
          );
        })}
      </div>
    </div>
  );
}

function PdfPage({ doc, pageNumber, scale }: { doc: Doc; pageNumber: number; scale: number }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [drawn, setDrawn] = useState(false);
  useEffect(() => {
    let cancelled = false;
    let task: { cancel(): void; promise: Promise<void> } | null = null;
    void doc.getPage(pageNumber).then((page) => {
      if (cancelled || !canvas.current) return;
      const ratio = Math.min(2, window.devicePixelRatio || 1);
      const vp = page.getViewport({ scale: scale * ratio });
      const c = canvas.current;
      c.width = Math.floor(vp.width);
      c.height = Math.floor(vp.height);
      task = page.render({ canvasContext: c.getContext('2d')!, viewport: vp });
      task.promise.then(() => !cancelled && setDrawn(true)).catch(() => {});
    });
    return () => {
      cancelled = true;
      task?.cancel();
    };
  }, [doc, pageNumber, scale]);
  return <canvas ref={canvas} data-drawn={drawn ? 'yes' : 'no'} style={{ width: '100%', height: '100%' }} />;
}
