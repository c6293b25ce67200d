// The research inspector of the paper reader and the block rail above it: both work on one
// focused block of the open resource, show what the library holds about it, run the local
// knowledge query and the local model on it, and write the results back to the library.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { errorText, toast } from '../frame/toast';
import { recordRoute, readerRoute } from '../frame/recordRoutes';
import { useAudio } from '../audio/AudioProvider';
import { makeTrack, shorten, viewpointTrack, type AudioTrack } from '../audio/queue';
import * as lib from '../data/library';
import type { Annotation, Citation, Clip, Viewpoint } from '../data/records';
import { queryLocalKnowledge, type KnowledgeResult } from '../knowledge/query';
import { generateLocalAnswer } from '../models/requests';
import type { PaperBlock } from './paperJobs';
import {
  annotatableBlocks, annotationCounts, blockHitCounts, annotationFlashcard, annotationHit, annotationsOf, annotationViewpoint, answerViewpoint, audioFlashcard, audioHit,
  audioViewpoint, blockFlashcard, blockViewpoints, citationGroups, clipHit, modelAnswerCitations, dedupeHits, emptyWorkbench, graphRoute, hitLine, hitViewpoint, inject,
  kindLabel, matchClips, readerBlockHit, recentAudio, resourceViewpoints, selectionNote, viewpointCounts, viewpointFlashcard, viewpointHit,
  workbenchAnnotation, type CitationGroup, type InspectorBlock, type SaveKind, type Workbench,
} from './inspector';

export type DeskTab = 'research' | 'annotate' | 'queue';
export interface Desk {
  R: string;
  focused: InspectorBlock | null;
  snippet: InspectorBlock | null;
  tab: DeskTab;
  workbench: Workbench;
  answer: string;
  /** The block query's hits per block of this resource, once the query ran. */
  ragCounts: Map<string, { count: number; query: string }>;
  setRagCounts(m: Map<string, { count: number; query: string }>): void;
  setTab(t: DeskTab): void;
  setWorkbench(w: Workbench | ((w: Workbench) => Workbench)): void;
  setAnswer(a: string): void;
  focus(b: InspectorBlock, scroll?: boolean): void;
  injectSelection(blockId: string, selection: string): void;
}

/** One reader's inspector state, shared by the rail, the panel and the selection tools. */
export function useResearchDesk(R: string, blocks: PaperBlock[], onOpen?: () => void): Desk {
  const [params] = useSearchParams();
  const [focused, setFocused] = useState<InspectorBlock | null>(null);
  const [snippet, setSnippet] = useState<InspectorBlock | null>(null);
  const [tab, setTab] = useState<DeskTab>('research');
  const [workbench, setWorkbench] = useState<Workbench>(() => emptyWorkbench());
  const [answer, setAnswer] = useState('');
  const [ragCounts, setRagCounts] = useState<Map<string, { count: number; query: string }>>(() => new Map());
  const byId = (id: string) => blocks.find((b) => b.id === id);
  const focus = (b: InspectorBlock, scroll = true) => {
    setFocused(b);
    setWorkbench((w) => ({ ...w, blockId: b.id, selectedText: b.text, citations: [readerBlockHit(R, b.id, 'READER_BLOCK', b.text)] }));
    setAnswer('');
    if (scroll) document.getElementById(`reader-block-${b.id}`)?.scrollIntoView({ block: 'center' });
  };
  const injectSelection = (blockId: string, selection: string) => {
    const b = byId(blockId);
    const block = { id: blockId, text: b?.text ?? selection, type: b?.type ?? 'p' };
    setFocused(block);
    setSnippet({ id: blockId, text: selection, type: block.type });
    setWorkbench((w) => ({ ...w, blockId, selectedText: selection, note: selectionNote(w, selection), citations: [readerBlockHit(R, blockId, 'READER_SELECTION', selection)] }));
    setTab('annotate');
    onOpen?.();
  };
  // An address with `block` focuses that block and opens the research tab.
  const routed = params.get('block');
  const done = useRef<string | null>(null);
  useEffect(() => {
    if (!routed || done.current === routed) return;
    const b = byId(routed);
    if (!b || !['p', 'quote', 'h2'].includes(b.type)) return;
    done.current = routed;
    focus({ id: b.id, text: b.text, type: b.type }, false);
    setSnippet(null);
    setTab('research');
    onOpen?.();
  });
  return { R, focused, snippet, tab, workbench, answer, ragCounts, setRagCounts, setTab, setWorkbench, setAnswer, focus, injectSelection };
}

const btn = 'rounded border px-2 py-0.5 text-xs disabled:opacity-50';
const card = 'flex flex-col gap-1 rounded-lg border p-2';

