// The reading companion's rules: the paper cut into numbered chunks (from the reader HTML, else
// from its blocks), the choice of chunks for a question (all of them when they fit, else routed
// by the model's keywords and sections), the model messages, the citations of an answer, the
// viewpoint kept from a turn, and the requests to the local model server.
import type { PaperBlock } from './paperJobs';
import type { Locator } from './payload';
import { openAiBase, providerKind } from '../models/requests';

type Json = Record<string, unknown>;
const str = (v: unknown) => (typeof v === 'string' ? v : '');
const collapse = (t: string) => t.replace(/\s+/g, ' ').trim();
const cut = (t: string, n: number) => [...t].slice(0, n).join('');

export interface Chunk {
  key: string;
  anchorId: string | null;
  label: string;
  section: string;
  sectionKey: string;
  text: string;
  source: 'html' | 'text';
  locator: Locator | null;
  order: number;
}
export interface OutlineEntry {
  key: string;
  sectionKey: string;
  label: string;
  preview: string;
}

const CJK = /[\u3400-\u9fff\uf900-\ufaff]/g;
/** A rough token count: four characters a token, and three quarters more for each CJK character. */
export function estimateTokens(text: string): number {
  const cjk = (text.match(CJK) ?? []).length;
  return Math.ceil(text.length / 4) + Math.ceil((cjk * 3) / 4);
}

const MAX_CHUNK = 1200;
function pieces(text: string, max = MAX_CHUNK): string[] {
  const out: string[] = [];
  let rest = text;
  while (rest.length > max) {
    let at = rest.lastIndexOf(' ', max);
    if (at < max / 2) at = max;
    out.push(rest.slice(0, at).trim());
    rest = rest.slice(at).trim();
  }
  if (rest) out.push(rest);
  return out;
}

/** Chunks of the reader blocks: an "h2" starts a section; paragraphs and quotes become chunks. */
export function chunksFromBlocks(blocks: PaperBlock[]): Chunk[] {
  const out: Chunk[] = [];
  let section = { key: 'front', label: '前言' };
  let n = 0, s = 0, paragraph = 0;
  for (const b of blocks) {
    if (b.type === 'h2') {
      s += 1;
      section = { key: `s${s}`, label: collapse(b.text) };
      paragraph = 0;
      continue;
    }
    if (b.type !== 'p' && b.type !== 'quote' && b.type !== 'paragraph') continue;
    const text = collapse(b.text);
    if (!text) continue;
    paragraph += 1;
    const parts = pieces(text);
    parts.forEach((t, i) => {
      n += 1;
      out.push({
        key: `k${n}`, anchorId: b.id, label: `${cut(section.label, 16)} ¶${paragraph}` + (parts.length > 1 ? `（${i + 1}/${parts.length}）` : ''),
        section: section.label, sectionKey: section.key, text: t, source: 'text',
        locator: { version: 2, blockId: b.id, view: 'text', quote: { exact: cut(t, 200) } } as Locator, order: out.length,
      });
    });
  }
  return out;
}

const SKIP_INSIDE = 'li.ltx_bibitem, .ltx_authors, .ltx_note_outer';
const UNIT = 'p.ltx_p, .ltx_title, figcaption';
const SECTION = 'section.ltx_section, section.ltx_subsection, section.ltx_subsubsection, section.ltx_appendix, .ltx_abstract';
function sectionOf(el: Element): { key: string; label: string } {
  const s = el.closest(SECTION);
  if (!s) return { key: 'front', label: '前言' };
  if (s.classList.contains('ltx_abstract')) return { key: 'abstract', label: '摘要' };
  const title = s.querySelector(':scope > .ltx_title');
  return { key: s.id || 'front', label: collapse(title?.textContent ?? '') || '前言' };
}
function unitText(el: Element): string {
  let out = '';
  const walk = (n: Node) => {
    if (n.nodeType === Node.TEXT_NODE) {
      out += n.textContent ?? '';
      return;
    }
    if (!(n instanceof Element)) return;
    if (n.matches('.ltx_note, annotation, annotation-xml')) return;
    if (n.localName === 'math') {
      const tex = n.getAttribute('alttext') ?? n.querySelector('annotation[encoding="application/x-tex"]')?.textContent ?? '';
      out += ` $${tex}$ `;
      return;
    }
    n.childNodes.forEach(walk);
  };
  walk(el);
  return collapse(out);
}
const tagOf = (el: Element) => collapse(el.querySelector('.ltx_tag')?.textContent ?? '');

