// The "模型安装" tab: connect an ONNX embedding model, its tokenizer and the vector extension.
// Four ways in (download a repository, scan a folder, type paths, follow the pre-check's
// suggestion) end in one pipeline: save the paths, pre-check, probe, rebuild the index.
import { useEffect, useState } from 'react';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { loadIndexStatus, rebuildIndex, type IndexStatus } from '../knowledge/indexStatus';
import { detectLocalModel } from '../models/detect';
import { downloadNativeOrtRepository, inspectNativeOrtAssets, scanNativeOrtRepository } from '../lib/commands';
import { errorText, toast } from '../frame/toast';
import { Btn, Card, Chip, Field, type Run } from './ui';
import {
  compatibilityLabel,
  idlePipeline,
  RECOMMENDED_REPOS,
  STEP_LABELS,
  STEPS,
  suggestionOf,
  indexSummary,
  installCommand,
  installPlan,
  MODEL_MATRIX,
  modelLanes,
  tokenizerHint,
  type InspectResult,
  type PipelineState,
  type ScanResult,
} from './modelSetupModel';

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const orNull = (v: string) => (v.trim() === '' ? null : v.trim());
const failure = (e: unknown, fixed: string) => errorText(e, fixed);

export function ModelSetup({ busy, run }: { busy: string | null; run: Run }) {
  const shell = useDesktopShell();
  const local = shell.aiProviders.local;
  const [model, setModel] = useState(str(local.ortModelPath));
  const [tokenizer, setTokenizer] = useState(str(local.ortTokenizerPath));
  const [vec, setVec] = useState(str(local.sqliteVecPath));
  const [repo, setRepo] = useState<string>(RECOMMENDED_REPOS[0].id);
  const [root, setRoot] = useState('');
  const [inspect, setInspect] = useState<InspectResult | null>(null);
  const [scan, setScan] = useState<ScanResult | null>(null);
  const [pipeline, setPipeline] = useState<PipelineState>(idlePipeline);
  const [status, setStatus] = useState<IndexStatus | null>(null);
  const { library } = shell;
  // Reseed the drafts whenever the saved paths change.
  useEffect(() => {
    setModel(str(local.ortModelPath));
    setTokenizer(str(local.ortTokenizerPath));
    setVec(str(local.sqliteVecPath));
  }, [local.ortModelPath, local.ortTokenizerPath, local.sqliteVecPath]);
  useEffect(() => {
    loadIndexStatus(library).then(setStatus, () => {});
  }, [library]);

  const savePaths = async (m: string | null, t: string | null, v: string | null) => {
    shell.updateAiProvider('local', { ortModelPath: m, ortTokenizerPath: t, sqliteVecPath: v });
    // The pre-check reads the saved state, so the paths must reach the core first.
    await new Promise((r) => setTimeout(r, 0));
    await shell.flushShellState();
  };

  const runPipeline = async (m: string, t: string, title = '初始化闭环完成') => {
    if (!m.trim()) {
      toast.error('先填写 ONNX 模型路径');
      return;
    }
    let step: (typeof STEPS)[number] = 'saved';
    let state: PipelineState = { ...idlePipeline(), saved: 'running' };
    const put = (patch: Partial<PipelineState>) => {
      state = { ...state, ...patch };
      setPipeline(state);
    };
    put({});
    await run(
      'pipeline',
      async () => {
        setModel(m);
        setTokenizer(t);
        await savePaths(orNull(m), orNull(t), orNull(vec));
        step = 'inspected';
        put({ saved: 'success', inspected: 'running' });
        const r = (await inspectNativeOrtAssets()) as InspectResult;
        setInspect(r);
        if (!r.ok) {
          put({ inspected: 'error', probed: 'idle', rebuilt: 'idle', error: r.message });
          toast.error(r.message);
          return undefined;
        }
        step = 'probed';
        put({ inspected: 'success', probed: 'running' });
        const probe = await detectLocalModel(shell.aiProviders.local);
        shell.updateAiProvider('local', { ...probe.local, isChecking: false });
        step = 'rebuilt';
        put({ probed: 'success', rebuilt: 'running', summary: probe.message });
        const v = await rebuildIndex(library);
        setStatus(v);
        put({ rebuilt: 'success', summary: indexSummary(v) });
        toast(title, { description: indexSummary(v) });
        return undefined;
      },
      { title: () => '', failure: '无法完成初始化闭环' },
    ).catch(() => undefined);
    if (state[step] === 'running') put({ [step]: 'error', error: '无法完成初始化闭环' } as Partial<PipelineState>);
  };

  const downloadAndImport = async (id: string, title = '下载并导入完成') => {
    if (!id.trim()) return toast.error('先输入一个 Hugging Face 仓库 ID');
    setRepo(id);
    const r = await run('download', async () => (await downloadNativeOrtRepository(id.trim())) as ScanResult, {
      title: () => '',
      failure: '无法下载并导入 Hugging Face 模型',
    });
    if (!r) return;
    setScan(r);
    setRoot(r.rootPath ?? '');
    if (r.selectedModelPath) await runPipeline(r.selectedModelPath, r.selectedTokenizerPath ?? '', title);
    else toast(r.message);
  };
  const [lastAction, setLastAction] = useState<string | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const copy = async (key: string, text: string, label: string) => {
    try {
      await navigator.clipboard.writeText(text);
      toast(label, { description: text });
      setCopied(key);
      setTimeout(() => setCopied((c) => (c === key ? null : c)), 2000);
    } catch {
      toast.error('当前环境暂时无法写入剪贴板');
    }
  };

  const hint = tokenizer.trim() === '' && model.trim() !== '' ? tokenizerHint(model.trim()) : null;
  const suggestion = inspect ? suggestionOf(inspect) : null;

  return (
    <div className="flex flex-col gap-3" data-testid="model-setup">
      <Card title="当前探测状态" testId="setup-lanes">
        <div className="grid grid-cols-3 gap-2">
          {modelLanes(local).map((l) => (
            <div key={l.title} className="rounded-lg border p-2 text-xs">
              <div className="opacity-70">{l.title}</div>
              <div className="font-medium">{l.value}</div>
              <div className="break-all opacity-60">{l.detail}</div>
            </div>
          ))}
        </div>
      </Card>
      <Card title="推荐仓库" caption="下载后会自动预检查、探测并重建本地索引。">
        {RECOMMENDED_REPOS.map((r) => (
          <button key={r.id} className={`rounded-lg border p-2 text-left text-sm ${repo === r.id ? 'border-[hsl(var(--primary))]' : ''}`} onClick={() => setRepo(r.id)}>
            <div className="font-medium">{r.label}</div>
            <div className="text-xs opacity-70">{r.summary}</div>
            <div className="text-xs opacity-60">{r.meta}</div>
          </button>
        ))}
        <Field label="Hugging Face 仓库 ID" testId="setup-repo" value={repo} onChange={setRepo} />
        <div>
          <Btn
            testId="setup-download"
            disabled={busy !== null}
            onClick={() => void downloadAndImport(repo)}
          >
            下载并导入
          </Btn>
        </div>
      </Card>
      <Card title="扫描本地模型目录">
        <Field label="模型目录" testId="setup-root" value={root} onChange={setRoot} />
        <div className="flex gap-2">
          <Btn
            testId="setup-scan"
            disabled={busy !== null}
            onClick={() =>
              void (async () => {
                if (!root.trim()) return toast.error('先输入一个本地模型目录');
                const r = await run('scan', async () => (await scanNativeOrtRepository(root.trim())) as ScanResult, { failure: '无法扫描本地模型目录' });
                if (!r) return;
                setScan(r);
                if (r.selectedModelPath) setModel(r.selectedModelPath);
                if (r.selectedTokenizerPath) setTokenizer(r.selectedTokenizerPath);
              })()
            }
          >
            扫描目录
          </Btn>
          <Btn
            disabled={busy !== null}
            onClick={() =>
              void (async () => {
                if (!root.trim()) return toast.error('先输入一个本地模型目录');
                let r: ScanResult;
                try {
                  r = (await scanNativeOrtRepository(root.trim())) as ScanResult;
                } catch (e) {
                  return toast.error(failure(e, '无法完成一键导入'));
                }
                setScan(r);
                if (!r.selectedModelPath) return toast(r.message);
                await runPipeline(r.selectedModelPath, r.selectedTokenizerPath ?? '', '导入完成');
              })()
            }
          >
            一键导入
          </Btn>
        </div>
        {scan && (
          <div className="flex flex-col gap-1 text-xs" data-testid="setup-scan-result">
            <div className="font-medium">{scan.repoId !== undefined ? '远端下载结果' : '目录扫描结果'}</div>
            <div>
              <Chip>{compatibilityLabel(scan.compatibility)}</Chip> {scan.repoId ?? ''} {scan.message}
            </div>
            {scan.repoId !== undefined ? (
              <>
                <div>下载目录：{scan.rootPath ?? ''}</div>
                {(scan.downloadedFiles ?? []).length > 0 ? (
                  (scan.downloadedFiles ?? []).map((f) => <div key={f}>已下载文件：{f}</div>)
                ) : (
                  <div>当前没有可下载的模型资产。</div>
                )}
              </>
            ) : (
              <>
                <div>推荐模型：{scan.selectedModelPath || '未命中'}</div>
                <div>推荐 tokenizer：{scan.selectedTokenizerPath || '未命中'}</div>
              </>
            )}
          </div>
        )}
      </Card>
      <Card title="手动路径">
        <Field label="ONNX 模型路径" testId="setup-model" value={model} onChange={setModel} />
        <Field label="Tokenizer 路径" testId="setup-tokenizer" value={tokenizer} onChange={setTokenizer} />
        {hint && <div className="text-xs opacity-70" data-testid="setup-tokenizer-hint">自动匹配顺序：{hint.join(' → ')}</div>}
        <Field label="sqlite-vec 路径" testId="setup-vec" value={vec} onChange={setVec} />
        <div className="flex flex-wrap gap-2">
          <Btn testId="setup-pipeline" primary disabled={busy !== null} onClick={() => void runPipeline(model, tokenizer)}>
            保存并完成初始化
          </Btn>
          <Btn
            testId="setup-save"
            disabled={busy !== null}
            onClick={() =>
              void run('save', () => savePaths(orNull(model), orNull(tokenizer), orNull(vec)), {
                title: () => '桌面模型初始化路径已保存',
                description: () => (tokenizer.trim() ? '下次探测会优先使用这组外部 ORT 资产。' : '未填写 tokenizer 时，会优先尝试从模型同目录自动匹配。'),
              })
            }
          >
            保存路径
          </Btn>
          <Btn
            disabled={busy !== null}
            onClick={() =>
              void run('clear', () => savePaths(null, null, null), { title: () => '已清空外部 ORT 路径', description: () => '桌面会回退到 bundle 内置资产或环境变量。' })
            }
          >
            清空外部路径
          </Btn>
          <Btn
            testId="setup-inspect"
            disabled={busy !== null}
            onClick={() =>
              void run(
                'inspect',
                async () => {
                  const r = (await inspectNativeOrtAssets()) as InspectResult;
                  setInspect(r);
                  return r;
                },
                { failure: '无法完成 ORT 资产预检查' },
              )
            }
          >
            预检查
          </Btn>
          <Btn
            disabled={busy !== null}
            onClick={() =>
              void run(
                'probe',
                async () => {
                  const r = await detectLocalModel(shell.aiProviders.local);
                  shell.updateAiProvider('local', { ...r.local, isChecking: false });
                  return r;
                },
                { failure: '无法完成本地模型探测' },
              )
            }
          >
            重新探测
          </Btn>
          <Btn
            disabled={busy !== null}
            onClick={() =>
              void run('refresh', async () => setStatus(await loadIndexStatus(library)), { title: () => '本地索引状态已刷新', failure: '无法刷新本地索引状态' })
            }
          >
            刷新索引状态
          </Btn>
          <Btn
            disabled={busy !== null}
            onClick={() =>
              void run(
                'rebuild',
                async () => {
                  const v = await rebuildIndex(library);
                  setStatus(v);
                  return v;
                },
                { title: () => '本地索引已重建', description: (v) => `${v.engine} · ${v.vectorCount}/${v.sourceCount}`, failure: '无法重建本地索引' },
              )
            }
          >
            重建索引
          </Btn>
        </div>
      </Card>
      {inspect && (
        <Card title="预检查" testId="setup-inspect-result">
          <div className="text-sm">
            <Chip on={inspect.ok}>{inspect.ok ? '通过' : '未通过'}</Chip> {inspect.message}
          </div>
          {(inspect.issues ?? []).map((i) => (
            <div key={i} className="text-xs text-[hsl(var(--destructive))]">
              {i}
            </div>
          ))}
          {suggestion && (
            <div className="flex flex-col gap-1 text-xs" data-testid="setup-suggestion">
              <div className="font-medium">
                {suggestion.title} · {suggestion.label}
              </div>
              {suggestion.notes.map((n) => (
                <div key={n} className="opacity-70">
                  {n}
                </div>
              ))}
              {(() => {
                const rec = RECOMMENDED_REPOS.find((r) => r.id === suggestion.repo);
                if (!rec) return null;
                const modelKnown = inspect.modelPath || model || str(local.ortModelPath);
                const tokenizerKnown = inspect.tokenizerPath || tokenizer || str(local.ortTokenizerPath);
                const rerun = repo === rec.id && inspect.ok && !!modelKnown;
                const label = rerun ? '按当前推荐预设完成预检查并重建' : repo === rec.id ? '按当前推荐预设下载并导入' : `切到推荐预设并下载导入：${rec.label}`;
                const why = rerun
                  ? '本次只会复用当前本地资产，重新执行预检查、本地探测和索引重建，不会重新下载模型文件。'
                  : repo === rec.id
                    ? '本次会继续用当前推荐仓库重新下载模型与 tokenizer，并在导入后刷新本地索引。'
                    : `本次会先把仓库切到 ${rec.label}，再下载模型与 tokenizer，并在导入后刷新本地索引。`;
                return (
                  <div className="flex flex-col gap-1">
                    <div>
                      <Btn
                        testId="setup-suggested"
                        disabled={busy !== null}
                        onClick={() =>
                          void (async () => {
                            if (rerun) {
                              await runPipeline(modelKnown, tokenizerKnown, `已按 ${rec.label} 完成预检查与索引重建`);
                              setLastAction('刚才执行：只重建');
                            } else {
                              await downloadAndImport(rec.id);
                              setLastAction('刚才执行：下载导入 + 重建');
                            }
                          })()
                        }
                      >
                        {label}
                      </Btn>
                    </div>
                    <div className="opacity-70">{why}</div>
                  </div>
                );
              })()}
            </div>
          )}
        </Card>
      )}
      <Card title="初始化闭环" testId="setup-pipeline-state">
        <div className="flex gap-2 text-xs">
          {STEPS.map((s) => (
            <Chip key={s} on={pipeline[s] === 'success'}>
              {s} · {STEP_LABELS[pipeline[s]]}
            </Chip>
          ))}
        </div>
        <div className="text-xs">{pipeline.error ?? pipeline.summary}</div>
        {status && <div className="text-xs opacity-70">{indexSummary(status)}</div>}
        {lastAction && <div className="text-xs">{lastAction}</div>}
      </Card>
      <Card title="模型矩阵" caption="更强的 ONNX 模型走安装后下载，不会自动打进 release。" testId="setup-matrix">
        {MODEL_MATRIX.map((m) => (
          <div key={m.id} className="rounded-lg border p-2 text-sm">
            <div className="font-medium">
              {m.label} <span className="text-xs opacity-60">{m.id}</span>
            </div>
            <div className="text-xs opacity-70">
              {m.focus} · {m.output} · {m.support}
            </div>
            <div className="text-xs opacity-60">{m.note}</div>
            {m.preset ? (
              <div className="mt-1 flex flex-wrap gap-1">
                <Btn onClick={() => void copy(`${m.id}:install`, installCommand(m.preset!), '已复制安装命令')}>
                  {copied === `${m.id}:install` ? '已复制安装命令' : '复制安装命令'}
                </Btn>
                <Btn onClick={() => void copy(`${m.id}:dry`, installCommand(m.preset!, true), '已复制 dry-run')}>
                  {copied === `${m.id}:dry` ? '已复制 dry-run' : '复制 dry-run'}
                </Btn>
                <Btn onClick={() => void copy(`${m.id}:plan`, installPlan(m), '已复制安装计划')}>
                  {copied === `${m.id}:plan` ? '已复制安装计划' : '复制安装计划'}
                </Btn>
              </div>
            ) : (
              <div className="text-xs">当前不建议接入自动安装 preset</div>
            )}
          </div>
        ))}
      </Card>
    </div>
  );
}