export function BlockRail({ desk, blocks, onHighlight, onViewpoint }: {
  desk: Desk;
  blocks: PaperBlock[];
  onHighlight: (b: InspectorBlock) => void;
  onViewpoint: (b: InspectorBlock) => void;
}) {
  const shell = useDesktopShell();
  const counts = useMemo(() => annotationCounts(shell.localAnnotations, desk.R), [shell.localAnnotations, desk.R]);
  const shown = annotatableBlocks(blocks).slice(0, 6);
  if (shown.length === 0) return null;
  return (
    <div className="grid grid-cols-2 gap-2 lg:grid-cols-3" data-testid="block-rail">
      {shown.map((b) => (
        <div key={b.id} className={`${card} ${desk.focused?.id === b.id ? 'border-[hsl(var(--primary))]' : ''}`} data-rail-block={b.id}>
          <div className="flex text-xs opacity-60">
            <span>{`${b.id} · ${b.type}`}</span>
            <span className="ml-auto">{`${counts.get(b.id) ?? 0} ann`}</span>
          </div>
          <p className="line-clamp-2 text-xs">{b.text}</p>
          <div className="flex gap-1">
            <button className={btn} onClick={() => desk.focus(b)} data-testid="rail-focus">聚焦</button>
            <button className={btn} onClick={() => onHighlight(b)} data-testid="rail-highlight">高亮</button>
            <button className={btn} onClick={() => onViewpoint(b)} data-testid="rail-viewpoint">观点</button>
          </div>
        </div>
      ))}
    </div>
  );
}

const EMPTY: KnowledgeResult = { query: '', hits: [], contextPack: '', totalCandidates: 0, answerDraft: '', answerCitations: [] };

