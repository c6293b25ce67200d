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
