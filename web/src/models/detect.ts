// Finding the user's local model server: the core's probe in the desktop program, else the two
// well-known loopback servers asked directly. Detection never fails; it always ends with a
// configuration and a message.
import { hasNativeDesktopBridge, probeNativeLocalModels } from '../lib/commands';

type Json = Record<string, unknown>;
export interface DetectResult {
  local: Json;
  ok: boolean;
  message: string;
}

export const LOCAL_SERVERS = [
  { provider: 'ollama', label: 'Ollama', url: 'http://127.0.0.1:11434/api/tags', suffix: '/api/tags', defaultEmbedding: 'nomic-embed-text' },
  { provider: 'lm-studio', label: 'LM Studio', url: 'http://127.0.0.1:1234/v1/models', suffix: '/v1/models', defaultEmbedding: 'text-embedding-3-small' },
] as const;
export type LocalServer = { provider: string; label: string; url: string; suffix: string; defaultEmbedding: string };
export const PROBE_TIMEOUT_MS = 1200;
const EMBEDDING_HINTS = ['embed', 'embedding', 'bge', 'nomic', 'e5', 'gte'];

const str = (v: unknown) => (typeof v === 'string' ? v : '');

function ortParts(l: Json): string {
  let s = '';
  if (l.ortModelReady === true) s += ` · ORT：${str(l.ortModelLabel)}`;
  if (l.ortTokenizerReady === true) s += ` · tokenizer：${str(l.ortTokenizerLabel)}`;
  return s;
}
function notFoundMessage(l: Json): string {
  if (l.ortModelReady === true)
    return `未发现本地模型服务，但已检测到 ORT 模型资产：${str(l.ortModelLabel)}` + (l.ortTokenizerReady === true ? ` · ${str(l.ortTokenizerLabel)}` : '') + '。';
  return '未在 localhost:11434 或 localhost:1234 发现本地模型服务。';
}

/** The model names a server lists: Ollama's `models[].name`, LM Studio's `data[].id`. */
export function listedModels(provider: string, body: unknown): string[] {
  const b = (body && typeof body === 'object' ? body : {}) as Json;
  const items = provider === 'ollama' ? b.models : b.data;
  if (!Array.isArray(items)) return [];
  return items.map((m) => str((m as Json | null)?.[provider === 'ollama' ? 'name' : 'id'])).filter((n) => n !== '');
}
export function pickEmbeddingModel(names: string[], fallback: string): string {
  return names.find((n) => EMBEDDING_HINTS.some((h) => n.toLowerCase().includes(h))) ?? names[0] ?? fallback;
}

async function ask(url: string, timeoutMs: number): Promise<unknown> {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), timeoutMs);
  try {
    const res = await fetch(url, { headers: { Accept: 'application/json' }, signal: ctl.signal });
    if (!res.ok) return null;
    return await res.json();
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

export async function detectLocalModel(stored: Json, servers: readonly LocalServer[] = LOCAL_SERVERS, timeoutMs = PROBE_TIMEOUT_MS): Promise<DetectResult> {
  if (hasNativeDesktopBridge()) {
    try {
      const probed = (await probeNativeLocalModels()) as Json;
      if (probed && typeof probed === 'object') {
        const local: Json = { ...stored, ...probed, isChecking: false };
        const ok = local.detected === true;
        const message = ok
          ? `${str(local.providerLabel)} 已上线，当前模型：${str(local.model)}` + (local.supportsEmbeddings === true ? ` · embedding：${str(local.embeddingModel)}` : '') + ortParts(local)
          : notFoundMessage(local);
        return { local, ok, message };
      }
    } catch {
      // the browser-side probes follow
    }
  }
  const now = new Date().toISOString();
  for (const s of servers) {
    const names = listedModels(s.provider, await ask(s.url, timeoutMs));
    if (names.length === 0) continue;
    const model = names[0];
    const embeddingModel = pickEmbeddingModel(names, s.defaultEmbedding);
    const local: Json = {
      ...stored,
      enabled: true,
      endpoint: s.url.endsWith(s.suffix) ? s.url.slice(0, -s.suffix.length) : s.url,
      model,
      embeddingModel,
      detected: true,
      provider: s.provider,
      providerLabel: s.label,
      supportsEmbeddings: true,
      embeddingProviderLabel: `${s.label} Embeddings`,
      lastCheckedAt: now,
      isChecking: false,
    };
    return { local, ok: true, message: `${s.label} 已上线，当前模型：${model} · embedding：${embeddingModel}` + ortParts(stored) };
  }
  const local: Json = {
    ...stored,
    detected: false,
    provider: null,
    providerLabel: '未探测到本地模型服务',
    supportsEmbeddings: false,
    embeddingProviderLabel: '当前未检测到本地 embedding',
    lastCheckedAt: now,
    isChecking: false,
  };
  return { local, ok: stored.ortModelReady === true, message: notFoundMessage(stored) };
}
