// The model set-up tab's tables and rules: recommended repositories, the pipeline's steps, the
// tokenizer auto-match hint and the suggestion read from the last pre-check.
import type { IndexStatus } from '../knowledge/indexStatus';

export interface InspectResult {
  ok: boolean;
  message: string;
  modelPath?: string | null;
  tokenizerPath?: string | null;
  runtimePath?: string | null;
  tokenizerKind?: string | null;
  modelInputNames?: string[];
  modelOutputShape?: string | null;
  autoMatchedTokenizer?: boolean;
  issues?: string[];
}
export interface ScanResult {
  ok: boolean;
  compatibility: string;
  rootPath?: string | null;
  modelCandidates?: string[];
  tokenizerCandidates?: string[];
  selectedModelPath?: string | null;
  selectedTokenizerPath?: string | null;
  message: string;
  repoId?: string;
  downloadedFiles?: string[];
}

export const RECOMMENDED_REPOS = [
  {
    id: 'onnx-community/bge-small-zh-v1.5-ONNX',
    label: '中英混合推荐',
    summary: '中文资料、英文论文摘要和混合检索优先用这一条。',
    meta: '默认推荐 · 原始输出 512 dim，桌面会统一规整到 384 dim 本地索引',
  },
  { id: 'onnx-community/bge-small-en-v1.5-ONNX', label: '英文资料', summary: '英文论文、API 文档和技术博客占多数时更稳。', meta: '英文语义更稳 · 安装后下载' },
  { id: 'onnx-community/all-MiniLM-L6-v2-ONNX', label: '轻量兼容', summary: '下载最快、体积最小，适合先完成初始化闭环。', meta: '轻量 fallback · 384 dim' },
] as const;

export function compatibilityLabel(c: string | undefined): string {
  if (c === 'ready') return '完全兼容';
  if (c === 'needs-tokenizer') return '需补 tokenizer';
  if (c === 'unsupported') return '输入签名不兼容';
  return '未发现可用资产';
}

export const STEPS = ['saved', 'inspected', 'probed', 'rebuilt'] as const;
export type StepState = 'idle' | 'running' | 'success' | 'error';
export const STEP_LABELS: Record<StepState, string> = { idle: '未开始', running: '进行中', success: '已完成', error: '失败' };
export type PipelineState = Record<(typeof STEPS)[number], StepState> & { summary: string | null; error: string | null };
export const idlePipeline = (): PipelineState => ({ saved: 'idle', inspected: 'idle', probed: 'idle', rebuilt: 'idle', summary: null, error: null });

export function indexSummary(v: Pick<IndexStatus, 'engine' | 'vectorCount' | 'sourceCount'>): string {
  if (v.sourceCount === 0) return `${v.engine} · 0/0，当前本地资料库还没有可索引内容`;
  return `${v.engine} · ${v.vectorCount}/${v.sourceCount}`;
}

/** Where the core looks for a tokenizer beside the model, in order. */
export function tokenizerHint(modelPath: string): string[] {
  const stem = modelPath.replace(/\.onnx$/i, '');
  return [`${stem}.tokenizer.json`, `${modelPath}.tokenizer.json`, 'tokenizer.json'];
}

/** The output width: the last number of the output shape text, when positive. */
export function outputWidth(shape: string | null | undefined): number | null {
  const all = (shape ?? '').match(/\d+/g);
  const n = all ? Number(all[all.length - 1]) : NaN;
  return n > 0 ? n : null;
}

export interface Suggestion {
  title: string;
  label: string;
  repo: string | null;
  notes: string[];
}
export function suggestionOf(r: InspectResult): Suggestion {
  const width = outputWidth(r.modelOutputShape);
  const widthText = width ? `${width} dim` : '未知';
  const tokenizer = `tokenizer：${r.tokenizerKind ?? '未知'}`;
  if (!r.ok) return { title: '先修复预检查问题', label: '暂不建议接入', repo: null, notes: [tokenizer, `输出维度：${widthText}`] };
  const path = (r.modelPath ?? '').toLowerCase().replace(/\\/g, '/');
  if (path.includes('bge-small-zh') || path.includes('zh-v1.5'))
    return {
      title: '适合中英混合资料',
      label: '中英混合推荐',
      repo: 'onnx-community/bge-small-zh-v1.5-ONNX',
      notes: [tokenizer, `输出维度：${widthText}`, (r.modelInputNames ?? []).includes('token_type_ids') ? '输入包含 token_type_ids' : '输入不含 token_type_ids'],
    };
  if (path.includes('bge-small-en') || path.includes('-en-'))
    return { title: '适合英文资料', label: '英文资料', repo: 'onnx-community/bge-small-en-v1.5-ONNX', notes: [tokenizer, `输出维度：${widthText}`] };
  if (path.includes('all-minilm') || width === 384)
    return {
      title: '建议作为轻量兼容',
      label: '轻量兼容',
      repo: 'onnx-community/all-MiniLM-L6-v2-ONNX',
      notes: [tokenizer, `输出维度：${widthText}`, r.autoMatchedTokenizer ? 'tokenizer 为自动匹配' : 'tokenizer 为显式路径'],
    };
  return { title: '可接入，建议先观察命中质量', label: '手动校验', repo: null, notes: [tokenizer, `输出维度：${widthText}`] };
}

