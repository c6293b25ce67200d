// The paper reader: the paper panel above, then the HTML, PDF or text view of one paper.
import { useCallback, useEffect, useRef, useState } from 'react';
import { goBack, goForward, loadProgress, progressKey, recordJump, type History, type Position } from './readerState';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { errorText } from '../frame/toast';
import { forgetNativePaper, openNativeDesktopPath } from '../lib/commands';
import { paperJobs, paperSource, type PaperResult } from './paperJobs';
import { usePaper, type EngineStatus } from './usePaper';
import { availableViews, firstView, payloadOfPaper, VIEW_KEY, VIEW_LABELS, type ReaderView } from './views';
import { HtmlView } from './HtmlView';
import { PdfView } from './PdfView';
import { TextView } from './TextView';
import { StructureNav } from './StructureNav';
import { useOpenLocalPdf } from './ReaderSection';

const isPaperKey = (id: string) => id.startsWith('lpdf_') || id.startsWith('paper_') || id.startsWith('paper-');
const mb = (n: number) => Math.round(n / 1048576);
const ENGINE_LABELS: Record<string, string> = { builtin: '本机模型', 'vellith-serve': 'Vellith 解析服务' };

// Sources of papers seen in this page, so a forgotten paper can be parsed again from its file.
const knownSources = new Map<string, string>();

function remembered(): string | null {
  try {
    return window.localStorage.getItem(VIEW_KEY);
  } catch {
    return null;
  }
}

export function PaperReader({ id }: { id: string }) {
  const [params] = useSearchParams();
  const hook = usePaper(id);
  const open = useOpenLocalPdf();
  const { paper, status, available, working } = hook;
  if (paper?.meta?.source) knownSources.set(id, paper.meta.source);

  if (!paper) {
    return (
      <div className="flex flex-col gap-4" data-testid="paper-reader-empty">
        {available && isPaperKey(id) && status && <PaperPrompt id={id} status={status} source={params.get('source') || knownSources.get(id) || null} hook={hook} />}
        {id.startsWith('lpdf_') && (
          <div className="rounded-xl border p-5">
            {working ? (
              <>
                <h3 className="font-semibold">正在解析这份 PDF</h3>
                <p className="text-sm opacity-70">进度和取消按钮在页面底部，解析完成后自动打开。</p>
              </>
            ) : (
              <>
                <h3 className="font-semibold">这份论文还没有在本机解析过</h3>
                <p className="text-sm opacity-70">选一个本地 PDF，在本机解析后用论文阅读器打开。</p>
              </>
            )}
            <button className="mt-3 rounded border px-3 py-1 text-sm" onClick={() => void open()}>打开本地 PDF</button>
          </div>
        )}
      </div>
    );
  }
  return (
    <div className="flex min-h-0 flex-col gap-3">
      {available && status && <PaperPanel paper={paper} status={status} hook={hook} />}
      <PaperViews id={id} paper={paper} />
    </div>
  );
}

type Hook = ReturnType<typeof usePaper>;

function PaperPrompt({ id, status, source: given, hook }: { id: string; status: EngineStatus; source: string | null; hook: Hook }) {
  const [pendingPrepare, setPendingPrepare] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const source = given;
  const remote = status.settings?.engine === 'vellith-serve';
  const parse = async () => {
    if (!source) return;
    setError(null);
    try {
      const r = await paperJobs.startParse(paperSource(source), id, false);
      if (!r.jobId) await hook.refetchPaper();
    } catch (e) {
      setError(errorText(e, '解析论文失败'));
    }
  };
  useEffect(() => {
    if (pendingPrepare && hook.lastDone?.jobId === pendingPrepare) {
      setPendingPrepare(null);
      if (hook.lastDone.ok) void parse();
    }
  });
  if (!source) return null;
  let action: React.ReactNode;
  if (remote && !status.ready) action = <span className="text-sm">还没有填写解析服务的地址</span>;
  else if (!remote && !status.runtimeAvailable) action = <span className="text-sm text-[hsl(var(--destructive))]">这台机器上还缺 ONNX Runtime 运行库，本机解析暂时用不了</span>;
  else if (!status.modelsReady && !remote)
    action = (
      <button
        className="rounded border px-3 py-1 text-sm"
        disabled={hook.busy}
        onClick={async () => {
          try {
            const r = await paperJobs.startPrepare();
            if (r.jobId) setPendingPrepare(r.jobId);
            else await parse();
          } catch (e) {
            setError(errorText(e, '下载解析模型失败'));
          }
        }}
      >
        {status.downloadedBytes > 0 ? '继续下载解析模型并打开' : `下载解析模型并打开（约 ${mb(status.totalBytes)} MB）`}
      </button>
    );
  else
    action = (
      <button className="rounded border px-3 py-1 text-sm" disabled={hook.busy} onClick={() => void parse()} data-testid="paper-engine-start">
        开始解析
      </button>
    );
  return (
    <div className="rounded-xl border p-4" data-testid="paper-engine-prompt">
      <h3 className="font-semibold">用论文阅读器打开这份 PDF</h3>
      <p className="text-sm opacity-80">
        在本机解析出章节、图表和公式，读起来和 arXiv 论文一样，批注、观点和 AI 伴读都能用。
        {remote ? ' PDF 会发送到你配置的解析服务。' : ' PDF 不会离开这台电脑。'}
      </p>
      <div className="mt-2 flex items-center gap-2">
        {action}
        <SettingsButton />
      </div>
      {error && <p className="mt-2 text-sm text-[hsl(var(--destructive))]">{error}</p>}
    </div>
  );
}

