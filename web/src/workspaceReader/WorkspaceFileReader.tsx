// A workspace file in the reader: its blocks from the core's reader document, with highlight,
// viewpoint and flashcard writes that go to the workspace commands (and their review items), an
// evidence basket that becomes a review task, and the way into the paper reader for a PDF.
import { useEffect, useRef, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useNavigate } from 'react-router-dom';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { errorText, toast } from '../frame/toast';
import {
  createNativeWorkspaceAnnotation, createNativeWorkspaceFlashcard, createNativeWorkspaceResearchTask, createNativeWorkspaceViewpoint,
  enqueueNativeWorkspaceAudio, openNativeWorkspacePath, readNativeWorkspaceReaderDocument, scanNativeWorkspace,
} from '../lib/commands';
import { paperJobs } from '../reader/paperJobs';
import { usePaper } from '../reader/usePaper';
import { useAudio } from '../audio/AudioProvider';
import { workspaceReaderTrack } from './document';
import { addToBasket, basketTaskDetail, blockViewpointCount, docTitle, isPdfFile, readWorkspaceDocument, workspaceNotes, type WorkspaceBlock, type WorkspaceDocument } from './document';
import { noteDisplay } from '../reader/BlockExtras';
import { markColor } from '../reader/colors';
import type { ReaderNote } from '../reader/payload';
import { WorkspaceInspector, type WorkspaceWrites } from './WorkspaceInspector';
import { emptyWorkbench, inject, workspaceFileHit, type Workbench } from '../reader/inspector';
import { workbenchNote } from './workspaceInspector';

const btn = 'rounded border px-2 py-0.5 text-xs disabled:opacity-50';
export const MISSING_WORKSPACE = '缺少 workspaceId';

export function WorkspaceFileReader({ fileId, workspaceId, block }: { fileId: string; workspaceId: string | null; block: string | null }) {
  const navigate = useNavigate();
  const client = useQueryClient();
  const q = useQuery({
    queryKey: ['workspace-reader-document', workspaceId, fileId],
    queryFn: async () => {
      if (!workspaceId) throw new Error(MISSING_WORKSPACE);
      return readWorkspaceDocument(await readNativeWorkspaceReaderDocument(workspaceId, fileId), workspaceId, fileId);
    },
    retry: false,
  });
  const rescan = async () => {
    if (!workspaceId) return;
    try {
      await scanNativeWorkspace(workspaceId);
    } catch (e) {
      toast.error(errorText(e, '无法重新扫描工作区'));
    }
    await client.invalidateQueries({ queryKey: ['workspace-reader-document', workspaceId, fileId] });
  };

  if (q.isLoading) return <div className="rounded-xl border p-6 text-sm" data-testid="workspace-reader-loading">正在打开工作区文件...</div>;
  if (q.error || !q.data) {
    const reason = !workspaceId ? '缺少 workspaceId，无法打开该工作区文件。' : errorText(q.error, '');
    return (
      <div className="flex flex-col gap-2 rounded-xl border p-6 text-sm" role="alert" data-testid="workspace-reader-error">
        <div className="font-medium">无法打开该工作区文件。</div>
        {reason && reason !== '无法打开该工作区文件。' && <div className="opacity-80" data-testid="workspace-reader-error-text">{reason}</div>}
        <div className="flex gap-2">
          <button className={btn} onClick={() => navigate('/desktop/workspaces?tab=reader')}>返回工作区</button>
          {workspaceId && <button className={btn} onClick={() => void rescan()} data-testid="workspace-reader-rescan">重新扫描并重试</button>}
        </div>
      </div>
    );
  }
  return <WorkspaceDocumentView doc={q.data} initialBlock={block} />;
}