export interface MatrixModel {
  category: 'strong' | 'experimental';
  id: string;
  label: string;
  focus: string;
  output: string;
  support: string;
  preset: string | null;
  note: string;
}
export const MODEL_MATRIX: readonly MatrixModel[] = [
  { category: 'strong', id: 'onnx-community/bge-base-en-v1.5-ONNX', label: '英文增强', focus: '英文论文、API 文档、技术博客', output: '768 dim', support: '已验证可用', preset: 'strong-en', note: '输出会规整到本地索引维度。' },
  { category: 'strong', id: 'moyangzhan/bge-base-zh-v1.5-onnx', label: '中文增强', focus: '中文观点、读书笔记、人物研究', output: '768 dim', support: '已验证可用', preset: 'strong-zh', note: '中文资料为主时优先。' },
  { category: 'strong', id: 'Teradata/multilingual-e5-base', label: '多语言增强', focus: '多语言资料库、跨语义检索', output: '768 dim', support: '已验证可用', preset: 'multilingual', note: '跨语言检索时更稳。' },
  { category: 'experimental', id: 'philipchung/bge-m3-onnx', label: '混合检索实验', focus: 'Dense + Sparse + ColBERT 混合检索', output: '1024 dim dense + 多输出', support: '条件适用', preset: null, note: '多输出模型，桌面只读取 dense 输出。' },
];

/** The install command of the model-install script for a preset (text for the user to copy). */
export const installCommand = (preset: string, dryRun = false) => `./scripts/install-ort-model.sh --preset ${preset}${dryRun ? ' --dry-run' : ''}`;

export function installPlan(m: MatrixModel): string {
  return [
    `## 安装计划 · ${m.label}`,
    '',
    `- 仓库：${m.id}`,
    `- 适用：${m.focus}`,
    `- 支持：${m.support}`,
    `- 说明：${m.note}`,
    '',
    '```sh',
    installCommand(m.preset ?? '', true),
    installCommand(m.preset ?? ''),
    '```',
    '',
    '1. 先执行 dry-run，确认将要下载的文件。',
    '2. 再执行正式安装，然后回到应用里做一次预检查并重建索引。',
  ].join('\n');
}

type Json = Record<string, unknown>;
const s = (v: unknown) => (typeof v === 'string' ? v : '');
const slash = (p: string) => p.replace(/\\/g, '/');
export const isBuiltInModel = (p: string) => slash(p).includes('/resources/ort-models/');
export const isBuiltInTokenizer = (p: string) => slash(p).includes('/resources/ort-tokenizers/');
export const isDownloaded = (p: string) => slash(p).includes('/models/huggingface/');

/** The three lanes of "当前探测状态", from the local provider record. */
export function modelLanes(local: Json): Array<{ title: string; value: string; detail: string }> {
  const model = s(local.ortModelPath);
  const tokenizer = s(local.ortTokenizerPath);
  const modelReady = local.ortModelReady === true;
  const builtIn = model !== '' && isBuiltInModel(model);
  const builtInModel = modelReady && builtIn ? s(local.ortModelLabel) : 'mini_hash_embed.onnx';
  const builtInTokenizer = local.ortTokenizerReady === true && isBuiltInTokenizer(tokenizer) ? s(local.ortTokenizerLabel) : 'mini_hash_embed.tokenizer.json';
  const external = model !== '' && !builtIn;
  const lanes = [
    { title: 'Release 默认', value: `内置 fallback · ${builtInModel}`, detail: builtInTokenizer },
    external
      ? { title: '已安装模型', value: s(local.ortModelLabel) || model, detail: `${isDownloaded(model) ? '安装后下载' : '显式外部路径'} · ${model}` }
      : { title: '已安装模型', value: '尚未选择外部 ORT 模型', detail: '更强 ONNX 模型默认走安装后下载，不会自动打进 release。' },
  ];
  let effective: { title: string; value: string; detail: string };
  if (modelReady)
    effective = external
      ? { title: '当前生效语义链', value: `用户安装模型 · ${s(local.ortModelLabel)}`, detail: '本地索引与图谱使用你安装的 ORT 模型。' }
      : { title: '当前生效语义链', value: `内置 fallback · ${s(local.ortModelLabel)}`, detail: '本地索引使用随程序发布的内置模型。' };
  else if (local.detected === true && local.supportsEmbeddings === true)
    effective = {
      title: '当前生效语义链',
      value: `${s(local.embeddingProviderLabel)} · ${s(local.embeddingModel) || s(local.model)}`,
      detail: '本地模型服务提供 embedding 重排。',
    };
  else effective = { title: '当前生效语义链', value: 'FTS + 内置索引向量', detail: '还没有可用的 ORT 模型或 embedding 服务。' };
  return [...lanes, effective];
}
