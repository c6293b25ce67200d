// The bilingual view of the HTML reader: each paragraph's simplified Chinese translation is
// inserted right after it (or, in a wide reader, listed in a pane beside the source text that
// scrolls with it), translated by the user's local model in batches, nearest the viewport
// first, and cached per paper.
import { useEffect, useRef, useState } from 'react';
import { toast } from '../frame/toast';
import { companionAvailable } from './companion';
import { accepted, cachedFor, firstAtTop, nextBatch, paneItems, pruneOthers, readCache, storeTranslations, translateBatch, translatedNodes, translationUnits, type Unit } from './translation';
import { revealElement } from './HtmlView';

type State = 'pending' | 'failed' | 'done';
function store(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

/** The translation element of a unit: its entry of the pane, else the one after it, made when first needed. */
function slot(u: Unit, pane: HTMLElement | null): HTMLElement {
  const listed = pane?.querySelector<HTMLElement>(`.paper-translation[data-unit="${u.id}"]`);
  if (listed) return listed;
  const next = u.el.nextElementSibling;
  if (next instanceof HTMLElement && next.classList.contains('paper-translation') && next.dataset.unit === u.id) return next;
  const el = document.createElement(u.kind === 'heading' ? 'div' : 'p');
  el.className = 'paper-translation';
  el.dataset.unit = u.id;
  u.el.after(el);
  return el;
}

export function BilingualLayer({ paperId, local, onClose, pane = null }: { paperId: string; local: Record<string, unknown>; onClose: () => void; pane?: HTMLElement | null }) {
  const [counts, setCounts] = useState({ done: 0, failed: 0, total: 0, running: false });
  const units = useRef<Unit[]>([]);
  const states = useRef(new Map<string, State>());
  const queue = useRef<Unit[]>([]);
  const loop = useRef(0);
  const retryRef = useRef<(u: Unit) => void>(() => {});
  const running = useRef(false);

  const show = (u: Unit, state: State, text?: string) => {
    states.current.set(u.id, state);
    const el = slot(u, pane);
    el.dataset.state = state;
    el.replaceChildren();
    if (state === 'done' && text !== undefined) el.append(...translatedNodes(document, text, u.pieces));
    else if (state === 'pending') el.textContent = '正在翻译';
    else if (state === 'failed') {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'underline';
      b.textContent = '翻译失败，重试';
      b.onclick = () => retryRef.current(u);
      el.append(b);
    }
  };
  const recount = (running: boolean) => {
    let done = 0, failed = 0;
    for (const s of states.current.values()) {
      if (s === 'done') done += 1;
      else if (s === 'failed') failed += 1;
    }
    setCounts({ done, failed, total: units.current.length, running });
  };

  const run = async (token: number) => {
    running.current = true;
    recount(true);
    while (queue.current.length > 0 && loop.current === token) {
      if (!companionAvailable(local)) {
        running.current = false;
        toast('本机模型暂不可用', { description: '双语对照已关闭' });
        onClose();
        return;
      }
      const batch = nextBatch(queue.current);
      queue.current = queue.current.slice(batch.length);
      batch.forEach((u) => show(u, 'pending'));
      try {
        const out = await translateBatch(local, batch);
        if (loop.current !== token) return;
        const done: Array<{ unit: Unit; text: string }> = [];
        batch.forEach((u, i) => {
          if (accepted(out[i], u.pieces.length)) {
            show(u, 'done', out[i]);
            done.push({ unit: u, text: out[i] });
          } else show(u, 'failed');
        });
        const s = store();
        if (s && done.length) storeTranslations(s, paperId, done);
      } catch {
        if (loop.current !== token) return;
        batch.forEach((u) => show(u, 'failed'));
      }
      recount(true);
    }
    if (loop.current === token) {
      running.current = false;
      recount(false);
    }
  };
  const enqueue = (list: Unit[], front = false) => {
    const ids = new Set(list.map((u) => u.id));
    const rest = queue.current.filter((u) => !ids.has(u.id));
    queue.current = front ? [...list, ...rest] : [...rest, ...list];
    if (!running.current) {
      loop.current += 1;
      void run(loop.current);
    }
  };
  retryRef.current = (u) => enqueue([u], true);

  // Registration: cached translations at once, then the units near the viewport.
  useEffect(() => {
    const root = document.querySelector('[data-testid=paper-reader] .paper-latexml');
    if (!root) return;
    const s = store();
    if (s) pruneOthers(s, paperId);
    units.current = translationUnits(root);
    states.current = new Map();
    if (pane) {
      pane.replaceChildren(
        ...paneItems(root, units.current).map((item) => {
          if (item.kind === 'float') {
            const b = document.createElement('button');
            b.type = 'button';
            b.className = 'paper-translation-float block py-1 text-xs opacity-70 hover:opacity-100';
            b.textContent = `〔${item.label}〕`;
            b.onclick = () => revealElement(item.el);
            return b;
          }
          const el = document.createElement('div');
          el.className = 'paper-translation';
          el.dataset.unit = item.unit.id;
          return el;
        }),
      );
    }
    const cache = s ? readCache(s, paperId) : null;
    for (const u of units.current) {
      const t = cache ? cachedFor(cache, u) : null;
      if (t !== null && accepted(t, u.pieces.length)) show(u, 'done', t);
    }
    const near = () => {
      const h = window.innerHeight;
      return units.current.filter((u) => {
        if (states.current.get(u.id) === 'done' || states.current.get(u.id) === 'pending') return false;
        const r = u.el.getBoundingClientRect();
        return r.bottom >= -0.6 * h && r.top <= 1.6 * h;
      });
    };
    loop.current += 1;
    running.current = false;
    const token = loop.current;
    queue.current = near();
    void run(token);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onScroll = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        const want = near().filter((u) => states.current.get(u.id) !== 'failed' && !queue.current.includes(u));
        if (want.length) enqueue(want, true);
      }, 240);
    };
    window.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', onScroll);
    // The pane follows the source text: once either settles (160 ms), the first unit at the top of
    // the one scrolled is brought to the top of the other; a pane scroll within 400 ms of a source
    // scroll is the pane being moved, not the reader.
    const area = document.querySelector<HTMLElement>('[data-testid=section-content]');
    let sourceAt = 0;
    let settle: ReturnType<typeof setTimeout> | undefined;
    const align = (from: 'source' | 'pane') => {
      if (!pane || !area) return;
      const list = units.current.filter((u) => pane.contains(slot(u, pane)));
      const top = (from === 'source' ? area : pane).getBoundingClientRect().top;
      const rects = list.map((u) => (from === 'source' ? u.el : slot(u, pane)).getBoundingClientRect());
      const i = firstAtTop(rects, top);
      if (i < 0) return;
      const target = from === 'source' ? slot(list[i], pane) : list[i].el;
      const box = from === 'source' ? pane : area;
      if (from === 'source') sourceAt = Date.now();
      box.scrollTop += target.getBoundingClientRect().top - box.getBoundingClientRect().top;
    };
    const onSource = () => {
      sourceAt = Date.now();
      clearTimeout(settle);
      settle = setTimeout(() => align('source'), 160);
    };
    const onPane = () => {
      if (Date.now() - sourceAt < 400) return;
      clearTimeout(settle);
      settle = setTimeout(() => align('pane'), 160);
    };
    if (pane && area) {
      area.addEventListener('scroll', onSource);
      pane.addEventListener('scroll', onPane);
    }
    return () => {
      loop.current += 1;
      clearTimeout(timer);
      clearTimeout(settle);
      window.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', onScroll);
      area?.removeEventListener('scroll', onSource);
      pane?.removeEventListener('scroll', onPane);
      root.querySelectorAll('.paper-translation').forEach((e) => e.remove());
      pane?.replaceChildren();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [paperId, pane]);

  const failedUnits = () => units.current.filter((u) => states.current.get(u.id) === 'failed');
  return (
    <div className="flex flex-wrap items-center gap-2 rounded border px-2 py-1 text-xs" data-testid="bilingual-status">
      <span className="font-medium">译文 · 中文</span>
      {counts.total === 0 ? (
        <span>这篇论文没有可翻译的正文。</span>
      ) : (
        <>
          {counts.running && <span>翻译中…</span>}
          <span data-testid="bilingual-count">{`已译 ${counts.done} / ${counts.total}`}</span>
          {counts.failed > 0 && <button className="underline" onClick={() => enqueue(failedUnits(), true)}>{`${counts.failed} 段失败，重试`}</button>}
          <button className="rounded border px-2" title="翻译这篇论文的全部段落" onClick={() => enqueue(units.current.filter((u) => states.current.get(u.id) !== 'done'))} data-testid="bilingual-all">翻译全文</button>
        </>
      )}
    </div>
  );
}
