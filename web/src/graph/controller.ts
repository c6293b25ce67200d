// The graph workbench's state. The frame holds it, not the screen, so that its drawer can show
// the hit and citation counts of the query on screen; it follows the route and runs the query
// only while the section is shown.
import { useEffect, useRef, useState } from 'react';
import { useSearchParams } from 'react-router-dom';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { errorText, toast } from '../frame/toast';
import { loadIndexStatus, type IndexStatus } from '../knowledge/indexStatus';
import { queryLocalKnowledge, type KnowledgeResult } from '../knowledge/query';
import { useAudio } from '../audio/AudioProvider';
import { makeTrack } from '../audio/queue';
import { draftSourceId, draftViewpointContent, historyKey, kindFromRoute, pushHistory, readHistory, type KindFilter } from './graph';

export const EMPTY_RESULT: KnowledgeResult = { query: '', hits: [], contextPack: '', totalCandidates: 0, answerDraft: '', answerCitations: [] };

export interface GraphController {
  typed: string;
  setTyped(q: string): void;
  history: string[];
  kind: KindFilter;
  setKind(k: KindFilter): void;
  result: KnowledgeResult;
  loading: boolean;
  saving: boolean;
  index: IndexStatus | null;
  ask(text?: string): void;
  keep(): Promise<void>;
  queueDraft(): void;
}

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

/** The number of hits and of answer citation hits, and whether the pack is empty: the drawer's view. */
export function graphCounts(r: KnowledgeResult): { hits: number; cited: number; hasPack: boolean } {
  return { hits: r.hits.length, cited: r.hits.filter((h) => r.answerCitations.includes(h.citation)).length, hasPack: r.contextPack.trim() !== '' };
}

export function useGraphController(active: boolean): GraphController {
  const shell = useDesktopShell();
  const [params] = useSearchParams();
  const player = useAudio();
  const dbPath = shell.library.dbPath;
  const [typed, setTyped] = useState('本地优先');
  const [submitted, setSubmitted] = useState('本地优先');
  const [history, setHistory] = useState<string[]>([]);
  const [kind, setKind] = useState<KindFilter>('ALL');
  const [result, setResult] = useState<KnowledgeResult>(EMPTY_RESULT);
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [index, setIndex] = useState<IndexStatus | null>(null);
  const run = useRef(0);

  useEffect(() => setHistory(readHistory(storage()?.getItem(historyKey(dbPath)) ?? null)), [dbPath]);
  const remember = (q: string) =>
    setHistory((h) => {
      const next = pushHistory(h, q);
      try {
        storage()?.setItem(historyKey(dbPath), JSON.stringify(next));
      } catch {
        // the history is a convenience
      }
      return next;
    });

  // The route's question and kind, followed while the section is shown. The library's database
  // is known once the shell is hydrated; the history is kept per database.
  const routeQ = active ? (params.get('q')?.trim() ?? '') : '';
  const routeKind = active ? kindFromRoute(params.get('kind')) : null;
  const ready = active && !shell.isHydrating;
  useEffect(() => {
    if (!ready) return;
    if (routeQ) {
      setTyped(routeQ);
      if (routeQ !== submitted) {
        setSubmitted(routeQ);
        remember(routeQ);
      }
    }
    if (routeKind) setKind(routeKind);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [routeQ, routeKind, ready]);

  useEffect(() => {
    if (!ready) return;
    const mine = ++run.current;
    setLoading(true);
    queryLocalKnowledge(submitted, shell.library, 6).then((r) => {
      if (run.current !== mine) return;
      setResult(r);
      setLoading(false);
    });
    return () => {
      // Leaving the section (or a newer run) drops this run's answer and its loading flag.
      run.current++;
      setLoading(false);
    };
  }, [submitted, shell.library, ready]);

  useEffect(() => {
    if (!ready) return;
    let live = true;
    void loadIndexStatus(shell.library).then((st) => live && setIndex(st));
    return () => {
      live = false;
    };
  }, [shell.library, ready]);

  const ask = (text?: string) => {
    const q = (text ?? typed).trim();
    if (!q) {
      toast.error('先输入一个本地检索问题');
      return;
    }
    setTyped(q);
    setKind('ALL');
    remember(q);
    setSubmitted(q);
  };
  const keep = async () => {
    if (!result.answerDraft.trim()) {
      toast.error('先生成一版本地回答草稿');
      return;
    }
    setSaving(true);
    try {
      await shell.createLocalViewpoint({
        content: draftViewpointContent(result.answerDraft, result.answerCitations),
        isPrivate: true,
        sourceType: 'LOCAL_RAG',
        sourceId: draftSourceId(result.query),
        citations: result.hits,
      });
      toast('本地回答草稿已沉淀为观点');
    } catch (e) {
      toast.error(errorText(e, '无法把本地回答草稿写成观点'));
    } finally {
      setSaving(false);
    }
  };
  const queueDraft = () => {
    if (!result.answerDraft.trim()) {
      toast.error('先生成一版本地回答草稿');
      return;
    }
    const q = result.query.trim();
    player.addToQueue(
      makeTrack({
        title: '本地回答 · ' + (q || '研究问题'),
        author: 'Zeltoria RAG',
        content: `${result.query}\n${result.answerDraft}`,
        sourceType: 'LOCAL_RAG',
        sourceId: q || 'local-rag',
        sourceLabel: '知识图谱 · ' + (q || '研究问题'),
        sourceRoute: '/desktop/graph?q=' + encodeURIComponent(q || '本地优先'),
      }),
    );
    toast('本地回答已加入Echovale队列');
  };
  return { typed, setTyped, history, kind, setKind, result, loading, saving, index, ask, keep, queueDraft };
}
