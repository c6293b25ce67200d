// The paper reader: the paper panel above, then the HTML, PDF or text view of one paper, read
// from the local paper result, the remote service's payload, or both (the local files win).
import { useEffect, useMemo, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { errorText } from '../frame/toast';
import { forgetNativePaper, openNativeDesktopPath } from '../lib/commands';
import { paperJobs, paperSource, type PaperResult } from './paperJobs';
import { usePaper, type EngineStatus } from './usePaper';
import { PaperViews } from './PaperViews';
import { useOpenLocalPdf } from './ReaderSection';
import { readerPayload } from './payload';
import { useReaderPayload } from './remoteQueries';

const isPaperKey = (id: string) => id.startsWith('lpdf_') || id.startsWith('paper_') || id.startsWith('paper-');
const mb = (n: number) => Math.round(n / 1048576);
const ENGINE_LABELS: Record<string, string> = { builtin: '本机模型', 'vellith-serve': 'Vellith 解析服务' };

// Sources of papers seen in this page, so a forgotten paper can be parsed again from its file.
const knownSources = new Map<string, string>();

export function PaperReader({ id }: { id: string }) {
  const [params] = useSearchParams();
  const hook = usePaper(id);
  const remote = useReaderPayload(id);
  const open = useOpenLocalPdf();
  const { paper, status, available, working } = hook;
  if (paper?.meta?.source) knownSources.set(id, paper.meta.source);
  const payload = useMemo(() => readerPayload(id, remote.payload, paper), [id, remote.payload, paper]);

  if (!payload) {
    return (
      <div className="flex flex-col gap-4" data-testid="paper-reader-empty">
        {remote.loading && <p className="text-sm opacity-70" data-testid="reader-payload-loading">正在加载阅读内容…</p>}
        {remote.error && (
          <p className="text-sm text-[hsl(var(--destructive))]" data-testid="reader-payload-error">{`无法从远程服务读取这篇内容：${errorText(remote.error, '原因未知')}`}</p>
        )}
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
  if (payload.article.contentStatus === 'UNAVAILABLE') {
    return (
      <div className="rounded-xl border p-5" data-testid="reader-unavailable">
        <h3 className="font-semibold">{payload.article.title}</h3>
        <p className="text-sm opacity-70">这篇内容的正文暂时不可阅读。</p>
        {payload.article.source && <p className="text-sm opacity-70">{payload.article.source}</p>}
      </div>
    );
  }
  return (
    <div className="flex min-h-0 flex-col gap-3">
      {available && status && paper && <PaperPanel paper={paper} status={status} hook={hook} />}
      {available && status && !paper && isPaperKey(id) && <PaperPrompt id={id} status={status} source={params.get('source') || knownSources.get(id) || null} hook={hook} />}
      <PaperViews id={id} article={payload.article} targetType={payload.targetType} payloadNotes={payload.annotations} />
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