function SettingsButton() {
  const navigate = useNavigate();
  return (
    <button className="rounded border px-3 py-1 text-sm" onClick={() => navigate('/desktop/settings?panel=ai-models&subtab=local&thirdTab=setup')}>
      解析设置
    </button>
  );
}

function PaperPanel({ paper, status, hook }: { paper: PaperResult; status: EngineStatus; hook: Hook }) {
  const [error, setError] = useState<string | null>(null);
  const warnings = paper.meta?.warnings ?? [];
  const engine = paper.meta?.engine ?? '';
  const babeldoc = status.babeldoc;
  const run = async (op: () => Promise<unknown>, fallback: string) => {
    setError(null);
    try {
      await op();
      await hook.refetchPaper();
    } catch (e) {
      setError(errorText(e, fallback));
    }
  };
  return (
    <div className="flex flex-col gap-1 rounded-xl border p-3 text-sm" data-testid="paper-engine-panel">
      <div className="flex flex-wrap items-center gap-2">
        <span className="rounded-full border px-2 text-xs">本机解析</span>
        <span>{`${ENGINE_LABELS[engine] ?? engine} · ${paper.meta?.pages ?? 0} 页`}</span>
        {hook.working && <span className="opacity-70">正在处理，进度见底部提示</span>}
        {warnings.length > 0 && (
          <span className="opacity-70" title={warnings.join('\n')}>
            {warnings[0]}
            {warnings.length > 1 && `（另有 ${warnings.length - 1} 条）`}
          </span>
        )}
        <span className="ml-auto flex gap-2">
          {paper.bilingualPath ? (
            <button className="rounded border px-2" onClick={() => void run(() => openNativeDesktopPath(paper.bilingualPath!), '无法打开')}>打开双语 PDF</button>
          ) : (
            <button
              className="rounded border px-2"
              disabled={hook.busy || typeof babeldoc !== 'object'}
              onClick={() => void run(() => paperJobs.startBilingual(paper.key), '生成双语 PDF 失败')}
            >
              生成双语 PDF
            </button>
          )}
          <button
            className="rounded border px-2"
            disabled={hook.busy || !paper.meta?.source}
            onClick={() => void run(() => paperJobs.startParse(paperSource(paper.meta.source!), paper.key, true), '解析论文失败')}
          >
            重新解析
          </button>
          <button className="rounded border px-2" disabled={hook.busy} onClick={() => void run(() => forgetNativePaper(paper.key), '删除失败')}>
            删除解析结果
          </button>
          <SettingsButton />
        </span>
      </div>
      <div className="text-xs opacity-70">
        {babeldoc === 'missing'
          ? '生成双语 PDF 需要先安装 BabelDOC（pip install babeldoc），并在设置里配好 AI 模型。'
          : babeldoc === 'probing'
            ? '正在检测 BabelDOC…'
            : `双语 PDF 由 BabelDOC ${babeldoc.installed} 生成，左原文右译文，翻译用设置里的 AI 模型。`}
      </div>
      {error && <div className="text-[hsl(var(--destructive))]">{error}</div>}
    </div>
  );
}

// The scrolling element of the HTML and text views is the section's content area.
const contentArea = () => document.querySelector<HTMLElement>('[data-testid=section-content]');

function useReadingPosition(id: string, view: ReaderView | null) {
  const opened = useRef(Date.now());
  useEffect(() => {
    const el = contentArea();
    if (!el || !view || view === 'pdf') return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onScroll = () => {
      if (Date.now() - opened.current < 400) return;
      clearTimeout(timer);
      timer = setTimeout(() => {
        const max = Math.max(1, el.scrollHeight - el.clientHeight);
        try {
          window.localStorage.setItem(progressKey(id, view), JSON.stringify({ scrollTop: el.scrollTop, progress: el.scrollTop / max, savedAt: Date.now() }));
        } catch {
          // positions are a convenience
        }
      }, 500);
    };
    el.addEventListener('scroll', onScroll);
    return () => {
      clearTimeout(timer);
      el.removeEventListener('scroll', onScroll);
    };
  }, [id, view]);
  return useCallback(() => {
    const el = contentArea();
    if (!el || !view || view === 'pdf') return;
    let saved = null;
    try {
      saved = loadProgress(window.localStorage, progressKey(id, view));
    } catch {
      saved = null;
    }
    if (saved) el.scrollTop = saved.scrollTop;
  }, [id, view]);
}