/** Chunks of the reader HTML: paragraphs, captions, tables and equations, in document order. */
export function chunksFromHtml(root: ParentNode): Chunk[] {
  type Found = { el: Element; text: string; label: string; section: { key: string; label: string } };
  const found: Found[] = [];
  const perSection = new Map<string, number>();
  for (const el of Array.from(root.querySelectorAll(UNIT))) {
    if (el.closest(SKIP_INSIDE) || /^H[1-6]$/.test(el.tagName)) continue;
    if (el.parentElement?.closest(UNIT)) continue;
    if (el.localName === 'figcaption' && el.closest('figure.ltx_table')) continue;
    const text = unitText(el);
    if (text.length < 12) continue;
    const section = sectionOf(el);
    let label: string;
    if (el.localName === 'figcaption') label = tagOf(el) || '图注';
    else {
      const n = (perSection.get(section.key) ?? 0) + 1;
      perSection.set(section.key, n);
      const number = /^[\dA-Z.]+/.exec(section.label)?.[0];
      label = number ? `§${number.replace(/\.$/, '')} ¶${n}` : `${cut(section.label, 16)} ¶${n}`;
    }
    found.push({ el, text, label, section });
  }
  for (const t of Array.from(root.querySelectorAll('figure.ltx_table'))) {
    const rows = [...new Set(Array.from(t.querySelectorAll('tr')).map((r) => Array.from(r.querySelectorAll('td, th')).map((c) => collapse(c.textContent ?? '')).join(' | ')))].slice(0, 8);
    const caption = unitText(t.querySelector('figcaption') ?? document.createElement('span'));
    const text = cut([caption, ...rows].filter(Boolean).join('\n'), 700);
    if (text) found.push({ el: t, text, label: tagOf(t) || '表格', section: sectionOf(t) });
  }
  for (const e of Array.from(root.querySelectorAll('table.ltx_equation, table.ltx_equationgroup'))) {
    const tex = Array.from(e.querySelectorAll('math')).map((m) => m.getAttribute('alttext') ?? '').filter(Boolean).join(' ; ');
    if (!tex) continue;
    const tag = collapse(e.querySelector('.ltx_tag_equation')?.textContent ?? '');
    found.push({ el: e, text: `$${cut(tex, 400)}$`, label: tag ? `公式 ${tag}` : '公式', section: sectionOf(e) });
  }
  found.sort((a, b) => (a.el === b.el ? 0 : a.el.compareDocumentPosition(b.el) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  const out: Chunk[] = [];
  for (const f of found) {
    const parts = pieces(f.text);
    const anchor = f.el.closest('[id]');
    parts.forEach((t, i) => {
      if (t.length < 12 && parts.length > 1) return;
      out.push({
        key: `k${out.length + 1}`, anchorId: anchor?.id ?? null, label: f.label + (parts.length > 1 ? `（${i + 1}/${parts.length}）` : ''),
        section: f.section.label, sectionKey: f.section.key, text: t, source: 'html',
        locator: anchor ? ({ version: 2, blockId: anchor.id, view: 'html', quote: { exact: cut(t, 200) }, html: { nodeId: anchor.id, kind: 'text', startOffset: 0, endOffset: 0 } } as Locator) : null,
        order: out.length,
      });
    });
  }
  return out;
}

/** One entry per section in document order, at most 80. */
export function outline(chunks: Chunk[]): OutlineEntry[] {
  const out: OutlineEntry[] = [];
  const seen = new Set<string>();
  for (const c of chunks) {
    if (seen.has(c.sectionKey)) continue;
    seen.add(c.sectionKey);
    out.push({ key: `O${out.length + 1}`, sectionKey: c.sectionKey, label: cut(c.section, 120), preview: cut(c.text, 110) });
    if (out.length >= 80) break;
  }
  return out;
}

const STOP = new Set(('a an and are as at be but by for from has have how in is it its of on or that the this to was what when where which who why will with ' +
  '可以 是否 什么 怎么 如何 哪些 这个 那个 一下 请问 帮我 关于 以及 或者 进行 通过 使用').split(' '));
export interface Term {
  text: string;
  cjk: boolean;
}
/** The question's search terms: Latin words, and overlapping pairs of its CJK runs. */
export function queryTerms(question: string): Term[] {
  const q = question.toLowerCase();
  const out: Term[] = [];
  const add = (t: Term) => {
    if (t.text.length >= 2 && !STOP.has(t.text) && !out.some((x) => x.text === t.text)) out.push(t);
  };
  for (const m of q.matchAll(/[\u3400-\u9fff\uf900-\ufaff]+|[\p{L}\p{N}'_-]+/gu)) {
    const run = m[0];
    if (/[\u3400-\u9fff\uf900-\ufaff]/.test(run)) {
      if (STOP.has(run)) continue;
      const chars = [...run];
      if (chars.length === 1) continue;
      for (let i = 0; i + 1 < chars.length; i++) add({ text: chars[i] + chars[i + 1], cjk: true });
    } else add({ text: run, cjk: false });
  }
  return out;
}
const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
function termFound(t: Term, hay: string): boolean {
  if (t.cjk) return hay.includes(t.text);
  return new RegExp(`(^|[^\\p{L}\\p{N}])${escapeRe(t.text)}($|[^\\p{L}\\p{N}])`, 'u').test(hay);
}

export interface Route {
  keywords: string[];
  sections: string[];
}
/** The JSON object between the first "{" and the last "}" of a route reply; empty when none. */
export function parseRoute(reply: string): Route {
  const a = reply.indexOf('{'), b = reply.lastIndexOf('}');
  if (a < 0 || b <= a) return { keywords: [], sections: [] };
  try {
    const v = JSON.parse(reply.slice(a, b + 1)) as Json;
    const list = (x: unknown) => (Array.isArray(x) ? x.filter((y): y is string => typeof y === 'string') : []);
    return {
      keywords: list(v.keywords).slice(0, 12),
      sections: list(v.sections).map((s) => s.replace(/[^\p{L}\p{N}]/gu, '').toUpperCase()).filter(Boolean).slice(0, 8),
    };
  } catch {
    return { keywords: [], sections: [] };
  }
}

export const BUDGETS = { desktop: { direct: 6000, routed: 4000 }, browser: { direct: 12000, routed: 8000 } };
export const fitsDirect = (chunks: Chunk[], direct: number) => chunks.reduce((n, c) => n + estimateTokens(c.text), 0) <= direct;

/** The chunks for a routed question, in document order. */
export function routeChunks(chunks: Chunk[], question: string, route: Route, outlineEntries: OutlineEntry[], budget: number): Chunk[] {
  const terms = queryTerms(question).slice(0, 12);
  const keywords = route.keywords.map((k) => k.toLowerCase()).filter((k) => k.length >= 2);
  const routed = new Set(outlineEntries.filter((o) => route.sections.includes(o.key.toUpperCase())).map((o) => o.sectionKey));
  const scored = chunks.map((c) => {
    const hay = `${c.section} ${c.label} ${c.text}`.toLowerCase();
    let s = 0;
    for (const k of keywords) if (hay.includes(k)) s += 3;
    for (const t of terms) if (termFound(t, hay)) s += 1.5;
    if (routed.has(c.sectionKey)) s += 4;
    if (s > 0 && c.sectionKey === 'abstract') s += 1;
    return { c, s };
  });
  const chosen = new Set<Chunk>();
  let used = 0;
  for (const { c } of [...scored].filter((x) => x.s > 0).sort((a, b) => b.s - a.s || a.c.order - b.c.order)) {
    const t = estimateTokens(c.text);
    if (used + t > budget) continue;
    chosen.add(c);
    used += t;
  }
  const covered = new Set([...chosen].map((c) => c.sectionKey));
  for (const c of chunks) {
    if (chosen.size >= 8) break;
    if (!covered.has(c.sectionKey)) {
      chosen.add(c);
      covered.add(c.sectionKey);
    }
  }
  for (const c of chunks) {
    if (chosen.size >= 8) break;
    chosen.add(c);
  }
  return [...chosen].sort((a, b) => a.order - b.order);
}

// ---- messages --------------------------------------------------------------------------------

export const ANSWER_SYSTEM = [
  '你是论文阅读助手。只依据用户给出的原文片段回答问题，不要编造片段之外的事实。',
  '片段以 [C编号] 开头。回答中每个事实性陈述后面都要用 [C编号] 标注依据，可以连写多个，如 [C3][C7]；编号必须是给出的编号。',
  '用提问所用的语言回答：先直接给结论，再分点展开，必要时用简短的 Markdown（列表、加粗）。',
].join('\n');
export const ROUTE_SYSTEM = [
  '你是检索助手。用户正在读一篇长文档，要根据问题挑出最相关的章节，并给出在原文中检索用的关键词。',
  '只输出 JSON 对象，格式 {"keywords":["关键词"],"sections":["O3","O7"]}：keywords 是 5~10 个原文语言的检索词（文档是英文就给英文），sections 是最相关的章节标签、最多 6 个、按相关度排序。',
].join('\n');
export function answerUser(excerpts: Chunk[], question: string): string {
  const body = excerpts.map((c, i) => `[C${i + 1}]（${c.label}）${c.text}`).join('\n\n');
  return ['原文片段：', body, `问题：${question}`].join('\n\n');
}
export const routeUser = (o: OutlineEntry[], question: string) => [...o.map((e) => `[${e.key}] ${e.label}：${e.preview}`), `问题：${question}`].join('\n');

// ---- citations -------------------------------------------------------------------------------

const CITE = /[[【]\s*C?\d+(?:\s*[,，、]\s*C?\d+)*\s*[\]】]/g;
/** The excerpt numbers an answer cites, in order of first citation, within 1..count. */
export function citedNumbers(answer: string, count: number): number[] {
  const out: number[] = [];
  for (const m of answer.matchAll(CITE)) {
    if (!/C/.test(m[0])) continue;
    for (const d of m[0].matchAll(/\d+/g)) {
      const n = Number(d[0]);
      if (n >= 1 && n <= count && !out.includes(n)) out.push(n);
    }
  }
  return out;
}
/** The answer with each citation replaced by what `each` makes of its numbers (out of range dropped). */
export function replaceCitations(answer: string, count: number, each: (n: number) => string): string {
  return answer.replace(CITE, (m) => {
    if (!/C/.test(m)) return m;
    return [...m.matchAll(/\d+/g)].map((d) => Number(d[0])).filter((n) => n >= 1 && n <= count).map(each).join('');
  });
}

export interface Turn {
  id: string;
  question: string;
  text: string;
  keys: string[];
  labels: string[];
  routed: boolean;
  status: 'answered' | 'uncited';
  createdAt: string;
  selection?: { text: string; locator: Locator | null };
}

/** A turn as a viewpoint's content: the question, then the answer in plain text with its labels. */
export function turnContent(t: Turn): string {
  let a = replaceCitations(t.text, t.labels.length, (n) => `[${t.labels[n - 1]}]`);
  a = a.replace(/\[([^\]]+)\]\(([^)\s]+)\)/g, '$1（$2）').replace(/\*\*|__|`/g, '').replace(/^#{1,6}\s+/gm, '');
  const content = `问：${t.question}\n\n${a.trim()}`;
  return [...content].length > 4000 ? cut(content, 4000) + '…' : content;
}

// ---- stored turns ------------------------------------------------------------------------------

export const turnsKey = (targetType: string, targetId: string) => `reader-companion:${targetType}:${targetId}`;
const PREFIX = 'reader-companion:';
export function loadTurns(s: Storage, key: string): Turn[] {
  try {
    const v = JSON.parse(s.getItem(key) ?? 'null') as { version?: number; turns?: unknown } | null;
    return v?.version === 1 && Array.isArray(v.turns) ? (v.turns as Turn[]).slice(-30) : [];
  } catch {
    return [];
  }
}
/** Keeps the last 30 turns under `key`, and at most 8 papers' turns (the oldest go). */
export function saveTurns(s: Storage, key: string, turns: Turn[], now = Date.now()): void {
  try {
    s.setItem(key, JSON.stringify({ version: 1, at: now, turns: turns.slice(-30) }));
    const all: Array<{ k: string; at: number }> = [];
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (!k?.startsWith(PREFIX)) continue;
      try {
        all.push({ k, at: Number((JSON.parse(s.getItem(k) ?? '{}') as { at?: number }).at ?? 0) });
      } catch {
        all.push({ k, at: 0 });
      }
    }
    all.sort((a, b) => b.at - a.at).slice(8).forEach((x) => s.removeItem(x.k));
  } catch {
    // a full store keeps the turns of this visit only
  }
}

// ---- requests ----------------------------------------------------------------------------------

/** Whether the companion is offered: the local model enabled, detected, with endpoint and model. */
export const companionAvailable = (local: Json) => local.enabled === true && local.detected === true && str(local.endpoint).trim() !== '' && str(local.model).trim() !== '';

export interface ChatOptions {
  json?: boolean;
  maxTokens: number;
  timeoutMs: number;
  /** The translation sends no temperature to Ollama (its own default stands); the companion does. */
  ollamaTemperature?: boolean;
}
export function chatRequest(local: Json, messages: Array<{ role: string; content: string }>, o: ChatOptions): { url: string; body: Json } {
  const endpoint = str(local.endpoint).trim().replace(/\/+$/, '');
  const model = str(local.model).trim();
  if (providerKind(local) === 'ollama') {
    const body: Json = { model, stream: false, messages, options: o.ollamaTemperature === false ? { num_predict: o.maxTokens } : { num_predict: o.maxTokens, temperature: 0.2 } };
    if (o.json) body.format = 'json';
    return { url: `${endpoint}/api/chat`, body };
  }
  const body: Json = { model, stream: false, temperature: 0.2, messages, max_tokens: o.maxTokens };
  if (o.json) body.response_format = { type: 'json_object' };
  return { url: `${openAiBase(endpoint)}/chat/completions`, body };
}
export class ChatError extends Error {
  constructor(message: string, readonly status?: number) {
    super(message);
  }
}
/** One chat request; the reply text, else a ChatError ("HTTP {status}", "本地模型没有返回内容"). */
export async function chat(local: Json, messages: Array<{ role: string; content: string }>, o: ChatOptions, signal?: AbortSignal): Promise<string> {
  const { url, body } = chatRequest(local, messages, o);
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), o.timeoutMs);
  const stop = () => ctl.abort();
  signal?.addEventListener('abort', stop);
  try {
    const res = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json', Accept: 'application/json' }, body: JSON.stringify(body), signal: ctl.signal });
    if (!res.ok) throw new ChatError(`HTTP ${res.status}`, res.status);
    const v = (await res.json()) as Json;
    const text = providerKind(local) === 'ollama' ? str((v.message as Json | undefined)?.content) : str(((v.choices as Json[] | undefined)?.[0]?.message as Json | undefined)?.content);
    if (!text.trim()) throw new ChatError('本地模型没有返回内容');
    return text;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', stop);
  }
}
/** The first form of a JSON reply that `pick` accepts: the whole text, else a fenced json block,
 * else the text between the first "{" and the last "}". */
export function readJsonReply<T>(reply: string, pick: (v: Json) => T | null): T | null {
  const tries = [reply.trim()];
  const fenced = /```json\s*([\s\S]*?)```/i.exec(reply);
  if (fenced) tries.push(fenced[1].trim());
  const a = reply.indexOf('{'), b = reply.lastIndexOf('}');
  if (a >= 0 && b > a) tries.push(reply.slice(a, b + 1));
  for (const t of tries) {
    try {
      const v = JSON.parse(t) as unknown;
      const got = v && typeof v === 'object' && !Array.isArray(v) ? pick(v as Json) : null;
      if (got !== null) return got;
    } catch {
      // the next form
    }
  }
  return null;
}
export const companionError = (e: unknown) =>
  e instanceof ChatError && e.status === 429 ? '提问太频繁，请稍等一分钟再试' : e instanceof Error && e.message ? e.message : '伴读请求失败，请重试';

export type Stage = 'read' | 'route' | 'answer';
export interface Asked {
  turn: Turn;
  excerpts: Chunk[];
}
/** One question, from reading the chunks to the answer with its cited excerpts. */
export async function askCompanion(r: {
  question: string;
  load: () => Promise<Chunk[]>;
  selection?: { blockId: string; text: string; locator: Locator | null } | null;
  local: Json;
  desktop: boolean;
  signal?: AbortSignal;
  onStage?: (s: Stage) => void;
  now?: () => number;
}): Promise<Asked> {
  const question = cut(r.question.trim(), 600);
  r.onStage?.('read');
  const chunks = await r.load();
  if (chunks.length === 0) throw new Error('没有找到可以引用的正文');
  const pinned: Chunk[] = r.selection
    ? [{ key: `s:${r.selection.blockId}:${cut(r.selection.text, 40)}`, anchorId: r.selection.blockId, label: '选中内容', section: '选中内容', sectionKey: 'selection', text: cut(r.selection.text, 2000), source: 'text', locator: r.selection.locator, order: -1 }]
    : [];
  const budget = r.desktop ? BUDGETS.desktop : BUDGETS.browser;
  let chosen = chunks;
  let routed = false;
  if (!fitsDirect([...pinned, ...chunks], budget.direct)) {
    r.onStage?.('route');
    routed = true;
    const o = outline(chunks);
    let route: Route = { keywords: [], sections: [] };
    try {
      route = parseRoute(await chat(r.local, [{ role: 'system', content: ROUTE_SYSTEM }, { role: 'user', content: routeUser(o, question) }], { json: true, maxTokens: 600, timeoutMs: 120000 }, r.signal));
    } catch (e) {
      if (r.signal?.aborted) throw e;
      // a route that fails leaves the choice to the query terms
    }
    chosen = routeChunks(chunks, question, route, o, budget.routed);
  }
  const excerpts = [...pinned, ...chosen];
  r.onStage?.('answer');
  const text = await chat(r.local, [{ role: 'system', content: ANSWER_SYSTEM }, { role: 'user', content: answerUser(excerpts, question) }], { maxTokens: 1600, timeoutMs: 120000 }, r.signal);
  const cited = citedNumbers(text, excerpts.length);
  const at = r.now?.() ?? Date.now();
  return {
    excerpts,
    turn: {
      id: `turn-${at}`, question, text, keys: excerpts.map((c) => c.key), labels: excerpts.map((c) => c.label), routed,
      status: cited.length ? 'answered' : 'uncited', createdAt: new Date(at).toISOString(),
      ...(r.selection ? { selection: { text: r.selection.text, locator: r.selection.locator } } : {}),
    },
  };
}

/** The citations a turn's viewpoint carries: the distinct cited chunks, at most 12. */
export function turnCitations(t: Turn, chunks: Chunk[]): Array<{ key: string; label: string; blockId: string | null; locator: Locator | null; quote: string }> {
  const byKey = new Map(chunks.map((c) => [c.key, c]));
  return citedNumbers(t.text, t.keys.length)
    .map((n) => byKey.get(t.keys[n - 1]))
    .filter((c): c is Chunk => !!c)
    .slice(0, 12)
    .map((c) => ({ key: c.key, label: c.label, blockId: c.anchorId, locator: c.locator, quote: cut(c.text, 300) }));
}
