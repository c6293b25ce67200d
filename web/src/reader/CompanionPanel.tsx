// The reading companion ("AI 伴读") of the reader side panel: questions about the open paper,
// answered by the user's local model from the paper's own text, with numbered references that
// jump back into it, and each turn kept as a viewpoint on request.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { errorText, toast } from '../frame/toast';
import { hasNativeDesktopBridge } from '../lib/commands';
import { renderArticleMarkdown } from './markdown';
import type { PaperBlock } from './paperJobs';
import type { Locator } from './payload';
import { readerBlockHit } from './inspector';
import { ComparePanel } from './ComparePanel';
import {
  askCompanion, chunksFromBlocks, chunksFromHtml, companionAvailable, companionError, loadTurns, replaceCitations, saveTurns, turnCitations, turnContent,
  turnsKey, type Chunk, type Stage, type Turn,
} from './companion';

export interface PinnedSelection {
  blockId: string;
  text: string;
  locator: Locator | null;
}
const STAGES: Record<Stage, string> = { read: '正在读取全文…', route: '全文较长，正在定位相关段落…', answer: '正在阅读原文并回答…' };
const STARTERS = ['主要内容是什么？', '核心论点有哪些？', '论据和数据有哪些？', '有哪些局限或争议？'];
const escape = (t: string) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

