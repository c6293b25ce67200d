// Comparing several papers with the local model: excerpts of each paper chosen for the aspects,
// one request for a JSON table of one-sentence findings per aspect and paper, each finding citing
// only its own paper's excerpts.
import { chat, outline, readJsonReply, routeChunks, type Chunk } from './companion';

type Json = Record<string, unknown>;

export const COMPARE_SYSTEM = [
  '你是论文对比助手。依据给出的原文片段，为每篇论文、每个对比维度各写一句话结论，并用 [C编号] 标注依据。',
  '编号必须是给出的编号，且只能引用该论文自己的片段（每个片段的括号里注明了它属于哪篇论文）。',
  '只输出 JSON 对象，格式 {"aspects":{"对比维度":{"论文编号":{"text":"一句话结论","cites":["C1"]}}}}：每个对比维度、每篇论文各一项。',
  '片段里没有依据时写"未提及"，cites 留空；用中文回答，数字和专有名词保持原样。',
].join('\n');
export const NOT_MENTIONED = '未提及';
// Tokens of excerpts for all papers together; each paper gets its share.
export const COMPARE_BUDGET = 4800;

export interface ComparePaper {
  /** "P1", "P2", … in the order given. */
  key: string;
  name: string;
  chunks: Chunk[];
}
export interface CompareExcerpt {
  /** "C1", "C2", … across all papers. */
  key: string;
  paper: string;
  chunk: Chunk;
}
export interface Finding {
  text: string;
  /** Cited excerpt keys, only of the same paper. */
  cites: string[];
}
export type CompareTable = Record<string, Record<string, Finding>>;

export const paperKeys = <T>(papers: T[]) => papers.map((p, i) => ({ key: `P${i + 1}`, paper: p }));

/** Each paper's excerpts for the aspects, within its share of the budget, numbered across papers. */
export function compareExcerpts(papers: ComparePaper[], aspects: string[], budget = COMPARE_BUDGET): CompareExcerpt[] {
  const share = Math.floor(budget / Math.max(1, papers.length));
  const question = aspects.join(' ');
  const out: CompareExcerpt[] = [];
  for (const p of papers) {
    const chosen = routeChunks(p.chunks, question, { keywords: [], sections: [] }, outline(p.chunks), share);
    for (const chunk of chosen) out.push({ key: `C${out.length + 1}`, paper: p.key, chunk });
  }
  return out;
}

export function compareUser(papers: ComparePaper[], aspects: string[], excerpts: CompareExcerpt[]): string {
  return [
    ['参与对比的论文：', ...papers.map((p) => `[${p.key}] ${p.name}`)].join('\n'),
    `对比维度：${aspects.join('、')}`,
    '原文片段：',
    excerpts.map((e) => `[${e.key}]（${e.paper} · ${e.chunk.label}）${e.chunk.text}`).join('\n\n'),
  ].join('\n\n');
}

/** The table of a reply: one finding per aspect and paper; a missing or unreadable one is "未提及"
 * without cites, and a cite of another paper's excerpt (or of none) is dropped. */
export function readCompare(reply: string, papers: ComparePaper[], aspects: string[], excerpts: CompareExcerpt[]): CompareTable {
  const owner = new Map(excerpts.map((e) => [e.key, e.paper]));
  const given = readJsonReply(reply, (v) => (v.aspects && typeof v.aspects === 'object' && !Array.isArray(v.aspects) ? (v.aspects as Json) : null)) ?? {};
  const table: CompareTable = {};
  for (const aspect of aspects) {
    const row = (given[aspect] && typeof given[aspect] === 'object' ? given[aspect] : {}) as Json;
    table[aspect] = {};
    for (const p of papers) {
      const cell = (row[p.key] && typeof row[p.key] === 'object' ? row[p.key] : {}) as Json;
      const text = typeof cell.text === 'string' && cell.text.trim() ? cell.text.trim() : NOT_MENTIONED;
      const cites = Array.isArray(cell.cites)
        ? [...new Set(cell.cites.map((c) => String(c).trim().toUpperCase().replace(/^(\d+)$/, 'C$1')))].filter((c) => owner.get(c) === p.key)
        : [];
      table[aspect][p.key] = { text, cites: text === NOT_MENTIONED ? [] : cites };
    }
  }
  return table;
}

/** One comparison request to the local model. */
export async function comparePapers(r: { papers: ComparePaper[]; aspects: string[]; local: Json; signal?: AbortSignal }): Promise<{ table: CompareTable; excerpts: CompareExcerpt[] }> {
  const aspects = [...new Set(r.aspects.map((a) => a.trim()).filter(Boolean))];
  if (r.papers.length < 2) throw new Error('至少选择两篇论文才能对比');
  if (aspects.length === 0) throw new Error('请先填写对比维度');
  const excerpts = compareExcerpts(r.papers, aspects);
  const reply = await chat(r.local, [{ role: 'system', content: COMPARE_SYSTEM }, { role: 'user', content: compareUser(r.papers, aspects, excerpts) }], { json: true, maxTokens: 1800, timeoutMs: 120000 }, r.signal);
  return { table: readCompare(reply, r.papers, aspects, excerpts), excerpts };
}
