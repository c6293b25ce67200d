// @vitest-environment node
// The page's own model requests against loopback servers speaking the Ollama and the
// OpenAI-compatible protocols.
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { embedTexts, generateLocalAnswer, openAiBase, parseStream, readEmbeddings, rerankHits, similarity, unit } from './requests';

interface Seen {
  url: string;
  body: Record<string, unknown>;
}
let seen: Seen[] = [];
let ollama: Server, openai: Server;
let ollamaBase = '', openaiBase = '';
let batchWorks = true;
let hold: (() => void) | null = null;
const read = (req: IncomingMessage) =>
  new Promise<Record<string, unknown>>((done) => {
    let b = '';
    req.on('data', (c) => (b += c));
    req.on('end', () => done(b ? JSON.parse(b) : {}));
  });
// Vectors by text: the word "cats" points one way, everything else the other.
const vec = (t: string) => (t.includes('cats') ? [1, 0, 0] : [0, 1, 0]);

beforeAll(async () => {
  ollama = createServer(async (req, res) => {
    const body = await read(req);
    seen.push({ url: req.url!, body });
    if (req.url === '/api/embed') {
      if (!batchWorks) return res.writeHead(404).end();
      return res.end(JSON.stringify({ embeddings: (body.input as string[]).map(vec) }));
    }
    if (req.url === '/api/embeddings') return res.end(JSON.stringify({ embedding: vec(String(body.prompt)) }));
    if (req.url === '/api/chat') {
      res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
      res.write('{"message":{"content":"Local "}}\n{"message":{"con');
      await new Promise((r) => setTimeout(r, 20));
      res.write('tent":"answer"}}\nnot json\n');
      if (String((body.messages as Array<{ content: string }>)[1].content).includes('slow')) {
        await new Promise<void>((r) => (hold = r));
      }
      return res.end('{"message":{"content":" done"}}'); // the last line has no line feed
    }
    res.writeHead(404).end();
  });
  openai = createServer(async (req, res) => {
    const body = await read(req);
    seen.push({ url: req.url!, body });
    if (req.url === '/v1/embeddings') return res.end(JSON.stringify({ data: (body.input as string[]).map((t) => ({ embedding: vec(t) })) }));
    if (req.url === '/v1/chat/completions') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.write('data: {"choices":[{"delta":{"content":"Hel"}}]}\n\n');
      res.write('data: {"choices":[{"delta":{"content":"lo"}}]}\n\ndata: [DONE]\n\n');
      return res.end();
    }
    res.writeHead(404).end();
  });
  for (const [s, set] of [[ollama, (u: string) => (ollamaBase = u)], [openai, (u: string) => (openaiBase = u)]] as const) {
    await new Promise<void>((done) => s.listen(0, '127.0.0.1', done));
    set(`http://127.0.0.1:${(s.address() as AddressInfo).port}`);
  }
});
afterAll(() => {
  ollama.close();
  openai.close();
});
beforeEach(() => {
  seen = [];
  batchWorks = true;
});

const ollamaLocal = () => ({ enabled: true, detected: true, supportsEmbeddings: true, provider: 'ollama', providerLabel: 'Ollama', endpoint: ollamaBase + '/', model: 'llama3.2', embeddingModel: ' nomic ' });
const openaiLocal = () => ({ enabled: true, detected: true, supportsEmbeddings: true, provider: 'lm-studio', providerLabel: 'LM Studio', endpoint: openaiBase, model: 'qwen', embeddingModel: '' });

describe('vectors and replies', () => {
  it('normalises, compares and reads every reply form', () => {
    expect(unit([3, 4])).toEqual([0.6, 0.8]);
    expect(unit([0, 0])).toEqual([0, 0]);
    expect(similarity([1, 0], [1, 0, 0])).toBe(0);
    expect(readEmbeddings({ data: [{ embedding: [2, 0] }, { embedding: [] }] })).toEqual([[1, 0]]);
    expect(readEmbeddings({ embeddings: [[0, 5], ['x']] })).toEqual([[0, 1]]);
    expect(readEmbeddings({ embedding: [0, 0, 2] })).toEqual([[0, 0, 1]]);
    expect(readEmbeddings({ nothing: 1 })).toBeNull();
  });
  it.each([
    ['http://127.0.0.1:1234/v1/', 'http://127.0.0.1:1234/v1'],
    ['http://127.0.0.1:1234', 'http://127.0.0.1:1234/v1'],
  ])('the OpenAI-compatible base of %s is %s', (e, b) => expect(openAiBase(e)).toBe(b));
  it('keeps an incomplete record for the next read unless the stream ended', () => {
    expect(parseStream('ollama', '{"message":{"content":"a"}}\n{"message":{"content":"b"}}', false)).toEqual({ texts: ['a'], rest: '{"message":{"content":"b"}}' });
    expect(parseStream('ollama', '{"message":{"content":"b"}}', true).texts).toEqual(['b']);
    expect(parseStream('lm-studio', 'data: {"choices":[{"message":{"content":"m"}}]}\n\ndata: {"choi', false)).toEqual({ texts: ['m'], rest: 'data: {"choi' });
  });
});

