// @vitest-environment node
// Comparing papers against a loopback server speaking the OpenAI-compatible chat protocol: the
// request it sends, and how the table is read from the reply.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { chunksFromBlocks } from './companion';
import { COMPARE_SYSTEM, comparePapers, compareUser, readCompare, type ComparePaper } from './compare';
import type { PaperBlock } from './paperJobs';

let server: Server;
let base = '';
let seen: Array<Record<string, unknown>> = [];
let reply = '';

beforeAll(async () => {
  server = createServer((req, res) => {
    let b = '';
    req.on('data', (c) => (b += c));
    req.on('end', () => {
      seen.push(JSON.parse(b));
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ message: { content: reply } }] }));
    });
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((done) => server.close(() => done())));
beforeEach(() => {
  seen = [];
  reply = '';
});

const paper = (key: string, name: string, words: string): ComparePaper => ({
  key, name,
  chunks: chunksFromBlocks([{ id: 'h', type: 'h2', text: 'Method' }, { id: 'b1', type: 'p', text: `${name} uses ${words} on long documents.` }, { id: 'b2', type: 'p', text: `${name} reports accuracy of 91 percent.` }] as PaperBlock[]),
});
const local = () => ({ enabled: true, detected: true, provider: 'lm-studio', endpoint: base, model: 'reader-small' });

describe('comparing papers', () => {
  it('sends each paper with its own numbered excerpts and asks for JSON', async () => {
    const papers = [paper('P1', 'Sparse Reader', 'sparse attention'), paper('P2', 'Dense Reader', 'dense attention')];
    reply = '```json\n{"aspects":{"方法":{"P1":{"text":"稀疏注意力","cites":["C1"]},"P2":{"text":"稠密注意力","cites":["C3","C1"]}},"结果":{"P1":{"text":"91%","cites":[2]}}}}\n```';
    const { table, excerpts } = await comparePapers({ papers, aspects: ['方法', ' 结果 ', '方法'], local: local() });
    expect(seen).toHaveLength(1);
    const body = seen[0];
    expect(body).toMatchObject({ model: 'reader-small', stream: false, temperature: 0.2, max_tokens: 1800, response_format: { type: 'json_object' } });
    const messages = body.messages as Array<{ role: string; content: string }>;
    expect(messages[0]).toEqual({ role: 'system', content: COMPARE_SYSTEM });
    expect(messages[1].content).toBe(compareUser(papers, ['方法', '结果'], excerpts));
    expect(messages[1].content.startsWith('参与对比的论文：\n[P1] Sparse Reader\n[P2] Dense Reader\n\n对比维度：方法、结果\n\n原文片段：\n\n[C1]（P1 · ')).toBe(true);
    expect(excerpts.map((e) => `${e.key}:${e.paper}`)).toEqual(['C1:P1', 'C2:P1', 'C3:P2', 'C4:P2']);
    // A cite of the other paper's excerpt is dropped; a bare number is read as its excerpt.
    expect(table).toEqual({
      方法: { P1: { text: '稀疏注意力', cites: ['C1'] }, P2: { text: '稠密注意力', cites: ['C3'] } },
      结果: { P1: { text: '91%', cites: ['C2'] }, P2: { text: '未提及', cites: [] } },
    });
  });
  it('an unreadable reply is a table of 未提及', () => {
    const papers = [paper('P1', 'A', 'x'), paper('P2', 'B', 'y')];
    expect(readCompare('no json here', papers, ['方法'], [])).toEqual({ 方法: { P1: { text: '未提及', cites: [] }, P2: { text: '未提及', cites: [] } } });
  });
  it.each([
    [[paper('P1', 'A', 'x')], ['方法'], '至少选择两篇论文才能对比'],
    [[paper('P1', 'A', 'x'), paper('P2', 'B', 'y')], [' '], '请先填写对比维度'],
  ])('refuses %#: %s', async (papers, aspects, message) => {
    await expect(comparePapers({ papers, aspects, local: local() })).rejects.toThrow(message);
    expect(seen).toHaveLength(0);
  });
});
