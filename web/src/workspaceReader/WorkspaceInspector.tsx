// The research inspector of a workspace file: the focused block's query over the workspace,
// its citation hits and groups, a local draft answer, the block's viewpoints and annotations,
// and the annotation workbench. Every write goes to the workspace commands.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useNavigate } from 'react-router-dom';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { toast } from '../frame/toast';
import { rebuildNativeWorkspaceGraph } from '../lib/commands';
import type { Citation } from '../data/records';
import { queryLocalKnowledge, type KnowledgeResult } from '../knowledge/query';
import { citationGroups, dedupeHits, hitLine, hitText, inject, kindLabel, recentAudio, workspaceFileHit, type Workbench } from '../reader/inspector';
import { useAudio } from '../audio/AudioProvider';
import type { WorkspaceBlock, WorkspaceDocument } from './document';
import { docTitle } from './document';
import { audioBlock, FLASHCARD_FRONTS, localDraft, NEED_BLOCK } from './workspaceInspector';

const btn = 'rounded border px-2 py-0.5 text-xs disabled:opacity-50';
const card = 'flex flex-col gap-1 rounded-lg border p-2';
const EMPTY: KnowledgeResult = { query: '', hits: [], contextPack: '', totalCandidates: 0, answerDraft: '', answerCitations: [] };

export interface WorkspaceWrites {
  busy: boolean;
  annotate(blockId: string, selectedText: string, note: string, ok: string): Promise<boolean>;
  viewpoint(blockId: string, content: string, ok: string): Promise<boolean>;
  flashcard(blockId: string, front: string, back: string): Promise<boolean>;
  audio(kind: { title: string; sourceType: string; sourceId: string; text: string; blockId: string | null }): Promise<unknown> | undefined;
}

