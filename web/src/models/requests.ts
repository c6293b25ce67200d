// Requests the page sends itself to the user's local model server: embeddings (to re-rank
// search hits) and a streamed answer about a focused passage. None of them throws: embeddings
// degrade to none, the answer to a fallback that keeps the desktop draft.
import { embedNativeTexts, hasNativeDesktopBridge } from '../lib/commands';

type Json = Record<string, unknown>;
const str = (v: unknown) => (typeof v === 'string' ? v : '');
const trimSlash = (s: string) => s.replace(/\/+$/, '');
export const EMBED_TIMEOUT_MS = 8000;
export const MAX_EMBED_TEXTS = 12;

export type ProviderKind = 'ollama' | 'lm-studio';
export function providerKind(local: Json): ProviderKind {
  const p = str(local.provider);
  if (p === 'ollama' || p === 'lm-studio') return p;
  if (str(local.endpoint).includes('11434') || str(local.providerLabel).toLowerCase().includes('ollama')) return 'ollama';
  return 'lm-studio';
}
/** The OpenAI-compatible base of a local endpoint: ".../v1" whether or not it was given. */
export function openAiBase(endpoint: string): string {
  const e = trimSlash(endpoint.trim());
  return e.endsWith('/v1') ? e : `${e}/v1`;
}

// ---- vectors -------------------------------------------------------------------------------

export function unit(v: number[]): number[] {
  const len = Math.hypot(...v);
  return len <= Number.EPSILON ? v.map(() => 0) : v.map((x) => x / len);
}
export function similarity(a: number[], b: number[]): number {
  if (a.length === 0 || a.length !== b.length) return 0;
  let s = 0;
  for (let i = 0; i < a.length; i++) s += a[i] * b[i];
  return s;
}
const numbers = (v: unknown): number[] | null =>
  Array.isArray(v) && v.every((x) => typeof x === 'number' && Number.isFinite(x)) ? (v as number[]) : null;

/** The vectors of an embedding reply of any provider, normalised; none when it holds none. */
export function readEmbeddings(body: unknown): number[][] | null {
  const b = (body && typeof body === 'object' ? body : {}) as Json;
  let out: number[][] = [];
  if (Array.isArray(b.data)) {
    out = b.data
      .map((m) => (m && typeof m === 'object' && Array.isArray((m as Json).embedding) ? ((m as Json).embedding as unknown[]).filter((x): x is number => typeof x === 'number') : []))
      .filter((v) => v.length > 0);
  } else if (Array.isArray(b.embeddings)) {
    out = b.embeddings.map(numbers).filter((v): v is number[] => v !== null);
  } else if (numbers(b.embedding)) {
    out = [b.embedding as number[]];
  }
  out = out.filter((v) => v.length > 0);
  return out.length ? out.map(unit) : null;
}

async function postJson(url: string, body: unknown, timeoutMs: number): Promise<unknown> {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), timeoutMs);
  try {
    const res = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
      body: JSON.stringify(body),
      signal: ctl.signal,
    });
    return res.ok ? await res.json() : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

export async function embedTexts(local: Json, texts: string[]): Promise<number[][] | null> {
  const list = texts.map((t) => t.trim()).filter(Boolean).slice(0, MAX_EMBED_TEXTS);
  if (list.length === 0) return null;
  if (hasNativeDesktopBridge() && local.ortModelReady === true) {
    try {
      const v = await embedNativeTexts<unknown>(list);
      if (Array.isArray(v) && v.length === list.length && v.every((x) => numbers(x))) return (v as number[][]).map(unit);
    } catch {
      // the local server follows
    }
  }
  if (!(local.enabled === true && local.detected === true && local.supportsEmbeddings === true)) return null;
  const model = (str(local.embeddingModel).trim() || str(local.model)).trim();
  if (!model) return null;
  const endpoint = trimSlash(str(local.endpoint).trim());
  if (providerKind(local) === 'ollama') {
    const batch = readEmbeddings(await postJson(`${endpoint}/api/embed`, { model, input: list }, EMBED_TIMEOUT_MS));
    if (batch && batch.length === list.length) return batch;
    const one = await Promise.all(list.map(async (t) => readEmbeddings(await postJson(`${endpoint}/api/embeddings`, { model, prompt: t }, EMBED_TIMEOUT_MS))?.[0] ?? null));
    return one.every((v): v is number[] => v !== null) ? one : null;
  }
  const v = readEmbeddings(await postJson(`${openAiBase(endpoint)}/embeddings`, { model, input: list }, EMBED_TIMEOUT_MS));
  return v && v.length === list.length ? v : null;
}

export interface RankedHit {
  title: string;
  snippet: string;
  citation: string;
  score: number;
}
export async function rerankHits<T extends RankedHit>(query: string, hits: T[], local: Json): Promise<T[]> {
  const core = hasNativeDesktopBridge() && local.ortModelReady === true;
  const server = local.enabled === true && local.detected === true && local.supportsEmbeddings === true;
  if (hits.length <= 1 || !(core || server)) return hits;
  const vectors = await embedTexts(local, [query, ...hits.map((h) => [h.title, h.snippet, h.citation].join('\n'))]);
  if (!vectors || vectors.length !== hits.length + 1) return hits;
  const [q, ...rest] = vectors;
  return hits
    .map((h, i) => ({ h, i, s: similarity(q, rest[i]) * 1000 + h.score * 0.45 }))
    .sort((a, b) => b.s - a.s || a.i - b.i)
    .map((x) => x.h);
}