describe('embeddings', () => {
  it('sends only the first twelve texts, trimmed, with the trimmed embedding model', async () => {
    const texts = Array.from({ length: 13 }, (_, i) => ` text ${i} `);
    const v = await embedTexts(ollamaLocal(), texts);
    expect(v).toHaveLength(12);
    expect(seen[0]).toMatchObject({ url: '/api/embed', body: { model: 'nomic', input: texts.slice(0, 12).map((t) => t.trim()) } });
  });
  it('asks text by text when the batch route is unknown', async () => {
    batchWorks = false;
    expect(await embedTexts(ollamaLocal(), ['a', 'b'])).toHaveLength(2);
    expect(seen.map((s) => s.url).sort()).toEqual(['/api/embed', '/api/embeddings', '/api/embeddings']);
  });
  it('uses the OpenAI-compatible route with the chat model when no embedding model is set', async () => {
    expect(await embedTexts(openaiLocal(), ['a'])).toEqual([[0, 1, 0]]);
    expect(seen[0]).toMatchObject({ url: '/v1/embeddings', body: { model: 'qwen' } });
  });
  it('gives none without a usable server', async () => {
    expect(await embedTexts({ ...ollamaLocal(), supportsEmbeddings: false }, ['a'])).toBeNull();
    expect(await embedTexts(ollamaLocal(), ['  '])).toBeNull();
    expect(seen).toEqual([]);
  });
  it('re-ranks hits by similarity before their own score, keeping ties in order', async () => {
    const hits = [
      { id: 'dogs', title: 'Dogs', snippet: 'about dogs', citation: 'c1', score: 30 },
      { id: 'cats', title: 'Cats', snippet: 'about cats', citation: 'c2', score: 2 },
    ];
    expect((await rerankHits('cats please', hits, ollamaLocal())).map((h) => h.id)).toEqual(['cats', 'dogs']);
    expect(await rerankHits('cats', hits, { enabled: false })).toBe(hits);
  });
});

describe('local answers', () => {
  const request = { question: '', focusedText: ' the block ', contextPack: '', answerDraft: ' draft ' };
  it('streams an Ollama answer, a last line without line feed included', async () => {
    const chunks: string[] = [];
    const r = await generateLocalAnswer(ollamaLocal(), request, { onChunk: (a) => chunks.push(a) });
    expect(r).toEqual({ ok: true, providerLabel: 'Ollama', answer: 'Local answer done', message: 'Ollama 已生成本地回答。', streamed: true });
    expect(chunks[0]).toBe('Local ');
    const sent = seen[0].body as { messages: Array<{ role: string; content: string }>; stream: boolean };
    expect(sent.stream).toBe(true);
    expect(sent.messages[0].content).toBe('你是桌面端本地研究助手。\n只能基于提供的本地上下文作答，不能编造未出现的信息。\n回答请简洁、结构清楚，并优先围绕当前 focused block。');
    expect(sent.messages[1].content).toBe('Question:\n请总结当前聚焦正文块的重点。\n\nFocused Block:\nthe block\n\nDesktop Draft:\ndraft');
  });
  it('streams an OpenAI-compatible answer with a token limit', async () => {
    const r = await generateLocalAnswer(openaiLocal(), { ...request, contextPack: '[#1] c\ns' });
    expect(r).toMatchObject({ ok: true, answer: 'Hello' });
    expect(seen[0]).toMatchObject({ url: '/v1/chat/completions', body: { model: 'qwen', max_tokens: 512 } });
    expect((seen[0].body.messages as Array<{ content: string }>)[1].content).toContain('\n\nContext Pack:\n[#1] c\ns');
  });
  it('falls back to the draft without a server', async () => {
    expect(await generateLocalAnswer({ enabled: true, detected: false }, request)).toEqual({
      ok: false, providerLabel: '', answer: 'draft', message: '当前未生成本地模型回答，已回退到桌面草稿。', streamed: false,
    });
  });
  it('stops on request and keeps what was streamed', async () => {
    const ctl = new AbortController();
    let shown = '';
    const pending = generateLocalAnswer(ollamaLocal(), { ...request, question: 'slow' }, { signal: ctl.signal, onChunk: (a) => (shown = a) });
    for (let i = 0; i < 500 && !(hold && shown === 'Local answer'); i++) await new Promise((r) => setTimeout(r, 10));
    ctl.abort();
    const r = await pending;
    hold?.();
    expect(r).toMatchObject({ ok: false, message: '本地模型回答已停止。', streamed: true, aborted: true });
    expect(shown).toBe('Local answer');
  });
});
