// @vitest-environment node
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { defaultShellState, type ShellState } from '../frame/shellState';
import { detectLocalModel, type LocalServer } from './detect';
import { allFeatureRoutings, featureRouting, globalRouting } from './routing';

function state(p: { airGapped?: boolean; mode?: string; overrides?: Record<string, string>; local?: boolean; openaiKey?: string; anthropicKey?: string }): ShellState {
  const s = defaultShellState();
  return {
    ...s,
    airGapped: p.airGapped ?? false,
    preferences: { ...s.preferences, modelRoutingMode: (p.mode ?? 'local-first') as never, featureModelOverrides: p.overrides as never },
    aiProviders: {
      openai: { enabled: p.openaiKey !== undefined, apiKey: p.openaiKey ?? '' },
      anthropic: { enabled: p.anthropicKey !== undefined, apiKey: p.anthropicKey ?? '' },
      local: { enabled: p.local === true, detected: p.local === true },
    },
  };
}

describe('global routing', () => {
  it.each([
    ['air-gapped with a local server, even with a key', { airGapped: true, local: true, openaiKey: 'sk' }, 'local-only', '仅本地模型（飞行模式）', false],
    ['air-gapped without one', { airGapped: true }, 'local-only', '仅本地模型，当前未检测到可用服务（飞行模式）', false],
    ['local-only without a server', { mode: 'local-only' }, 'local-only', '仅本地模型，当前未检测到可用服务', false],
    ['local-first with local', { local: true }, 'local-first', '本地优先，云端补充', false],
    ['local-first falls back to the cloud', { anthropicKey: 'k' }, 'cloud-first', '本地不可用，已回退到云端优先', true],
    ['local-first with neither', {}, 'local-first', '本地优先，当前两端均不可用', false],
    ['cloud-first with a blank key and no local server', { mode: 'cloud-first', openaiKey: '   ' }, 'cloud-first', '云端优先, 当前两端均不可用', false],
    ['cloud-first falls back to local', { mode: 'cloud-first', local: true }, 'local-first', '云端不可用, 已回退到本地优先', false],
    ['cloud-first with a key', { mode: 'cloud-first', openaiKey: 'sk' }, 'cloud-first', '云端优先，本地兜底', true],
  ])('%s', (_n, p, effectiveMode, label, cloudReady) => {
    expect(globalRouting(state(p))).toMatchObject({ effectiveMode, label, cloudReady });
  });
});

describe('per-feature routing', () => {
  it('shows an override with its suffix while the global mode differs', () => {
    const s = state({ mode: 'cloud-first', overrides: { 'audio-synthesis': 'local-only' } });
    expect(featureRouting(s, 'audio-synthesis')).toMatchObject({ source: 'override', effectiveMode: 'local-only', label: '仅本地模型（按功能覆盖）' });
    expect(featureRouting(s, 'rag-query')).toMatchObject({ source: 'global', preferredMode: 'cloud-first' });
    expect(allFeatureRoutings(s).map((f) => f.id)).toEqual(['rag-query', 'viewpoint-summarization', 'annotation-analysis', 'flashcard-generation', 'audio-synthesis']);
  });
  it('names a fallback in one line', () => {
    expect(featureRouting(state({ openaiKey: 'sk' }), 'rag-query').label).toBe('已回退：云端优先，本地兜底（首选 本地优先，云端补充 不可用）');
    expect(featureRouting(state({ airGapped: true, local: true }), 'rag-query')).toMatchObject({ source: 'air-gapped', label: '仅本地模型（飞行模式）' });
  });
});

describe('local model detection against loopback servers', () => {
  let ollama: Server, lmstudio: Server;
  let ollamaModels: unknown = { models: [] };
  const servers: LocalServer[] = [];
  const listen = async (s: Server) => {
    await new Promise<void>((done) => s.listen(0, '127.0.0.1', done));
    return (s.address() as AddressInfo).port;
  };
  beforeAll(async () => {
    ollama = createServer((req, res) => {
      res.writeHead(req.url === '/api/tags' ? 200 : 404, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(ollamaModels));
    });
    lmstudio = createServer((req, res) => {
      res.writeHead(req.url === '/v1/models' ? 200 : 404, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ data: [{ id: 'qwen2.5-7b' }] }));
    });
    const [a, b] = [await listen(ollama), await listen(lmstudio)];
    servers.push(
      { provider: 'ollama', label: 'Ollama', url: `http://127.0.0.1:${a}/api/tags`, suffix: '/api/tags', defaultEmbedding: 'nomic-embed-text' },
      { provider: 'lm-studio', label: 'LM Studio', url: `http://127.0.0.1:${b}/v1/models`, suffix: '/v1/models', defaultEmbedding: 'text-embedding-3-small' },
    );
  });
  afterAll(() => {
    ollama.close();
    lmstudio.close();
  });

  it('takes the chat model first and a nomic model as embeddings from Ollama', async () => {
    ollamaModels = { models: [{ name: 'llama3.2' }, { name: 'nomic-embed-text:latest' }] };
    const r = await detectLocalModel({ ortModelReady: true, ortModelLabel: 'bge-small' }, servers);
    expect(r.ok).toBe(true);
    expect(r.local).toMatchObject({ enabled: true, detected: true, provider: 'ollama', model: 'llama3.2', embeddingModel: 'nomic-embed-text:latest',
      endpoint: servers[0].url.replace('/api/tags', ''), embeddingProviderLabel: 'Ollama Embeddings', ortModelLabel: 'bge-small' });
    expect(r.message).toBe('Ollama 已上线，当前模型：llama3.2 · embedding：nomic-embed-text:latest · ORT：bge-small');
  });
  it('uses the only model for both', async () => {
    ollamaModels = { models: [{ name: 'llama3.2' }] };
    expect((await detectLocalModel({}, servers)).local).toMatchObject({ model: 'llama3.2', embeddingModel: 'llama3.2' });
  });
  it('tries LM Studio when Ollama lists no model', async () => {
    ollamaModels = { models: [] };
    const r = await detectLocalModel({}, servers);
    expect(r.local).toMatchObject({ provider: 'lm-studio', model: 'qwen2.5-7b', embeddingModel: 'qwen2.5-7b', endpoint: servers[1].url.replace('/v1/models', '') });
  });
  it('keeps the stored endpoint and reports the model assets when no server answers', async () => {
    const none: LocalServer[] = [{ ...servers[0], url: 'http://127.0.0.1:9/api/tags' }];
    const r = await detectLocalModel({ enabled: true, endpoint: 'http://127.0.0.1:11434', model: 'm', ortModelReady: true, ortModelLabel: 'bge', ortTokenizerReady: true, ortTokenizerLabel: 'tok' }, none);
    expect(r).toMatchObject({ ok: true, message: '未发现本地模型服务，但已检测到 ORT 模型资产：bge · tok。' });
    expect(r.local).toMatchObject({ detected: false, provider: null, providerLabel: '未探测到本地模型服务', endpoint: 'http://127.0.0.1:11434', model: 'm', supportsEmbeddings: false });
    expect((await detectLocalModel({}, none)).message).toBe('未在 localhost:11434 或 localhost:1234 发现本地模型服务。');
  });
});