// ---- the streamed local answer -------------------------------------------------------------

export interface LocalAnswerRequest {
  question: string;
  focusedText: string;
  contextPack: string;
  answerDraft?: string;
}
export interface LocalAnswerResult {
  ok: boolean;
  providerLabel: string;
  answer: string;
  message: string;
  streamed: boolean;
  aborted?: true;
}
const SYSTEM = ['你是桌面端本地研究助手。', '只能基于提供的本地上下文作答，不能编造未出现的信息。', '回答请简洁、结构清楚，并优先围绕当前 focused block。'].join('\n');
export const STOPPED = '本地模型回答已停止。';

export function answerMessages(r: LocalAnswerRequest) {
  const blocks = [`Question:\n${r.question.trim() || '请总结当前聚焦正文块的重点。'}`, `Focused Block:\n${r.focusedText.trim()}`];
  if (r.answerDraft?.trim()) blocks.push(`Desktop Draft:\n${r.answerDraft.trim()}`);
  if (r.contextPack.trim()) blocks.push(`Context Pack:\n${r.contextPack.trim()}`);
  return [
    { role: 'system', content: SYSTEM },
    { role: 'user', content: blocks.join('\n\n') },
  ];
}

/** Complete records of a stream buffer: their texts and what stays for the next read. */
export function parseStream(kind: ProviderKind, buffer: string, final: boolean): { texts: string[]; rest: string } {
  const texts: string[] = [];
  if (kind === 'ollama') {
    const lines = buffer.split('\n');
    const rest = final ? '' : (lines.pop() ?? '');
    for (const raw of lines) {
      const line = raw.replace(/\r$/, '').trim();
      if (!line) continue;
      try {
        const c = (JSON.parse(line) as Json)?.message as Json | undefined;
        if (c && typeof c.content === 'string') texts.push(c.content);
      } catch {
        // a line that is no JSON is skipped
      }
    }
    return { texts, rest };
  }
  const events = buffer.split('\n\n');
  const rest = final ? '' : (events.pop() ?? '');
  for (const ev of events) {
    for (const raw of ev.split('\n')) {
      const line = raw.replace(/\r$/, '');
      if (!line.startsWith('data:')) continue;
      const data = line.slice(5).trim();
      if (!data || data === '[DONE]') continue;
      try {
        const first = ((JSON.parse(data) as Json)?.choices as Json[] | undefined)?.[0];
        const delta = first?.delta as Json | undefined, message = first?.message as Json | undefined;
        if (typeof delta?.content === 'string') texts.push(delta.content);
        else if (typeof message?.content === 'string') texts.push(message.content);
      } catch {
        // skipped
      }
    }
  }
  return { texts, rest };
}

export async function generateLocalAnswer(
  local: Json,
  request: LocalAnswerRequest,
  opts: { signal?: AbortSignal; onChunk?: (answer: string) => void } = {},
): Promise<LocalAnswerResult> {
  const providerLabel = str(local.providerLabel);
  const fallback: LocalAnswerResult = { ok: false, providerLabel, answer: (request.answerDraft ?? '').trim(), message: '当前未生成本地模型回答，已回退到桌面草稿。', streamed: false };
  const endpoint = trimSlash(str(local.endpoint).trim()), model = str(local.model).trim();
  if (!(local.enabled === true && local.detected === true) || !endpoint || !model) return fallback;
  const kind = providerKind(local);
  const messages = answerMessages(request);
  const [url, body] =
    kind === 'ollama'
      ? [`${endpoint}/api/chat`, { model, stream: true, messages }]
      : [`${openAiBase(endpoint)}/chat/completions`, { model, stream: true, messages, max_tokens: 512 }];
  let answer = '';
  try {
    const res = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
      body: JSON.stringify(body),
      signal: opts.signal,
    });
    if (!res.ok || !res.body) return fallback;
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    let buffer = '';
    let stopped = false;
    for (;;) {
      if (opts.signal?.aborted) {
        stopped = true;
        break;
      }
      let chunk: ReadableStreamReadResult<Uint8Array>;
      try {
        chunk = await reader.read();
      } catch (e) {
        if (opts.signal?.aborted) {
          stopped = true;
          break;
        }
        throw e;
      }
      if (chunk.done) {
        buffer += decoder.decode();
        const { texts } = parseStream(kind, buffer, true);
        answer += texts.join('');
        if (texts.length) opts.onChunk?.(answer);
        break;
      }
      buffer += decoder.decode(chunk.value, { stream: true });
      const { texts, rest } = parseStream(kind, buffer, false);
      buffer = rest;
      if (texts.length) {
        answer += texts.join('');
        opts.onChunk?.(answer);
      }
    }
    if (stopped) void reader.cancel().catch(() => {});
    const text = answer.trim();
    if (!text) return stopped ? { ok: false, providerLabel, answer: '', message: STOPPED, streamed: true, aborted: true } : fallback;
    if (stopped) return { ok: false, providerLabel, answer: text, message: STOPPED, streamed: true, aborted: true };
    return { ok: true, providerLabel, answer: text, message: `${providerLabel} 已生成本地回答。`, streamed: true };
  } catch {
    // A stop that breaks the request itself: the caller keeps what it was shown.
    if (opts.signal?.aborted) return { ok: false, providerLabel, answer: '', message: STOPPED, streamed: true, aborted: true };
    return fallback;
  }
}