function store(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

/** The chunks of the paper: its reader HTML when it loads, else its blocks. */
export async function loadChunks(htmlUrl: string | null | undefined, blocks: PaperBlock[]): Promise<Chunk[]> {
  if (htmlUrl) {
    try {
      const res = await fetch(htmlUrl);
      if (res.ok) {
        const doc = new DOMParser().parseFromString(await res.text(), 'text/html');
        const c = chunksFromHtml(doc);
        if (c.length) return c;
      }
    } catch {
      // the blocks follow
    }
  }
  return chunksFromBlocks(blocks);
}

/** The answer as safe HTML: Markdown through the reader's sanitiser, no images, citations as buttons. */
export function answerHtml(t: Turn, chunks: Map<string, Chunk>): string {
  const marked = replaceCitations(t.text, t.keys.length, (n) => `⟦C${n}⟧`);
  const box = document.createElement('div');
  box.innerHTML = renderArticleMarkdown(marked);
  box.querySelectorAll('img').forEach((i) => i.remove());
  return box.innerHTML.replace(/⟦C(\d+)⟧/g, (_, d: string) => {
    const n = Number(d);
    const chunk = chunks.get(t.keys[n - 1]);
    const title = chunk ? `跳到原文：${[...chunk.text].slice(0, 80).join('')}` : '这个位置在当前正文中已找不到';
    return `<button type="button" class="paper-cite rounded border px-1 text-xs" data-cite="${n}" title="${escape(title)}">${escape(t.labels[n - 1] ?? `C${n}`)}</button>`;
  });
}

export function CompanionPanel({ R, T, title, htmlUrl, blocks, pinned, onUnpin, onReveal, onClosed }: {
  R: string;
  T: 'PAPER' | 'ARTICLE';
  title: string;
  htmlUrl: string | null | undefined;
  blocks: PaperBlock[];
  pinned: PinnedSelection | null;
  onUnpin: () => void;
  onReveal: (c: Chunk) => void;
  onClosed: () => void;
}) {
  const shell = useDesktopShell();
  const local = shell.aiProviders.local as Record<string, unknown>;
  const key = turnsKey(T, R);
  const [turns, setTurns] = useState<Turn[]>(() => (store() ? loadTurns(store()!, key) : []));
  const [chunks, setChunks] = useState<Chunk[]>([]);
  const [stage, setStage] = useState<Stage | null>(null);
  const [pendingQuestion, setPendingQuestion] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [input, setInput] = useState('');
  const [saved, setSaved] = useState<Set<string>>(new Set());
  const [saving, setSaving] = useState(false);
  const run = useRef<AbortController | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const byKey = useMemo(() => new Map(chunks.map((c) => [c.key, c])), [chunks]);

  // A new paper drops the running question; the stored turns of that paper come back.
  useEffect(() => {
    setTurns(store() ? loadTurns(store()!, key) : []);
    let live = true;
    void loadChunks(htmlUrl, blocks).then((c) => live && setChunks(c));
    return () => {
      live = false;
      run.current?.abort();
    };
  }, [key, htmlUrl, blocks]);
  useEffect(() => {
    list.current?.scrollTo?.({ top: list.current.scrollHeight });
  }, [turns.length, stage, error]);

  const ask = async (q: string) => {
    const question = q.trim();
    if (!question || run.current) return;
    if (!companionAvailable(local)) {
      toast('本机模型暂不可用', { description: '伴读面板已收起' });
      return onClosed();
    }
    const ctl = new AbortController();
    run.current = ctl;
    setError(null);
    setPendingQuestion(question);
    setInput('');
    try {
      const r = await askCompanion({
        question, local, desktop: hasNativeDesktopBridge(), signal: ctl.signal, onStage: setStage, selection: pinned,
        load: async () => {
          const c = await loadChunks(htmlUrl, blocks);
          setChunks(c);
          return c;
        },
      });
      if (ctl.signal.aborted) return;
      if (r.excerpts[0]?.order === -1) setChunks((c) => [r.excerpts[0], ...c.filter((x) => x.key !== r.excerpts[0].key)]);
      setTurns((cur) => {
        const next = [...cur, r.turn].slice(-30);
        if (store()) saveTurns(store()!, key, next);
        return next;
      });
    } catch (e) {
      if (!ctl.signal.aborted) setError(companionError(e));
    } finally {
      if (run.current === ctl) run.current = null;
      setStage(null);
      setPendingQuestion('');
    }
  };
  const stop = () => {
    run.current?.abort();
    run.current = null;
    setStage(null);
    setPendingQuestion('');
  };
  const keep = async (t: Turn) => {
    if (saving) return;
    setSaving(true);
    const cites = turnCitations(t, [...byKey.values()]);
    try {
      await shell.createLocalViewpoint({
        content: turnContent(t), isPrivate: true, sourceType: 'READER_LOCAL_MODEL', sourceId: `${R}:companion:${Date.now()}`,
        citations: cites.map((c) => ({ ...readerBlockHit(R, c.blockId ?? c.key, 'READER_LOCAL_MODEL', c.quote), title: title || R, label: c.label, locator: c.locator })),
      });
      await shell.refreshLocalViewpoints();
      setSaved((s) => new Set(s).add(t.id));
      toast('AI 伴读已存为观点', cites.length ? { description: `带 ${cites.length} 处原文出处，可在观点页设为公开` } : undefined);
    } catch (e) {
      toast.error('无法把 AI 伴读回答写成观点', { description: errorText(e, '') || undefined });
    } finally {
      setSaving(false);
    }
  };
  const onAnswerClick = (t: Turn, e: React.MouseEvent) => {
    const b = (e.target as HTMLElement).closest<HTMLElement>('[data-cite]');
    if (!b) return;
    const chunk = byKey.get(t.keys[Number(b.dataset.cite) - 1]);
    if (chunk) onReveal(chunk);
  };

  const running = run.current !== null || stage !== null;
  return (
    <div className="flex min-h-0 flex-col gap-2" data-testid="companion">
      <div ref={list} className="flex max-h-[55vh] flex-col gap-3 overflow-y-auto">
        {turns.length === 0 && !running && (
          <div className="flex flex-col gap-2" data-testid="companion-empty">
            <div className="font-semibold">AI 伴读</div>
            <p className="text-xs opacity-70">就当前文章提问。回答只依据原文，点角标可以跳回对应的段落、图表或公式；读懂之后可以一键存为观点。</p>
            <div className="flex flex-wrap gap-1">
              {STARTERS.map((s) => <button key={s} className="rounded border px-2 text-xs" onClick={() => void ask(s)}>{s}</button>)}
            </div>
          </div>
        )}
        {turns.map((t) => (
          <div key={t.id} className="flex flex-col gap-1 border-b pb-2" data-companion-turn={t.id}>
            <div className="font-medium">{t.question}</div>
            <div className="md-prose text-sm" onClick={(e) => onAnswerClick(t, e)} dangerouslySetInnerHTML={{ __html: answerHtml(t, byKey) }} data-testid="companion-answer" />
            {t.status === 'uncited' && <p className="text-xs opacity-70">这次回答没有给出能对回原文的出处，请对照原文判断。</p>}
            <div className="flex items-center gap-2 text-xs opacity-70">
              <span>{t.routed ? '长文 · 按问题选段作答' : '依据全文'}</span>
              <button className="ml-auto rounded border px-2" disabled={saving || saved.has(t.id)} title="把这段问答存成观点，并带上回答引用到的原文位置" onClick={() => void keep(t)} data-testid="companion-keep">
                {saved.has(t.id) ? '已存为观点' : '存为观点'}
              </button>
            </div>
          </div>
        ))}
        {running && (
          <div className="flex flex-col gap-1" data-testid="companion-running">
            <div className="font-medium">{pendingQuestion}</div>
            <div className="text-xs opacity-70">{stage ? STAGES[stage] : STAGES.read}</div>
          </div>
        )}
        {error && <p className="text-xs text-[hsl(var(--destructive))]" data-testid="companion-error">{error}</p>}
      </div>
      {pinned && (
        <div className="flex items-start gap-2 rounded border p-1 text-xs" data-testid="companion-pinned">
          <span className="line-clamp-2 flex-1">{pinned.text}</span>
          <button className="rounded border px-1" onClick={onUnpin}>不带选中内容</button>
        </div>
      )}
      <textarea
        className="h-16 rounded border bg-transparent p-1 text-sm" value={input} onChange={(e) => setInput(e.target.value)} placeholder={pinned ? '就选中内容提问…' : '问这篇文章…'}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
            e.preventDefault();
            void ask(input);
          }
        }}
        data-testid="companion-input"
      />
      <div className="flex items-center gap-2 text-xs">
        <span className="opacity-60">Enter 发送，Shift+Enter 换行。选中正文后可在工具条上点「问 AI」。</span>
        {running && <button className="ml-auto rounded border px-2" onClick={stop}>停止回答</button>}
      </div>
      <ComparePanel R={R} title={title} loadOwn={() => loadChunks(htmlUrl, blocks)} onReveal={onReveal} />
    </div>
  );
}
