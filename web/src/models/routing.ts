// Which side answers an AI feature: the user's local model server or a cloud provider, from one
// global mode, per-feature overrides (shown, not consulted by requests) and flight mode.
import type { ShellState } from '../frame/shellState';

export type RoutingMode = 'local-first' | 'cloud-first' | 'local-only';
export const MODE_LABELS: Record<RoutingMode, string> = {
  'local-first': '本地优先，云端补充',
  'cloud-first': '云端优先，本地兜底',
  'local-only': '仅本地模型',
};
export const ROUTED_FEATURES: ReadonlyArray<{ id: string; label: string; description: string }> = [
  { id: 'rag-query', label: 'RAG 查询', description: '本地知识库语义检索与回答生成' },
  { id: 'viewpoint-summarization', label: '观点摘要', description: '对观点内容进行摘要与总结' },
  { id: 'annotation-analysis', label: '批注分析', description: '对批注内容进行深度分析' },
  { id: 'flashcard-generation', label: '闪卡生成', description: '基于学习材料自动生成闪卡' },
  { id: 'audio-synthesis', label: '语音合成', description: '将文本转成语音朗读' },
];

export interface Routing {
  preferredMode: RoutingMode;
  effectiveMode: RoutingMode;
  label: string;
  localReady: boolean;
  cloudReady: boolean;
}
export interface FeatureRouting extends Routing {
  source: 'global' | 'override' | 'air-gapped';
}

type RoutingInput = Pick<ShellState, 'airGapped' | 'preferences' | 'aiProviders'>;
type Json = Record<string, unknown>;
const filled = (v: unknown) => typeof v === 'string' && v.trim() !== '';

export function localReady(s: Pick<ShellState, 'aiProviders'>): boolean {
  const l = (s.aiProviders.local ?? {}) as Json;
  return l.enabled === true && l.detected === true;
}
export function cloudReady(s: Pick<ShellState, 'aiProviders'>): boolean {
  const o = (s.aiProviders.openai ?? {}) as Json, a = (s.aiProviders.anthropic ?? {}) as Json;
  return (o.enabled === true && filled(o.apiKey)) || (a.enabled === true && filled(a.apiKey));
}

function airGapped(local: boolean): Routing {
  return {
    preferredMode: 'local-only',
    effectiveMode: 'local-only',
    label: local ? '仅本地模型（飞行模式）' : '仅本地模型，当前未检测到可用服务（飞行模式）',
    localReady: local,
    cloudReady: false,
  };
}

export function globalRouting(s: RoutingInput): Routing {
  const local = localReady(s), cloud = cloudReady(s);
  if (s.airGapped) return airGapped(local);
  const mode = s.preferences.modelRoutingMode as RoutingMode;
  const r = (effectiveMode: RoutingMode, label: string): Routing => ({ preferredMode: mode, effectiveMode, label, localReady: local, cloudReady: cloud });
  if (mode === 'local-only') return r('local-only', local ? '仅本地模型' : '仅本地模型，当前未检测到可用服务');
  if (mode === 'cloud-first') {
    if (cloud) return r('cloud-first', '云端优先，本地兜底');
    if (local) return r('local-first', '云端不可用, 已回退到本地优先');
    return r('cloud-first', '云端优先, 当前两端均不可用');
  }
  if (local) return r('local-first', '本地优先，云端补充');
  if (cloud) return r('cloud-first', '本地不可用，已回退到云端优先');
  return r('local-first', '本地优先，当前两端均不可用');
}

function effective(mode: RoutingMode, local: boolean, cloud: boolean): RoutingMode {
  if (mode === 'local-only') return 'local-only';
  if (mode === 'local-first') return local ? 'local-first' : cloud ? 'cloud-first' : 'local-first';
  return cloud ? 'cloud-first' : local ? 'local-first' : 'cloud-first';
}

export function featureRouting(s: RoutingInput, feature: string): FeatureRouting {
  const local = localReady(s), cloud = cloudReady(s);
  if (s.airGapped) return { ...airGapped(local), source: 'air-gapped' };
  const override = s.preferences.featureModelOverrides?.[feature] as RoutingMode | undefined;
  const preferred = override && override in MODE_LABELS ? override : (s.preferences.modelRoutingMode as RoutingMode);
  const source = override && override in MODE_LABELS ? 'override' : 'global';
  const eff = effective(preferred, local, cloud);
  const suffix = source === 'override' ? '（按功能覆盖）' : '';
  const label = eff !== preferred ? `已回退：${MODE_LABELS[eff]}（首选 ${MODE_LABELS[preferred]} 不可用）${suffix}` : MODE_LABELS[eff] + suffix;
  return { preferredMode: preferred, effectiveMode: eff, label, localReady: local, cloudReady: cloud, source };
}

export const allFeatureRoutings = (s: RoutingInput) => ROUTED_FEATURES.map((f) => ({ ...f, routing: featureRouting(s, f.id) }));
