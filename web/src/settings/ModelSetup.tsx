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

  const hint = tokenizer.trim() === '' && model.trim() !== '' ? tokenizerHint(model.trim()) : null;
  const suggestion = inspect ? suggestionOf(inspect) : null;

  return (
    <div className="flex flex-col gap-3" data-testid="model-setup">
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
            onClick={() =>
              void (async () => {
                if (!repo.trim()) return toast.error('先输入一个 Hugging Face 仓库 ID');
                const r = await run('download', async () => (await downloadNativeOrtRepository(repo.trim())) as ScanResult, {
                  title: () => '',
                  failure: '无法下载并导入 Hugging Face 模型',
                });
                if (!r) return;
                setScan(r);
                setRoot(r.rootPath ?? '');
                if (r.selectedModelPath) await runPipeline(r.selectedModelPath, r.selectedTokenizerPath ?? '', '下载并导入完成');
                else toast(r.message);
              })()
            }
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
          <div className="text-xs" data-testid="setup-scan-result">
            <Chip>{compatibilityLabel(scan.compatibility)}</Chip> {scan.message}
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
            <div className="text-xs" data-testid="setup-suggestion">
              {suggestion.title} · {suggestion.label}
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
      </Card>
    </div>
  );
}
