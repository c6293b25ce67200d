// @vitest-environment node
// The companion's questions against a loopback server speaking the OpenAI-compatible chat
// protocol: the requests it sends, and how it reads the replies.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ANSWER_SYSTEM, askCompanion, chunksFromBlocks, companionError, ROUTE_SYSTEM, turnCitations, type Stage } from './companion';
import type { PaperBlock } from './paperJobs';

let server: Server;
let base = '';
let seen: Array<Record<string, unknown>> = [];
let replies: Array<{ status: number; content: string }> = [];

beforeAll(async () => {
  server = createServer((req, res) => {
    let b = '';
    req.on('data', (c) => (b += c));
    req.on('end', () => {
      seen.push(JSON.parse(b));
      const r = replies.shift() ?? { status: 500, content: '' };
      res.writeHead(r.status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ message: { content: r.content } }] }));
    });
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((done) => server.close(() => done())));
beforeEach(() => {
  seen = [];
  replies = [];
});

const local = () => ({ enabled: true, detected: true, provider: 'lm-studio', endpoint: base, model: 'reader-small' });
const paper = (n: number, size = 20) =>
  chunksFromBlocks(Array.from({ length: n }, (_, i) => ({ id: `b${i}`, type: i % 5 === 0 ? 'h2' : 'p', text: i % 5 === 0 ? `Section ${i}` : `Paragraph ${i} ${'about anchors '.repeat(size)}` })) as PaperBlock[]);

describe('asking the companion', () => {
  it('answers a paper that fits the direct budget without a routing request', async () => {
    replies = [{ status: 200, content: 'Anchors matter [C1][C2].' }];
    const stages: Stage[] = [];
    const chunks = paper(4);
    const r = await askCompanion({ question: '  What matters?  ', load: async () => chunks, local: local(), desktop: true, onStage: (s) => stages.push(s) });
    expect(stages).toEqual(['read', 'answer']);
    expect(seen).toHaveLength(1);
    const messages = seen[0].messages as Array<{ role: string; content: string }>;
    expect(messages[0]).toEqual({ role: 'system', content: ANSWER_SYSTEM });
    expect(messages[1].content.startsWith('原文片段：\n\n[C1]（Section 0 ¶1）Paragraph 1')).toBe(true);
    expect(messages[1].content.endsWith('\n\n问题：What matters?')).toBe(true);
    expect(seen[0]).toMatchObject({ model: 'reader-small', stream: false, temperature: 0.2, max_tokens: 1600 });
    expect(r.turn).toMatchObject({ question: 'What matters?', routed: false, status: 'answered', labels: chunks.map((c) => c.label) });
    expect(turnCitations(r.turn, chunks).map((c) => c.blockId)).toEqual(['b1', 'b2']);
  });

  it('a long paper is routed first; a route reply without JSON still answers, by the query terms', async () => {
    replies = [{ status: 200, content: 'I cannot route this.' }, { status: 200, content: 'No citations here.' }];
    const stages: Stage[] = [];
    const r = await askCompanion({ question: 'anchors', load: async () => paper(60, 120), local: local(), desktop: true, onStage: (s) => stages.push(s) });
    expect(stages).toEqual(['read', 'route', 'answer']);
    expect(seen).toHaveLength(2);
    expect((seen[0].messages as Array<{ content: string }>)[0].content).toBe(ROUTE_SYSTEM);
    expect(seen[0]).toMatchObject({ response_format: { type: 'json_object' }, max_tokens: 600 });
    expect(r.turn.routed).toBe(true);
    expect(r.turn.status).toBe('uncited');
    expect(r.excerpts.length).toBeGreaterThan(0);
    expect(r.excerpts.reduce((n, c) => n + Math.ceil(c.text.length / 4), 0)).toBeLessThanOrEqual(4000 + 1000);
  });

  it('a pinned selection is the first excerpt', async () => {
    replies = [{ status: 200, content: 'It says so [C1].' }];
    const r = await askCompanion({ question: 'q', load: async () => paper(3), selection: { blockId: 'b1', text: 'the pinned words', locator: null }, local: local(), desktop: false });
    expect(r.excerpts[0]).toMatchObject({ key: 's:b1:the pinned words', label: '选中内容', order: -1 });
    expect((seen[0].messages as Array<{ content: string }>)[1].content).toContain('[C1]（选中内容）the pinned words');
  });

  it.each([
    [{ status: 429, content: '' }, '提问太频繁，请稍等一分钟再试'],
    [{ status: 503, content: '' }, 'HTTP 503'],
    [{ status: 200, content: '  ' }, '本地模型没有返回内容'],
  ])('a reply %o fails with %s', async (reply, text) => {
    replies = [reply];
    const e = await askCompanion({ question: 'q', load: async () => paper(2), local: local(), desktop: true }).catch((x) => x);
    expect(companionError(e)).toBe(text);
  });

  it('a paper without text fails before any request', async () => {
    const e = await askCompanion({ question: 'q', load: async () => [], local: local(), desktop: true }).catch((x) => x);
    expect(companionError(e)).toBe('没有找到可以引用的正文');
    expect(seen).toHaveLength(0);
  });
});