function PaperViews({ id, paper }: { id: string; paper: PaperResult }) {
  const article = payloadOfPaper(paper);
  const views = availableViews(article);
  const [view, setView] = useState<ReaderView | null>(() => firstView(views, remembered()));
  const [history, setHistory] = useState<History>({ back: [], forward: [] });
  const [tocOpen, setTocOpen] = useState(false);
  const restore = useReadingPosition(id, view);
  useEffect(() => {
    if (view === 'text') restore();
  }, [view, restore]);

  const here = useCallback((): Position => ({ view: 'text', scrollTop: contentArea()?.scrollTop ?? 0 }), []);
  const onJump = useCallback(() => setHistory((h) => recordJump(h, here())), [here]);
  const move = useCallback(
    (dir: 'back' | 'forward') => {
      setHistory((h) => {
        const r = dir === 'back' ? goBack(h, here()) : goForward(h, here());
        if (!r) return h;
        const el = contentArea();
        if (el && 'scrollTop' in r.to) el.scrollTop = r.to.scrollTop;
        return r.history;
      });
    },
    [here],
  );
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.altKey || (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight')) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
      e.preventDefault();
      move(e.key === 'ArrowLeft' ? 'back' : 'forward');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [move]);
  const choose = (v: ReaderView) => {
    setView(v);
    try {
      window.localStorage.setItem(VIEW_KEY, v);
    } catch {
      // remembered for this run only
    }
  };
  const reasons: Record<ReaderView, string> = { html: '仅 arXiv 论文提供 HTML 版', pdf: '暂无可内嵌阅读的 PDF', text: '暂无文本内容' };
  return (
    <div className="flex min-h-0 flex-col gap-2" data-testid="paper-reader">
      <div className="flex items-center gap-3 border-b pb-2">
        <button className="rounded border px-2 text-sm" title="切换目录" onClick={() => setTocOpen((o) => !o)} data-testid="toc-toggle">
          目录
        </button>
        <h2 className="min-w-0 flex-1 truncate text-lg font-semibold" data-testid="paper-title">{article.title}</h2>
        <button className="rounded border px-2 text-sm" disabled={history.back.length === 0} title="返回上一阅读位置（Alt+←）" onClick={() => move('back')}>←</button>
        <button className="rounded border px-2 text-sm" disabled={history.forward.length === 0} title="前进到下一阅读位置（Alt+→）" onClick={() => move('forward')}>→</button>
        <div role="tablist" className="flex gap-1">
          {(['html', 'pdf', 'text'] as ReaderView[]).map((v) => {
            const ok = views.includes(v);
            return (
              <button
                key={v}
                role="tab"
                aria-selected={view === v}
                data-testid={`view-${v}`}
                disabled={!ok}
                title={ok ? `切换到${VIEW_LABELS[v]}视图` : reasons[v]}
                onClick={() => choose(v)}
                className={`rounded px-2 py-0.5 text-sm ${view === v ? 'bg-[hsl(var(--primary))] text-[hsl(var(--primary-foreground))]' : 'border'}`}
              >
                {VIEW_LABELS[v]}
              </button>
            );
          })}
        </div>
      </div>
      {tocOpen && (
        <div className="fixed inset-0 z-30" onClick={() => setTocOpen(false)} aria-label="关闭目录遮罩" data-testid="toc-backdrop">
          <div className="absolute left-24 top-24 flex max-h-[70vh] w-80 flex-col rounded-xl border bg-[hsl(var(--popover))] p-3 shadow-lg" onClick={(e) => e.stopPropagation()}>
            <div className="mb-2 font-semibold">目录</div>
            {view === 'html' ? (
              <StructureNav
                url={article.structureUrl}
                onPick={(target) => {
                  const el = document.getElementById(`pl-${target}`);
                  if (el) {
                    onJump();
                    el.scrollIntoView({ block: 'start' });
                  }
                  if (window.innerWidth < 640) setTocOpen(false);
                }}
              />
            ) : (
              <p className="text-sm opacity-70">{view === 'pdf' ? '这份 PDF 没有书签，可用页码框或滚动定位。' : '当前正文还没有可导航的小节。'}</p>
            )}
            {article.pdfUrl && (
              <div className="mt-3 border-t pt-2 text-xs">
                <div className="font-medium">PDF 资源</div>
                <a className="underline" href={article.pdfUrl} target="_blank" rel="noreferrer">在新标签页打开 PDF</a>
              </div>
            )}
          </div>
        </div>
      )}
      {view === 'html' && article.htmlUrl && <HtmlView url={article.htmlUrl} onJump={onJump} onReady={restore} />}
      {view === 'pdf' && article.pdfUrl && <PdfView url={article.pdfUrl} />}
      {view === 'text' && <TextView blocks={article.content} />}
    </div>
  );
}