function WorkspaceDocumentView({ doc, initialBlock }: { doc: WorkspaceDocument; initialBlock: string | null }) {
  const shell = useDesktopShell();
  const navigate = useNavigate();
  const player = useAudio();
  const { available } = usePaper(null);
  const [focused, setFocusedId] = useState<string | null>(() => (doc.blocks.find((b) => b.id === initialBlock) ?? doc.blocks[0])?.id ?? null);
  const hitOf = (b: WorkspaceBlock, text = b.text) =>
    workspaceFileHit({ fileId: doc.fileId, workspaceId: doc.workspaceId, title: doc.title, fileName: doc.fileName, relativePath: doc.relativePath, fileKind: doc.fileKind }, b.id, text);
  const [workbench, setWorkbench] = useState<Workbench>(() => {
    const first = doc.blocks.find((b) => b.id === initialBlock) ?? doc.blocks[0];
    return first ? { ...emptyWorkbench(first.id), selectedText: first.text, citations: [hitOf(first)] } : emptyWorkbench('w1');
  });
  const [tab, setTab] = useState<'research' | 'annotate'>('research');
  const [snippet, setSnippet] = useState<string | null>(null);
  const [selection, setSelection] = useState<{ blockId: string; text: string } | null>(null);
  // Focusing a block makes it the workbench's block, its text and its citation.
  const setFocused = (id: string) => {
    const b = doc.blocks.find((x) => x.id === id);
    setFocusedId(id);
    if (b) setWorkbench((w) => ({ ...w, blockId: b.id, selectedText: b.text, citations: [hitOf(b)] }));
  };
  const [basket, setBasket] = useState<WorkspaceBlock[]>([]);
  const [showNotes, setShowNotes] = useState(true);
  const notes = workspaceNotes(shell.localAnnotations, doc.fileId);
  // A note under a block goes into the workbench's note, like the inspector's injections.
  const injectNote = (n: ReaderNote) => {
    setWorkbench((w) => inject(w, n.note || n.text, []));
    setTab('annotate');
  };
  const [busy, setBusy] = useState(false);
  const title = docTitle(doc);
  const ids = { workspaceId: doc.workspaceId, fileId: doc.fileId };
  const focusedBlock = doc.blocks.find((b) => b.id === focused) ?? null;

  const act = async (work: () => Promise<unknown>, ok: string, fallback: string, after?: () => Promise<void>): Promise<boolean> => {
    if (busy) return false;
    setBusy(true);
    try {
      await work();
      await after?.();
      toast(ok);
      return true;
    } catch (e) {
      toast.error(errorText(e, fallback));
      return false;
    } finally {
      setBusy(false);
    }
  };
  const highlight = (b: WorkspaceBlock) =>
    act(() => createNativeWorkspaceAnnotation({ ...ids, blockId: b.id, selectedText: b.text, note: '高亮' }), '已创建工作区高亮', '无法创建工作区高亮', shell.refreshLocalAnnotations);
  const viewpoint = (b: WorkspaceBlock) =>
    act(() => createNativeWorkspaceViewpoint({ ...ids, blockId: b.id, content: b.text }), '已保存为工作区观点', '无法保存工作区观点', shell.refreshLocalViewpoints);
  const flashcard = (b: WorkspaceBlock) =>
    act(() => createNativeWorkspaceFlashcard({ ...ids, blockId: b.id, front: `《${title}》这一段的关键信息是什么？`, back: b.text }), '工作区闪卡已创建', '无法创建工作区闪卡', shell.refreshLocalFlashcards);
  const writes: WorkspaceWrites = {
    busy,
    annotate: (blockId, selectedText, note, ok) =>
      act(() => createNativeWorkspaceAnnotation({ ...ids, blockId, selectedText, note: workbenchNote(note) }), ok, '无法创建工作区批注', shell.refreshLocalAnnotations),
    viewpoint: (blockId, content, ok) => act(() => createNativeWorkspaceViewpoint({ ...ids, blockId, content }), ok, '无法保存工作区观点', shell.refreshLocalViewpoints),
    flashcard: (blockId, front, back) => act(() => createNativeWorkspaceFlashcard({ ...ids, blockId, front, back }), '工作区闪卡已创建', '无法创建工作区闪卡', shell.refreshLocalFlashcards),
    audio: (kind) => audio(kind),
  };
  const highlightSelection = (sel: { blockId: string; text: string }) =>
    act(() => createNativeWorkspaceAnnotation({ ...ids, blockId: sel.blockId, selectedText: sel.text, note: '高亮' }), '已创建工作区高亮', '无法创建工作区高亮', shell.refreshLocalAnnotations);
  const injectSelection = (sel: { blockId: string; text: string }) => {
    setFocusedId(sel.blockId);
    setSnippet(sel.text);
    const b = doc.blocks.find((x) => x.id === sel.blockId);
    setWorkbench((w) => ({ ...w, blockId: sel.blockId, selectedText: sel.text, note: w.note.trim() ? w.note : `选区引用：${sel.text}`, citations: b ? [hitOf(b, sel.text)] : w.citations }));
    setTab('annotate');
    setSelection(null);
  };
  // A selection inside a block, read when the mouse is released.
  const article = useRef<HTMLElement>(null);
  const onMouseUp = () => {
    const sel = document.getSelection();
    const text = sel && !sel.isCollapsed ? sel.toString().replace(/\s+/g, ' ').trim() : '';
    const el = sel?.anchorNode ? (sel.anchorNode instanceof Element ? sel.anchorNode : sel.anchorNode.parentElement)?.closest<HTMLElement>('[data-workspace-block]') : null;
    if (text.length < 2 || !el || !article.current?.contains(el)) return setSelection(null);
    setSelection({ blockId: el.dataset.workspaceBlock!, text: text.slice(0, 600) });
  };
  // Ctrl/Cmd+H outside input fields: the selection, else the focused block.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'h') return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
      e.preventDefault();
      if (selection) void highlightSelection(selection).then(() => setSelection(null));
      else if (focusedBlock) void highlight(focusedBlock);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });
  const toTask = () => {
    if (basket.length === 0) return;
    return act(
      () =>
        createNativeWorkspaceResearchTask({
          workspaceId: doc.workspaceId, taskKind: 'review', title: `整理证据篮 · ${title}`, detail: basketTaskDetail(basket),
          sourceType: 'WORKSPACE_FILE', sourceId: doc.fileId, fileId: doc.fileId, blockId: basket[0].id,
        }),
      '已创建研究任务',
      '无法创建研究任务',
      async () => setBasket([]),
    );
  };
  // The core keeps the workspace's own audio item; the player queues the same text for speech.
  const audio = (kind: { title: string; sourceType: string; sourceId: string; text: string; blockId: string | null }) => {
    if (!kind.text.trim()) return;
    return act(
      async () => {
        await enqueueNativeWorkspaceAudio({
          workspaceId: doc.workspaceId, sourceType: kind.sourceType, sourceId: kind.sourceId, fileId: doc.fileId, blockId: kind.blockId,
          relativePath: doc.relativePath, title: kind.title, text: kind.text,
        });
        player.addToQueue(workspaceReaderTrack(doc, kind, Date.now()));
      },
      '已加入工作区音频队列',
      '无法加入工作区音频队列',
    );
  };
  const blockAudio = (b: WorkspaceBlock) => audio({ title: `RAG · ${title}`, sourceType: 'WORKSPACE_BLOCK', sourceId: `${doc.fileId}:${b.id}:rag`, text: b.text, blockId: b.id });
  const basketAudio = () =>
    audio({
      title: `证据篮 · ${title}`, sourceType: 'EVIDENCE_BASKET', sourceId: `${doc.fileId}:basket:${Date.now()}`,
      text: basket.map((b) => b.text).join('\n\n'), blockId: basket[0]?.id ?? null,
    });
  const openPdf = async () => {
    try {
      const r = await paperJobs.startParse({ path: doc.absolutePath });
      navigate(`/desktop/reader/${encodeURIComponent(r.key)}`);
    } catch (e) {
      toast.error(errorText(e, '无法打开 PDF'));
    }
  };

  return (
    <div className="grid grid-cols-[minmax(0,1fr)_minmax(0,20rem)] gap-4" data-testid="workspace-reader">
      <div className="flex min-w-0 flex-col gap-3">
        <div className="flex items-center gap-2">
          <span className="rounded bg-[hsl(var(--muted))] px-2 text-sm font-semibold" data-testid="workspace-reader-title">{title}</span>
          <span className="text-xs opacity-60">{doc.relativePath}</span>
          <button className={`${btn} ml-auto`} aria-pressed={showNotes} onClick={() => setShowNotes((v) => !v)} data-testid="workspace-toggle-notes">批注</button>
          <button className={btn} onClick={() => navigate('/desktop/workspaces?tab=reader')}>返回 Reader Hub</button>
          {doc.absolutePath && <button className={btn} onClick={() => void openNativeWorkspacePath(doc.absolutePath).catch((e) => toast.error(errorText(e, '无法打开本地文件')))}>打开本地文件</button>}
        </div>
        {available && isPdfFile(doc) && (
          <div className="rounded-xl border p-3 text-sm" data-testid="workspace-pdf-paper-entry">
            <p>这是 PDF。用论文阅读器打开，可以在本机解析出章节、图表和公式，批注、观点和 AI 伴读都能用。</p>
            <button className={btn} onClick={() => void openPdf()}>用论文阅读器打开</button>
          </div>
        )}
        {selection && (
          <div className="sticky top-0 z-10 flex items-center gap-2 rounded-xl border bg-[hsl(var(--popover))] p-2 text-xs shadow" data-testid="workspace-selection-bar">
            <span className="max-w-60 truncate opacity-70">{selection.text}</span>
            <button className={btn} onClick={() => injectSelection(selection)} data-testid="workspace-selection-inject">选区注入批注</button>
            <button className={btn} disabled={busy} onClick={() => void highlightSelection(selection).then(() => setSelection(null))}>选区高亮</button>
            <button className={btn} disabled={busy} onClick={() => void writes.viewpoint(selection.blockId, selection.text, '已保存为工作区观点').then(() => setSelection(null))}>选区观点</button>
            <button className={btn} onClick={() => setSelection(null)}>关闭</button>
          </div>
        )}
        <article ref={article} className="flex flex-col gap-2" onMouseUp={onMouseUp}>
          {doc.blocks.map((b) => {
            const Tag = b.type === 'h2' ? 'h2' : b.type === 'quote' ? 'blockquote' : 'p';
            return (
              <div key={b.id} className={`rounded border p-2 ${b.id === focused ? 'border-[hsl(var(--primary))]' : 'border-transparent'}`} data-workspace-block={b.id}>
                <Tag className={b.type === 'h2' ? 'text-lg font-semibold' : b.type === 'quote' ? 'border-l-2 pl-2 italic' : ''} onDoubleClick={() => setFocused(b.id)}>{b.text}</Tag>
                {showNotes && <BlockNotes notes={notes.filter((n) => n.blockId === b.id)} onNote={injectNote} />}
                <div className="mt-1 flex flex-wrap items-center gap-1">
                  <span className="text-xs opacity-60" data-workspace-block-counts={b.id}>
                    {`${notes.filter((n) => n.blockId === b.id).length} ann · ${blockViewpointCount(shell.localViewpoints, doc.fileId, b.id)} vp`}
                  </span>
                  <button className={btn} onClick={() => setFocused(b.id)}>聚焦</button>
                  <button className={btn} disabled={busy} onClick={() => void highlight(b)} data-testid="workspace-block-highlight">高亮</button>
                  <button className={btn} disabled={busy} onClick={() => void viewpoint(b)} data-testid="workspace-block-viewpoint">观点</button>
                  <button className={btn} disabled={busy} onClick={() => void flashcard(b)} data-testid="workspace-block-flashcard">生成闪卡</button>
                  <button className={btn} disabled={busy} onClick={() => void blockAudio(b)} data-testid="workspace-block-audio">加入Echovale队列</button>
                </div>
              </div>
            );
          })}
        </article>
      </div>
      <div className="flex flex-col gap-3">
      <aside className="rounded-xl border p-3">
        <WorkspaceInspector doc={doc} focused={focusedBlock} snippet={snippet} workbench={workbench} setWorkbench={setWorkbench} tab={tab} setTab={setTab} writes={writes} />
      </aside>
      <aside className="flex flex-col gap-2 rounded-xl border p-3 text-sm" data-testid="workspace-basket">
        <div className="font-semibold">Evidence Basket</div>
        <p className="text-xs opacity-70">收集 block 后可转成研究任务或音频队列。</p>
        <div className="flex gap-2">
          <button className={btn} onClick={() => {
            if (!focusedBlock) return toast.error('请先选择一个 block。');
            setBasket((cur) => addToBasket(cur, focusedBlock));
            toast('已加入证据篮');
          }} data-testid="workspace-basket-add">加入当前 block</button>
          <button className={btn} disabled={busy || basket.length === 0} onClick={() => void toTask()} data-testid="workspace-basket-task">转任务</button>
          <button className={btn} disabled={busy || basket.length === 0} onClick={() => void basketAudio()} data-testid="workspace-basket-audio">加入音频</button>
        </div>
        <ul className="flex flex-col gap-1">
          {basket.map((b) => (
            <li key={b.id} data-basket-block={b.id}>
              <span className="font-medium">{`#${b.id}`}</span> <span>{b.text}</span>
            </li>
          ))}
        </ul>
      </aside>
      </div>
    </div>
  );
}

// The notes of one block under its text: a note in its colour, a bare highlight as a chip.
function BlockNotes({ notes, onNote }: { notes: ReaderNote[]; onNote: (n: ReaderNote) => void }) {
  if (notes.length === 0) return null;
  return (
    <div className="mt-1 flex flex-col gap-1 text-xs">
      {notes.map((n) => {
        const d = noteDisplay(n);
        if (d.kind === 'note') {
          const c = markColor(d.color);
          return (
            <button key={n.id} className="rounded p-2 text-left" style={c ? { background: c.bg, borderLeft: `2px solid ${c.line}` } : undefined} onClick={() => onNote(n)} data-block-note="note">
              <div className="opacity-60">批注</div>
              <p>{d.note}</p>
            </button>
          );
        }
        return (
          <button key={n.id} className="self-start rounded-full border px-2" onClick={() => onNote(n)} data-block-note="chip">
            {d.kind === 'chip' ? d.label : '批注'}
          </button>
        );
      })}
    </div>
  );
}