export function ResearchInspector({ desk, T, blocks }: { desk: Desk; T: 'PAPER' | 'ARTICLE'; blocks: PaperBlock[] }) {
  const shell = useDesktopShell();
  const player = useAudio();
  const navigate = useNavigate();
  const { R, focused, workbench, tab } = desk;
  const anns = useMemo(() => annotationsOf(shell.localAnnotations, R), [shell.localAnnotations, R]);
  const annCounts = useMemo(() => annotationCounts(shell.localAnnotations, R), [shell.localAnnotations, R]);
  const vps = useMemo(() => resourceViewpoints(shell.localViewpoints, R), [shell.localViewpoints, R]);
  const vpCounts = useMemo(() => viewpointCounts(shell.localViewpoints, R), [shell.localViewpoints, R]);
  const shelf = annotatableBlocks(blocks).slice(0, 6);
  const [busy, setBusy] = useState(false);
  const [generating, setGenerating] = useState(false);
  const stop = useRef<AbortController | null>(null);
  const [modelHits, setModelHits] = useState<{ hits: Citation[]; cited: string[] } | null>(null);

  // The local knowledge query on the focused block; a failure is an empty result.
  const rag = useQuery({
    queryKey: ['desktop-reader-focused-block-rag', R, focused?.id, focused?.text, vpCounts.get(focused?.id ?? '') ?? 0, annCounts.get(focused?.id ?? '') ?? 0],
    queryFn: () => queryLocalKnowledge(focused!.text, shell.library, 4).catch(() => EMPTY),
    enabled: !!focused && focused.text.trim() !== '',
  });
  const result = (focused && rag.data) || EMPTY;
  // Registering the hits marks the blocks they point at.
  useEffect(() => {
    if (rag.data) desk.setRagCounts(blockHitCounts(rag.data.hits, R, rag.data.query));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rag.data, R]);
  const clipsQ = useQuery({ queryKey: ['desktop-reader-focused-block-clips', R], queryFn: () => lib.listClips(shell.library, 12).catch(() => [] as Clip[]) });
  const clips = focused ? matchClips(clipsQ.data ?? [], focused.text) : [];
  const audio = recentAudio(player.queue, R);

  const run = async (op: () => Promise<unknown>, ok: string, failed: string, after?: () => void | Promise<void>) => {
    if (busy) return;
    setBusy(true);
    try {
      await op();
      await after?.();
      toast(ok);
    } catch (e) {
      toast.error(failed, { description: errorText(e, '') || undefined });
    } finally {
      setBusy(false);
    }
  };
  const need = (b: InspectorBlock | null): b is InspectorBlock => {
    if (!b) toast.error('先聚焦一个正文块，再开始研究。');
    return !!b;
  };
  const appendToWorkbench = (text: string, hits: Citation[], w?: Partial<Workbench>) => {
    desk.setWorkbench((cur) => inject({ ...cur, ...w }, text, hits));
    desk.setTab('annotate');
  };
  const queue = (t: AudioTrack, ok: string) => {
    player.addToQueue(t);
    desk.setTab('queue');
    toast(ok);
  };
  const reader = (b: string) => readerRoute(R, b);

  // ---- write-backs
  const writeWorkbench = () => {
    if (!workbench.blockId.trim() || !workbench.note.trim()) return toast.error('请补全 blockId 和 note');
    return run(() => shell.createLocalAnnotation({ ...workbenchAnnotation(T, R, workbench) }), '本地 annotation 已写入桌面队列', '无法写入本地 annotation', async () => {
      desk.setWorkbench(emptyWorkbench(workbench.blockId));
      desk.setTab('queue');
      await shell.refreshLocalAnnotations();
    });
  };
  const blockCard = (b: InspectorBlock) =>
    run(() => shell.createLocalFlashcard(blockFlashcard(R, b)), '正文块已写入本地闪卡', '无法把正文块写入本地闪卡', shell.refreshLocalFlashcards);
  const saveAnswer = (text: string, hits: Citation[], kind: SaveKind) => {
    if (!need(focused) || !text.trim()) return;
    const texts = kind === 'READER_RAG' ? ['块级本地回答草稿已沉淀为观点', '无法把块级回答草稿写成本地观点'] : ['本地模型回答已沉淀为观点', '无法把本地模型回答写成观点'];
    return run(() => shell.createLocalViewpoint(answerViewpoint(R, focused, text, hits, kind)), texts[0], texts[1], shell.refreshLocalViewpoints);
  };
  const saveHit = (h: Citation, kind: SaveKind) => {
    if (!need(focused)) return;
    return run(() => shell.createLocalViewpoint(hitViewpoint(R, focused, h, kind)), kind === 'READER_LOCAL_MODEL' ? '模型引用命中已沉淀为本地观点' : '代表命中已沉淀为本地观点', '无法把代表命中写成本地观点', shell.refreshLocalViewpoints);
  };
  const annToViewpoint = (a: Annotation) => {
    const input = annotationViewpoint(a);
    if (!input) return toast.error('当前批注还没有可沉淀为观点的正文。');
    return run(() => shell.createLocalViewpoint(input), '批注已转成本地观点', '无法把当前批注转成本地观点', async () => {
      desk.setTab('queue');
      await shell.refreshLocalViewpoints();
    });
  };
  const annCard = (a: Annotation) => {
    const input = annotationFlashcard(a);
    if (!input) return toast.error('当前批注还没有可写入闪卡的正文。');
    return run(() => shell.createLocalFlashcard(input), '批注已写入本地闪卡', '无法把当前批注写入本地闪卡', shell.refreshLocalFlashcards);
  };
  const vpCard = (v: Viewpoint) => run(() => shell.createLocalFlashcard(viewpointFlashcard(v)), '观点已写入本地闪卡', '无法把当前观点写入本地闪卡', shell.refreshLocalFlashcards);
  const audioToViewpoint = (t: AudioTrack) => {
    const input = audioViewpoint(t);
    if (!input) return toast.error('当前音频还没有可沉淀为观点的正文。');
    return run(() => shell.createLocalViewpoint(input), '音频已沉淀为本地观点', '无法把当前音频沉淀为观点', shell.refreshLocalViewpoints);
  };
  const audioCard = (t: AudioTrack) => {
    const input = audioFlashcard(t);
    if (!input) return toast.error('当前音频还没有可写入闪卡的正文。');
    return run(() => shell.createLocalFlashcard(input), '音频已写入本地闪卡', '无法把当前音频写入本地闪卡', shell.refreshLocalFlashcards);
  };
  const clipToAnnotation = (c: Clip) =>
    run(() => lib.promoteClipToAnnotation(shell.library, c.id, { targetType: T, targetId: R, blockId: focused?.id ?? 'p0' }), 'clip 已转成当前正文块的本地批注', '无法把 clip 转成当前块批注', async () => {
      desk.setTab('queue');
      await Promise.all([shell.refreshLocalAnnotations(), clipsQ.refetch()]);
    });
  const clipToViewpoint = (c: Clip) =>
    run(() => lib.promoteClipToViewpoint(shell.library, c.id, true), 'clip 已转成本地观点', '无法把 clip 转成本地观点', async () => {
      await Promise.all([shell.refreshLocalViewpoints(), clipsQ.refetch()]);
    });

  // ---- audio items
  const annAudio = (a: Annotation) =>
    queue(makeTrack({ title: `批注朗读 · ${a.targetId}/${a.blockId}`, author: 'Zeltoria Annotation', content: [a.selectedText, a.note].filter(Boolean).join('\n\n'), sourceType: a.sourceType || 'READER_WORKBENCH', sourceId: a.sourceId || `${a.targetId}:${a.blockId}`, sourceLabel: `Annotation · ${a.targetId}#${a.blockId}`, sourceRoute: readerRoute(a.targetId, a.blockId) }), '批注已加入Echovale队列');
  const answerAudio = (text: string, kind: SaveKind) => {
    if (!focused || !text.trim()) return;
    const rag = kind === 'READER_RAG';
    queue(
      makeTrack({
        title: `${rag ? '块级回答' : '模型回答'} · ${R}/${focused.id}`, author: rag ? 'Zeltoria RAG' : 'Zeltoria Local Model', content: `${focused.text}\n\n${text}`,
        sourceType: kind, sourceId: `${R}:${focused.id}`, sourceLabel: `${rag ? 'Focused Block RAG' : 'Local Model'} · ${R}/${focused.id}`, sourceRoute: reader(focused.id),
      }),
      rag ? '块级回答已加入Echovale队列' : '模型回答已加入Echovale队列',
    );
  };
  const hitAudio = (h: Citation, model: boolean) => {
    const label = model ? '模型引用' : '引用命中';
    queue(
      makeTrack({
        title: `${label} · ${h.title || kindLabel(h.kind)}`, author: model ? 'Zeltoria Local Model' : 'Zeltoria Citation', content: h.snippet || h.title,
        sourceType: h.sourceType, sourceId: h.sourceId || h.id, sourceLabel: h.citation, sourceRoute: recordRoute(h, shell.localAnnotations) ?? (focused ? reader(focused.id) : null),
      }),
      `${label}已加入Echovale队列`,
    );
  };
  const blockAudio = (b: InspectorBlock) =>
    queue(makeTrack({ title: `正文块 · ${R}/${b.id}`, author: 'Zeltoria Reader', content: b.text, sourceType: 'READER_BLOCK', sourceId: `${R}:${b.id}`, sourceLabel: `Reader Block · ${R}/${b.id}`, sourceRoute: reader(b.id) }), '正文块已加入Echovale队列');
  const vpAudio = (v: Viewpoint) => queue(viewpointTrack(v, shell.localAnnotations), '观点已加入Echovale队列');

  // ---- navigation: a hit of this resource is revealed here, others open their own reader
  const locate = (h: Citation) => {
    const target = h.targetId || (h.sourceId ? h.sourceId.split(':')[0] : '');
    if (!h.blockId) return;
    if (target && target !== R) return navigate(`/desktop/reader/${encodeURIComponent(target)}?block=${encodeURIComponent(h.blockId)}&from=rag`);
    const el = document.getElementById(`reader-block-${h.blockId}`);
    if (!el) return;
    el.scrollIntoView({ block: 'center' });
    el.classList.add('paper-flash');
    setTimeout(() => el.classList.remove('paper-flash'), 2800);
  };
  const open = (h: Citation) => {
    const to = recordRoute(h, shell.localAnnotations);
    if (to) navigate(to);
  };
  const graph = () => {
    if (!focused) return navigate('/desktop/graph');
    navigate(graphRoute(R, focused.id, desk.snippet?.text || focused.text));
  };

  // ---- the local model
  const local = shell.aiProviders.local as Record<string, unknown>;
  const ask = async () => {
    if (!need(focused) || generating) return;
    const ctl = new AbortController();
    stop.current = ctl;
    setGenerating(true);
    try {
      const r = await generateLocalAnswer(
        local,
        { question: `围绕正文块 ${focused.id} 给出一段桌面研究结论`, focusedText: focused.text, contextPack: result.contextPack, answerDraft: result.answerDraft },
        { signal: ctl.signal, onChunk: (a) => desk.setAnswer(a) },
      );
      // The answer's groups hold the hits it cites; a stopped answer keeps its text and what it cited so far.
      setModelHits({ hits: result.hits, cited: modelAnswerCitations(r.answer, result.hits) });
      if (r.aborted) return;
      desk.setAnswer(r.answer);
      toast(r.message);
    } catch (e) {
      toast.error(errorText(e, '无法生成本地模型回答'));
    } finally {
      setGenerating(false);
      stop.current = null;
    }
  };
  const halt = () => {
    stop.current?.abort();
    setGenerating(false);
    toast('本地模型回答已停止，当前片段已保留。');
  };

  const tabs: Array<[DeskTab, string]> = [['research', '研究'], ['annotate', '批注工作台'], ['queue', '队列']];
  const groups = citationGroups(result.hits, result.answerCitations);
  const focusedAnns = focused ? anns.filter((a) => a.blockId === focused.id) : [];
  const focusedVps = focused ? blockViewpoints(shell.localViewpoints, R, focused.id) : [];
  const chain = focused
    ? dedupeHits([
        ...result.hits.filter((h) => h.blockId === focused.id && (!h.targetId || h.targetId === R)),
        ...result.hits.filter((h) => h.blockId === focused.id && h.targetId && h.targetId !== R),
      ]).filter((h, i, all) => all.findIndex((x) => `${x.kind}:${x.sourceId || x.id}` === `${h.kind}:${h.sourceId || h.id}`) === i)
    : [];

  return (
    <div className="flex flex-col gap-2" data-testid="research-inspector">
      <div className="text-xs opacity-60">阅读侧栏 · {R}</div>
      <div role="tablist" className="flex gap-1 text-xs">
        {tabs.map(([t, label]) => (
          <button key={t} role="tab" aria-selected={tab === t} className={`rounded px-2 ${tab === t ? 'bg-[hsl(var(--muted))]' : 'border'}`} onClick={() => desk.setTab(t)} data-testid={`desk-tab-${t}`}>
            {label}
          </button>
        ))}
      </div>

      {tab === 'research' && (
        <div className="flex flex-col gap-2" data-testid="desk-research">
          <section className={card}>
            <div className="font-medium">Block Context Shelf</div>
            {shelf.length === 0 ? (
              <p className="text-xs opacity-70">当前还没有可用的正文片段。</p>
            ) : (
              shelf.map((b) => (
                <div key={b.id} className="border-b pb-1 last:border-0" data-shelf-block={b.id}>
                  <div className="text-xs opacity-60">{`${b.id} · ${annCounts.get(b.id) ?? 0} annotations`}</div>
                  <p className="line-clamp-2 text-xs">{b.text}</p>
                  <div className="flex gap-1">
                    <button className={btn} onClick={() => desk.focus(b)} data-testid="shelf-use">使用该段</button>
                    <button className={btn} disabled={busy} onClick={() => void run(() => shell.createLocalViewpoint({ content: b.text, isPrivate: true, sourceType: 'READER_BLOCK', sourceId: `${R}:${b.id}`, citations: [readerBlockHit(R, b.id, 'READER_BLOCK', b.text)] }), '正文片段已写入本地观点', '无法把正文片段写入本地观点', shell.refreshLocalViewpoints)}>存为本地观点</button>
                    <button className={btn} disabled={busy} onClick={() => void blockCard(b)} data-testid="shelf-flashcard">生成闪卡</button>
                  </div>
                </div>
              ))
            )}
          </section>
          {!focused ? (
            <p className="text-xs opacity-70" data-testid="desk-no-focus">先聚焦一个正文块，再开始研究。</p>
          ) : (
            <>
              <section className={card} data-testid="focused-composer">
                <div className="font-medium">Focused Block Composer</div>
                <p className="line-clamp-4 text-xs" data-testid="focused-text">{`${focused.id} · ${focused.text}`}</p>
                <div className="flex flex-wrap gap-1">
                  <button className={btn} onClick={() => appendToWorkbench(focused.text, [readerBlockHit(R, focused.id, 'READER_BLOCK', focused.text)], { blockId: focused.id, selectedText: focused.text })}>引用到批注草稿</button>
                  <button className={btn} disabled={busy} onClick={() => void run(() => shell.createLocalViewpoint({ content: focused.text, isPrivate: true, sourceType: 'READER_BLOCK', sourceId: `${R}:${focused.id}`, citations: [readerBlockHit(R, focused.id, 'READER_BLOCK', focused.text)] }), '正文片段已写入本地观点', '无法把正文片段写入本地观点', shell.refreshLocalViewpoints)} data-testid="focused-viewpoint">直接存为本地观点</button>
                  <button className={btn} disabled={busy} onClick={() => void blockCard(focused)} data-testid="focused-flashcard">生成闪卡</button>
                  <button className={btn} onClick={() => blockAudio(focused)}>加入Echovale队列</button>
                  <button className={btn} onClick={graph} data-testid="focused-graph">快速高亮入队</button>
                </div>
              </section>
              <section className={card} data-testid="focused-ledger">
                <div className="font-medium">Focused Block Ledger</div>
                {focusedAnns.length === 0 ? (
                  <p className="text-xs opacity-70">当前正文块还没有本地批注。</p>
                ) : (
                  focusedAnns.map((a) => (
                    <div key={a.id} className="text-xs" data-ledger-annotation={a.id}>
                      <div className="opacity-60">{`${a.sourceType ?? 'LOCAL'} · ${a.syncStatus}`}</div>
                      <p>{a.note}</p>
                      <Routes hits={a.citations.slice(0, 3)} onOpen={open} />
                    </div>
                  ))
                )}
              </section>
              <section className={card} data-testid="focused-viewpoints">
                <div className="font-medium">Focused Block Viewpoints</div>
                {focusedVps.length === 0 ? (
                  <p className="text-xs opacity-70">当前正文块还没有对应观点。</p>
                ) : (
                  focusedVps.map((v) => (
                    <div key={v.id} className="text-xs">
                      <div className="opacity-60">{`${v.sourceType ?? 'MANUAL'} · ${v.citations.length} refs · ${v.syncStatus}`}</div>
                      <p className="line-clamp-3">{v.content}</p>
                      <Routes hits={v.citations.slice(0, 3)} onOpen={open} />
                      <button className={btn} onClick={() => appendToWorkbench(`观点引用：${v.content}`, [viewpointHit(v)])}>注入观点到批注草稿</button>
                    </div>
                  ))
                )}
              </section>
              <section className={card} data-testid="focused-rag">
                <div className="flex items-center">
                  <span className="font-medium">Focused Block RAG Desk</span>
                  <span className="ml-auto text-xs opacity-60" data-testid="rag-count">{`${result.hits.length} hits`}</span>
                </div>
                <p className="text-xs opacity-70">围绕当前正文块生成回答草稿，并可直接写回批注或观点。</p>
                <p className="whitespace-pre-wrap text-xs" data-testid="rag-draft">{result.answerDraft || '当前正文块还没有回答草稿。'}</p>
                <div className="flex flex-wrap gap-1">
                  {result.answerCitations.map((c) => <span key={c} className="rounded border px-1 text-xs">{c}</span>)}
                </div>
                <div className="flex flex-wrap gap-1">
                  <button className={btn} disabled={!result.answerDraft} onClick={() => appendToWorkbench(result.answerDraft, [...result.hits, readerBlockHit(R, focused.id, 'READER_WORKBENCH', focused.text)])}>注入回答草稿</button>
                  <button className={btn} disabled={busy || !result.answerDraft} onClick={() => void saveAnswer(result.answerDraft, result.hits, 'READER_RAG')} data-testid="rag-save">保存回答为本地观点</button>
                  <button className={btn} disabled={!result.answerDraft} onClick={() => answerAudio(result.answerDraft, 'READER_RAG')}>加入Echovale队列</button>
                  <button className={btn} onClick={graph}>在知识图谱中展开</button>
                </div>
                <HitGroups title="引用分组" groups={groups} busy={busy} onOpen={open} onInject={(h) => appendToWorkbench(hitLine(h), [h, readerBlockHit(R, focused.id, 'READER_WORKBENCH', focused.text)])} onSave={(h) => void saveHit(h, 'READER_RAG')} onAudio={(h) => hitAudio(h, false)} />
                <HitList title="引用结构" hits={result.hits} busy={busy} onOpen={open} onLocate={locate} onInject={(h) => appendToWorkbench(hitLine(h), [h, readerBlockHit(R, focused.id, 'READER_WORKBENCH', focused.text)])} onSave={(h) => void saveHit(h, 'READER_RAG')} onAudio={(h) => hitAudio(h, false)} />
              </section>
              <section className={card} data-testid="citation-chain">
                <div className="font-medium">Citation Chain</div>
                <p className="text-xs opacity-70">跨文档引用链路追踪。</p>
                {chain.map((h) => (
                  <div key={h.id} className="flex items-center gap-1 text-xs">
                    <span className="min-w-0 flex-1 truncate">{h.citation}</span>
                    {h.targetId && h.targetId !== R && <span className="rounded border px-1">跨文档</span>}
                    <button className={btn} onClick={() => locate(h)}>定位</button>
                    <button className={btn} onClick={() => open(h)}>打开</button>
                  </div>
                ))}
              </section>
              <section className={card} data-testid="local-model">
                <div className="flex items-center">
                  <span className="font-medium">Local Model Response</span>
                  <span className="ml-auto text-xs opacity-60">{(local.detected === true && String(local.providerLabel || '')) || 'offline'}</span>
                </div>
                <p className="text-xs opacity-70">基于当前正文块和上下文包触发本地模型回答。</p>
                <p className="whitespace-pre-wrap text-xs" data-testid="model-answer">{desk.answer || '当前还没有模型回答。'}</p>
                <div className="flex flex-wrap gap-1">
                  <button className={btn} disabled={generating} onClick={() => void ask()} data-testid="model-ask">{generating ? '生成中...' : '生成本地模型回答'}</button>
                  <button className={btn} disabled={!generating} onClick={halt}>停止生成</button>
                  <button className={btn} disabled={!desk.answer} onClick={() => appendToWorkbench(desk.answer, [...(modelHits?.hits ?? []), readerBlockHit(R, focused.id, 'READER_WORKBENCH', focused.text)])}>注入模型回答</button>
                  <button className={btn} disabled={busy || !desk.answer} onClick={() => void saveAnswer(desk.answer, modelHits?.hits ?? [], 'READER_LOCAL_MODEL')}>保存模型回答为观点</button>
                  <button className={btn} disabled={!desk.answer} onClick={() => answerAudio(desk.answer, 'READER_LOCAL_MODEL')}>加入Echovale队列</button>
                </div>
                {desk.answer && modelHits && (
                  <>
                    <HitGroups title="模型回答引用分组" groups={citationGroups(modelHits.hits, modelHits.cited)} busy={busy} onOpen={open} onInject={(h) => appendToWorkbench(hitLine(h), [h])} onSave={(h) => void saveHit(h, 'READER_LOCAL_MODEL')} onAudio={(h) => hitAudio(h, true)} />
                    <HitList title="模型回答引用结构" hits={modelHits.hits} busy={busy} onOpen={open} onLocate={locate} onInject={(h) => appendToWorkbench(hitLine(h), [h])} onSave={(h) => void saveHit(h, 'READER_LOCAL_MODEL')} onAudio={(h) => hitAudio(h, true)} />
                  </>
                )}
              </section>
              <section className={card} data-testid="focused-clips">
                <div className="font-medium">Focused Block Clips</div>
                {clips.length === 0 ? (
                  <p className="text-xs opacity-70">当前正文块还没有匹配到最近剪藏片段。</p>
                ) : (
                  clips.map((c) => (
                    <div key={c.id} className="text-xs" data-clip={c.id}>
                      <div className="opacity-60">{`${c.pageTitle || c.url || c.extensionId} · ${c.syncStatus}`}</div>
                      <p className="line-clamp-3">{c.selectedText || c.note}</p>
                      <div className="flex flex-wrap gap-1">
                        <button className={btn} onClick={() => appendToWorkbench(`Clip 引用：${c.selectedText || c.note || c.pageTitle || c.url || ''}`, [clipHit(c)])}>注入 clip 到批注草稿</button>
                        <button className={btn} disabled={busy} onClick={() => void clipToAnnotation(c)}>转为当前块批注</button>
                        <button className={btn} disabled={busy} onClick={() => void clipToViewpoint(c)}>转为本地观点</button>
                      </div>
                    </div>
                  ))
                )}
              </section>
            </>
          )}
        </div>
      )}

      {tab === 'annotate' && (
        <div className="flex flex-col gap-2" data-testid="desk-annotate">
          <section className={card}>
            <div className="font-medium">Inline Selection Clipboard</div>
            <p className="text-xs opacity-70">正文内选区与桌面批注工作台联动。</p>
            <p className="text-xs" data-testid="desk-snippet">{desk.snippet ? `${desk.snippet.id} · ${desk.snippet.type}` : '在正文里选中一段文本后，浮动工具条会把选区同步到这里。'}</p>
          </section>
          <section className={card} data-testid="workbench">
            <div className="font-medium">Local Annotation Workbench</div>
            <input className="rounded border bg-transparent px-2 py-1 text-xs" placeholder="blockId，例如 p0" value={workbench.blockId} onChange={(e) => desk.setWorkbench({ ...workbench, blockId: e.target.value })} data-testid="workbench-block" />
            <textarea className="h-16 rounded border bg-transparent p-1 text-xs" placeholder="选中文本（可选）" value={workbench.selectedText} onChange={(e) => desk.setWorkbench({ ...workbench, selectedText: e.target.value })} data-testid="workbench-selected" />
            <textarea className="h-24 rounded border bg-transparent p-1 text-xs" placeholder="为当前阅读目标写一条只经过本地写路径的 annotation。" value={workbench.note} onChange={(e) => desk.setWorkbench({ ...workbench, note: e.target.value })} data-testid="workbench-note" />
            <div className="text-xs opacity-60">{`引用来源 ${workbench.citations.length}`}</div>
            {workbench.citations.length === 0 ? (
              <p className="text-xs opacity-70">从正文块、观点、RAG、clip 注入内容后，这里会保留对应来源。</p>
            ) : (
              <Routes hits={workbench.citations} onOpen={open} />
            )}
            <button className={btn} disabled={busy || !workbench.blockId.trim() || !workbench.note.trim()} onClick={() => void writeWorkbench()} data-testid="workbench-write">
              {busy ? '写入中...' : '写入本地 annotation'}
            </button>
          </section>
        </div>
      )}

      {tab === 'queue' && (
        <div className="flex flex-col gap-2" data-testid="desk-queue">
          <section className={card} data-testid="queue-audio">
            <div className="font-medium">Recent Audio Queue</div>
            {audio.length === 0 ? (
              <p className="text-xs opacity-70">当前阅读对象还没有最近音频任务。</p>
            ) : (
              audio.map((t) => (
                <div key={t.id} className="text-xs">
                  <div className="font-medium">{t.title}</div>
                  <div className="opacity-60">{`${t.author} · ${t.status} · ${t.sourceLabel ?? ''} · ${t.sourceType ?? ''}/${t.sourceId ?? ''}`}</div>
                  <p>{t.transcript ? shorten(t.transcript, 96) : '当前音频还没有可展示的文本摘要。'}</p>
                  <div className="flex flex-wrap gap-1">
                    <button className={btn} disabled={!t.sourceRoute} onClick={() => t.sourceRoute && navigate(t.sourceRoute)}>打开来源</button>
                    <button className={btn} onClick={() => { const h = audioHit(t); appendToWorkbench(`音频引用：${t.transcript || t.title}`, h ? [h] : []); }}>注入到批注草稿</button>
                    <button className={btn} disabled={busy} onClick={() => void audioToViewpoint(t)}>保存为本地观点</button>
                    <button className={btn} disabled={busy} onClick={() => void audioCard(t)}>生成闪卡</button>
                    <button className={btn} onClick={() => navigate('/desktop/audio')}>前往Echovale</button>
                  </div>
                </div>
              ))
            )}
          </section>
          <section className={card} data-testid="queue-viewpoints">
            <div className="font-medium">Local Viewpoint Queue</div>
            {vps.length === 0 ? (
              <p className="text-xs opacity-70">当前阅读对象还没有本地观点。</p>
            ) : (
              vps.slice(0, 4).map((v) => (
                <div key={v.id} className="text-xs" data-queue-viewpoint={v.id}>
                  <div className="opacity-60">{`${v.sourceType ?? 'MANUAL'} · ${v.syncStatus}`}</div>
                  <p className="line-clamp-3">{v.content}</p>
                  <Routes hits={v.citations.slice(0, 2)} onOpen={open} />
                  <div className="flex flex-wrap gap-1">
                    <button className={btn} onClick={() => navigate(`/desktop/viewpoints?viewpoint=${encodeURIComponent(v.id)}`)}>打开观点</button>
                    <button className={btn} onClick={() => appendToWorkbench(`观点引用：${v.content}`, [viewpointHit(v)])}>注入到批注草稿</button>
                    <button className={btn} onClick={() => vpAudio(v)}>加入Echovale队列</button>
                    <button className={btn} disabled={busy} onClick={() => void vpCard(v)}>生成闪卡</button>
                  </div>
                </div>
              ))
            )}
          </section>
          <section className={card} data-testid="queue-annotations">
            <div className="font-medium">Local Annotation Queue</div>
            {anns.length === 0 ? (
              <p className="text-xs opacity-70">当前阅读对象还没有本地批注。</p>
            ) : (
              anns.map((a) => (
                <div key={a.id} className="text-xs" data-queue-annotation={a.id}>
                  <div className="opacity-60">{`${a.targetType}/${a.targetId}#${a.blockId} · ${a.syncStatus} · ${a.sourceType ?? ''}`}</div>
                  <Routes hits={a.citations.slice(0, 3)} onOpen={open} />
                  {a.selectedText && <blockquote className="line-clamp-2 border-l-2 pl-1">{a.selectedText}</blockquote>}
                  <p>{a.note}</p>
                  <div className="flex flex-wrap gap-1">
                    <button className={btn} onClick={() => appendToWorkbench(`批注引用：${a.note || a.selectedText}`, [annotationHit(a), ...a.citations], { blockId: a.blockId, selectedText: a.selectedText })}>注入到批注草稿</button>
                    <button className={btn} disabled={busy} onClick={() => void annToViewpoint(a)} data-testid="annotation-to-viewpoint">转为本地观点</button>
                    <button className={btn} disabled={busy} onClick={() => void annCard(a)} data-testid="annotation-flashcard">生成闪卡</button>
                    <button className={btn} onClick={() => annAudio(a)}>加入Echovale队列</button>
                  </div>
                </div>
              ))
            )}
          </section>
          <section className={card}>
            <div className="font-medium">Reader Actions</div>
            <div className="flex flex-wrap gap-1">
              <button className={btn} onClick={() => navigate('/desktop/viewpoints')}>前往观点库</button>
              <button className={btn} onClick={() => navigate('/desktop/graph')}>前往知识图谱</button>
              <button className={btn} onClick={() => navigate('/desktop/settings?panel=local-vault')}>去 Local Vault</button>
            </div>
          </section>
        </div>
      )}
    </div>
  );
}

