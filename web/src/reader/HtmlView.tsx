// The reader HTML of a paper, fetched from the paper file server and sanitised before showing.
import { useCallback, useEffect, useRef, useState } from 'react';
import { anchorReaderHtml, sanitizeReaderHtml } from './sanitize';

type Load = { state: 'loading' } | { state: 'ready'; html: string } | { state: 'failed'; error: string };

export function HtmlView({ url, onJump, onReady }: { url: string; onJump?: () => void; onReady?: () => void }) {
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [attempt, setAttempt] = useState(0);
  const box = useRef<HTMLDivElement>(null);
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
    if (load.state === 'ready' && box.current) {
      anchorReaderHtml(box.current);
      onReady?.();
    }
  }, [load]);
  const onClick = useCallback((e: React.MouseEvent) => {
    const a = (e.target as HTMLElement).closest('a');
    const href = a?.getAttribute('href');
    if (a && href?.startsWith('#')) {
      e.preventDefault();
      const target = document.getElementById(href.slice(1));
      if (target) {
        onJump?.();
        target.scrollIntoView({ block: 'start' });
      }
    } else if (a) {
      a.setAttribute('target', '_blank');
      a.setAttribute('rel', 'noreferrer');
    }
  }, [onJump]);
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
    <div data-paper-viewer="html" className="reader-html min-h-0 overflow-y-auto">
      <div ref={box} className="paper-latexml" onClick={onClick} dangerouslySetInnerHTML={{ __html: load.html }} />
    </div>
  );
}