export function WorkspaceInspector({ doc, focused, snippet, workbench, setWorkbench, tab, setTab, writes }: {
  doc: WorkspaceDocument;
  focused: WorkspaceBlock | null;
  snippet: string | null;
  workbench: Workbench;
  setWorkbench: (w: Workbench | ((w: Workbench) => Workbench)) => void;
  tab: 'research' | 'annotate';
  setTab: (t: 'research' | 'annotate') => void;
  writes: WorkspaceWrites;
}) {
  const shell = useDesktopShell();
  const navigate = useNavigate();
  const title = docTitle(doc);
  const [answer, setAnswer] = useState('');
  const [generating, setGenerating] = useState(false);
  const file = { fileId: doc.fileId, workspaceId: doc.workspaceId, title: doc.title, fileName: doc.fileName, relativePath: doc.relativePath, fileKind: doc.fileKind };
  // The focused block's query over this workspace; a failure is an empty result.
  const rag = useQuery({
    queryKey: ['workspace-reader-block-rag', doc.workspaceId, doc.fileId, focused?.id, focused?.text],
    queryFn: () => queryLocalKnowledge(focused!.text, shell.library, 4, { scope: 'current-workspace', workspaceId: doc.workspaceId }).catch(() => EMPTY),
    enabled: !!focused && focused.text.trim() !== '',
  });
  const result = (focused && rag.data) || EMPTY;
  const groups = citationGroups(result.hits, result.answerCitations, false);
  const viewpoints = focused ? shell.localViewpoints.filter((v) => v.sourceType === 'WORKSPACE_FILE' && v.sourceId === `${doc.fileId}:${focused.id}`) : [];
  const annotations = shell.localAnnotations.filter((a) => a.targetId === doc.fileId && (!focused || a.blockId === focused.id));
  // The file's latest audio items of the player's queue, newest first.
  const player = useAudio();
  const audioItems = recentAudio(player.queue, doc.fileId);

  const appendToNote = (text: string, hits: Citation[] = []) => {
    setWorkbench((w) => inject(w, text, hits));
    setTab('annotate');
  };
  const blockHit = (b: WorkspaceBlock) => workspaceFileHit(file, b.id, b.text);
  const draft = () => {
    if (!focused) return toast.error(NEED_BLOCK);
    setGenerating(true);
    setAnswer(localDraft(focused.text, result.hits));
    setGenerating(false);
  };
  const openGraph = async () => {
    try {
      await rebuildNativeWorkspaceGraph(doc.workspaceId);
    } catch {
      // the graph tab shows what the last rebuild left
    }
    navigate('/desktop/workspaces?tab=graph');
  };
  const writeWorkbench = async () => {
    if (!workbench.selectedText.trim()) return;
    if (await writes.annotate(workbench.blockId, workbench.selectedText, workbench.note, '工作区批注已创建')) setWorkbench((w) => ({ ...w, note: '' }));
  };

  return (
    <div className="flex flex-col gap-2 text-sm" data-testid="workspace-inspector">
      <div role="tablist" className="flex gap-1 text-xs">
        {(['research', 'annotate'] as const).map((t) => (
          <button key={t} role="tab" aria-selected={tab === t} className={`rounded px-2 ${tab === t ? 'bg-[hsl(var(--muted))]' : 'border'}`} onClick={() => setTab(t)} data-testid={`workspace-tab-${t}`}>
            {t === 'research' ? '研究' : '批注工作台'}
          </button>
        ))}
      </div>
      {tab === 'research' &&
        (!focused ? (
          <p className="text-xs opacity-70">{NEED_BLOCK}</p>
        ) : (
          <>
            <section className={card} data-testid="workspace-rag">
              <div className="flex items-center">
                <span className="font-medium">Focused Block RAG Desk</span>
                <span className="ml-auto text-xs opacity-60" data-testid="workspace-rag-count">{`${result.hits.length} hits`}</span>
              </div>
              <p className="whitespace-pre-wrap text-xs" data-testid="workspace-rag-draft">{result.answerDraft || '当前正文块还没有回答草稿。'}</p>
              <div className="flex flex-wrap gap-1">
                <button className={btn} onClick={() => appendToNote(result.answerDraft || focused.text, result.hits)} data-testid="workspace-inject-draft">注入回答草稿</button>
                <button className={btn} disabled={writes.busy} onClick={() => void writes.viewpoint(focused.id, result.answerDraft || focused.text, '已保存为工作区观点')}>保存回答为本地观点</button>
                <button className={btn} onClick={() => void writes.audio({ title: `RAG · ${title}`, sourceType: 'WORKSPACE_BLOCK', sourceId: `${doc.fileId}:${focused.id}:rag`, text: result.answerDraft || focused.text, blockId: focused.id })}>加入Echovale队列</button>
                <button className={btn} onClick={() => void openGraph()} data-testid="workspace-open-graph">在知识图谱中展开</button>
              </div>
              {groups.map((g) => (
                <div key={g.key} className="text-xs" data-workspace-group={g.label}>{`${g.label} · ${g.count} 条引用`}</div>
              ))}
              {result.hits.map((h) => (
                <div key={h.id} className="text-xs" data-workspace-hit={h.id}>
                  <div className="opacity-60">{`${kindLabel(h.kind)} · ${h.citation}`}</div>
                  <p className="line-clamp-2">{h.snippet}</p>
                  <div className="flex flex-wrap gap-1">
                    <button className={btn} onClick={() => appendToNote(hitLine(h), [h])}>注入这条命中</button>
                    <button className={btn} disabled={writes.busy} onClick={() => void writes.viewpoint(h.blockId || focused.id, hitText(h), '引用已保存为工作区观点')}>保存这条命中为观点</button>
                    <button className={btn} onClick={() => void writes.audio({ title: h.title, sourceType: 'RAG_HIT', sourceId: h.id, text: h.snippet, blockId: focused.id })}>加入Echovale队列</button>
                  </div>
                </div>
              ))}
            </section>
            <section className={card} data-testid="workspace-local-answer">
              <div className="font-medium">Local Model Response</div>
              <p className="whitespace-pre-wrap text-xs" data-testid="workspace-answer">{answer || '当前还没有模型回答。'}</p>
              <div className="flex flex-wrap gap-1">
                <button className={btn} onClick={draft} data-testid="workspace-answer-draft">生成本地模型回答</button>
                <button className={btn} disabled={!generating} onClick={() => setGenerating(false)}>停止生成</button>
                <button className={btn} disabled={!answer} onClick={() => appendToNote(answer, dedupeHits([blockHit(focused), ...result.hits]))}>注入模型回答</button>
                <button className={btn} disabled={writes.busy || !answer} onClick={() => void writes.viewpoint(focused.id, answer, '已保存为工作区观点')} data-testid="workspace-answer-save">保存模型回答为观点</button>
                <button className={btn} disabled={!answer} onClick={() => void writes.audio({ title: `本地回答 · ${title}`, sourceType: 'LOCAL_MODEL_ANSWER', sourceId: `${doc.fileId}:${focused.id}:local-answer`, text: answer, blockId: focused.id })}>加入Echovale队列</button>
              </div>
            </section>
            <section className={card} data-testid="workspace-block-viewpoints">
              <div className="font-medium">Focused Block Viewpoints</div>
              {viewpoints.length === 0 && <p className="text-xs opacity-70">当前正文块还没有对应观点。</p>}
              {viewpoints.map((v) => (
                <div key={v.id} className="text-xs">
                  <p className="line-clamp-3">{v.content}</p>
                  <div className="flex flex-wrap gap-1">
                    <button className={btn} onClick={() => appendToNote(v.content)}>注入观点到批注草稿</button>
                    <button className={btn} disabled={writes.busy} onClick={() => void writes.flashcard(focused.id, FLASHCARD_FRONTS.viewpoint, v.content)}>生成闪卡</button>
                    <button className={btn} onClick={() => void writes.audio({ title: `观点 · ${title}`, sourceType: 'REVIEW_ITEM', sourceId: v.id, text: v.content, blockId: focused.id })}>加入Echovale队列</button>
                  </div>
                </div>
              ))}
            </section>
            <section className={card} data-testid="workspace-block-annotations">
              <div className="font-medium">Focused Block Ledger</div>
              {annotations.length === 0 && <p className="text-xs opacity-70">当前正文块还没有本地批注。</p>}
              {annotations.map((a) => (
                <div key={a.id} className="text-xs">
                  <p>{a.note}</p>
                  <div className="flex flex-wrap gap-1">
                    <button className={btn} onClick={() => appendToNote(a.note || a.selectedText)}>注入到批注草稿</button>
                    <button className={btn} disabled={writes.busy} onClick={() => void writes.flashcard(a.blockId, a.selectedText, a.note || a.selectedText)}>生成闪卡</button>
                    <button className={btn} onClick={() => void writes.audio({ title: `批注 · ${title}`, sourceType: 'REVIEW_ITEM', sourceId: a.id, text: [a.selectedText, a.note].filter(Boolean).join('\n\n'), blockId: a.blockId })}>加入Echovale队列</button>
                  </div>
                </div>
              ))}
            </section>
            <section className={card} data-testid="workspace-recent-audio">
              <div className="font-medium">Recent Audio Queue</div>
              {audioItems.length === 0 && <p className="text-xs opacity-70">当前阅读对象还没有最近音频任务。</p>}
              {audioItems.map((t) => (
                <div key={t.id} className="text-xs" data-audio-item={t.id}>
                  <div className="flex gap-2">
                    <span className="font-medium">{t.title}</span>
                    <span className="opacity-60">{t.status}</span>
                  </div>
                  <p className="line-clamp-2 opacity-80">{t.transcript ? [...t.transcript].slice(0, 96).join('') : '当前音频还没有可展示的文本摘要。'}</p>
                  <div className="flex flex-wrap gap-1">
                    <button className={btn} onClick={() => appendToNote(t.title)} data-testid="workspace-audio-inject">注入到批注草稿</button>
                    <button className={btn} disabled={writes.busy} onClick={() => void writes.flashcard(audioBlock(t, doc.fileId, focused.id), FLASHCARD_FRONTS.audio, t.transcript || t.title)} data-testid="workspace-audio-flashcard">生成闪卡</button>
                  </div>
                </div>
              ))}
            </section>
            <section className={card}>
              <div className="font-medium">Focused Block Clips</div>
              <p className="text-xs opacity-70">该来源暂时没有可操作内容。</p>
            </section>
          </>
        ))}
      {tab === 'annotate' && (
        <section className={card} data-testid="workspace-workbench">
          <div className="font-medium">Local Annotation Workbench</div>
          <p className="text-xs opacity-70">{snippet ? `选区：${snippet}` : '在正文里选中一段文本后，浮动工具条会把选区同步到这里。'}</p>
          <input className="rounded border bg-transparent px-2 py-1 text-xs" placeholder="blockId，例如 w1" value={workbench.blockId} onChange={(e) => setWorkbench({ ...workbench, blockId: e.target.value })} data-testid="workspace-workbench-block" />
          <textarea className="h-16 rounded border bg-transparent p-1 text-xs" placeholder="选中文本" value={workbench.selectedText} onChange={(e) => setWorkbench({ ...workbench, selectedText: e.target.value })} data-testid="workspace-workbench-selected" />
          <textarea className="h-24 rounded border bg-transparent p-1 text-xs" placeholder="批注" value={workbench.note} onChange={(e) => setWorkbench({ ...workbench, note: e.target.value })} data-testid="workspace-workbench-note" />
          <div className="text-xs opacity-60">{`引用来源 ${workbench.citations.length}`}</div>
          <button className={btn} disabled={writes.busy || !workbench.selectedText.trim()} onClick={() => void writeWorkbench()} data-testid="workspace-workbench-write">写入本地 annotation</button>
        </section>
      )}
    </div>
  );
}