function Routes({ hits, onOpen }: { hits: Citation[]; onOpen: (h: Citation) => void }) {
  if (hits.length === 0) return null;
  return (
    <div className="flex flex-wrap gap-1">
      {hits.map((h, i) => (
        <button key={`${h.id}-${i}`} className="rounded border px-1 text-[11px]" onClick={() => onOpen(h)}>{h.citation}</button>
      ))}
    </div>
  );
}

type HitActions = { busy: boolean; onOpen: (h: Citation) => void; onInject: (h: Citation) => void; onSave: (h: Citation) => void; onAudio: (h: Citation) => void };
function HitGroups({ title, groups, busy, onOpen, onInject, onSave, onAudio }: HitActions & { title: string; groups: CitationGroup[] }) {
  if (groups.length === 0) return null;
  return (
    <div className="flex flex-col gap-1 border-t pt-1" data-testid="hit-groups">
      <div className="text-xs font-medium">{title}</div>
      {groups.map((g) => (
        <div key={g.key} className="text-xs">
          <div>{`${g.label} · ${g.count} 条引用`}</div>
          <div className="flex flex-wrap gap-1">
            <button className={btn} onClick={() => onOpen(g.lead)}>打开代表来源</button>
            <button className={btn} onClick={() => onInject(g.lead)}>注入代表命中</button>
            <button className={btn} disabled={busy} onClick={() => onSave(g.lead)}>保存代表命中为观点</button>
            <button className={btn} onClick={() => onAudio(g.lead)}>加入Echovale队列</button>
          </div>
        </div>
      ))}
    </div>
  );
}
function HitList({ title, hits, busy, onOpen, onLocate, onInject, onSave, onAudio }: HitActions & { title: string; hits: Citation[]; onLocate: (h: Citation) => void }) {
  if (hits.length === 0) return null;
  return (
    <div className="flex flex-col gap-1 border-t pt-1" data-testid="hit-list">
      <div className="text-xs font-medium">{title}</div>
      {hits.map((h) => (
        <div key={h.id} className="text-xs" data-hit={h.id}>
          <div className="opacity-60">{`${kindLabel(h.kind)} · ${h.citation}`}</div>
          <p className="line-clamp-2">{h.snippet}</p>
          <div className="flex flex-wrap gap-1">
            <button className={btn} onClick={() => onOpen(h)}>打开来源</button>
            <button className={btn} onClick={() => onInject(h)}>注入这条命中</button>
            <button className={btn} disabled={busy} onClick={() => onSave(h)}>保存这条命中为观点</button>
            <button className={btn} onClick={() => onAudio(h)}>加入Echovale队列</button>
            {h.blockId && <button className={btn} onClick={() => onLocate(h)}>定位块</button>}
          </div>
        </div>
      ))}
    </div>
  );
}
