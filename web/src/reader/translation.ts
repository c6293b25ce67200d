// The bilingual view's rules: which paragraphs of the reader HTML are translated, their source
// text with placeholders for what cannot be translated, the batches sent to the local model,
// how a reply is read and a translation accepted, and the per-paper cache in browser storage.
import { chat, readJsonReply, type ChatOptions } from './companion';

type Json = Record<string, unknown>;

export const TRANSLATION_SYSTEM = [
  '你是学术论文的翻译。把用户给出的每一段英文翻译成简体中文：术语准确，保持学术语气，引用、数字、专有名词缩写保持原样。',
  '⟦n⟧ 是公式、图片等不能翻译的片段的占位符：译文中必须原样保留，每个恰好出现一次，放在对应的位置。',
  '只输出 JSON 对象，格式 {"translations":["第 1 段译文","第 2 段译文"]}，顺序和段数与输入一致，不要解释。',
].join('\n');
export const UNPARSABLE = '本地模型没有返回可解析的译文';

export interface Unit {
  id: string;
  kind: 'heading' | 'caption' | 'paragraph';
  depth: number;
  source: string;
  /** The untranslatable elements in placeholder order. */
  pieces: Element[];
  el: Element;
}

const UNIT = 'p.ltx_p, .ltx_title, figcaption';
const SKIP_INSIDE = 'li.ltx_bibitem, .ltx_authors, .ltx_note_outer';
const KEEP = 'math, svg, img, br, .ltx_note_mark, sup.ltx_note_mark';

/** The paragraphs of the reader HTML to translate, each with its placeholder text. */
export function translationUnits(root: ParentNode): Unit[] {
  const out: Unit[] = [];
  for (const el of Array.from(root.querySelectorAll(UNIT))) {
    if (el.closest(SKIP_INSIDE) || el.parentElement?.closest(UNIT)) continue;
    const pieces: Element[] = [];
    let text = '';
    const walk = (n: Node) => {
      if (n.nodeType === Node.TEXT_NODE) text += n.textContent ?? '';
      else if (n instanceof Element) {
        if (n.matches(KEEP)) {
          pieces.push(n);
          text += `⟦${pieces.length}⟧`;
        } else n.childNodes.forEach(walk);
      }
    };
    el.childNodes.forEach(walk);
    const source = text.replace(/\s+/g, ' ').trim();
    if (!/\p{L}/u.test(source.replace(/⟦\d+⟧/g, ''))) continue;
    let depth = 0;
    for (let p = el.parentElement; p && p !== root; p = p.parentElement) if (p.matches('ul, ol, blockquote')) depth += 1;
    const id = `t${out.length + 1}`;
    el.setAttribute('data-paper-tid', id);
    out.push({ id, kind: /^H[1-6]$/.test(el.tagName) || el.classList.contains('ltx_title') ? 'heading' : el.localName === 'figcaption' ? 'caption' : 'paragraph', depth: Math.min(3, depth), source, pieces, el });
  }
  return out;
}

// ---- the side-by-side pane of wide readers ---------------------------------------------------

/** Readers at least this wide show the translations in a pane beside the source text. */
export const PANE_MIN_WIDTH = 1040;
const FLOAT = 'figure.ltx_figure, figure.ltx_table, table.ltx_equation, table.ltx_equationgroup';
export type PaneItem = { kind: 'unit'; unit: Unit } | { kind: 'float'; el: Element; label: string };
/** What the pane lists in document order: each unit's translation, and a button for each figure,
 * table and equation (outermost only) labelled with its tag, else "图表 / 公式". */
export function paneItems(root: ParentNode, units: Unit[]): PaneItem[] {
  const floats = Array.from(root.querySelectorAll(FLOAT)).filter((el) => !el.parentElement?.closest(FLOAT));
  const items: PaneItem[] = [
    ...units.map((unit) => ({ kind: 'unit' as const, unit })),
    ...floats.map((el) => ({ kind: 'float' as const, el, label: (el.querySelector('.ltx_tag')?.textContent ?? '').replace(/[:：.\s]+$/, '').trim() || '图表 / 公式' })),
  ];
  const at = (i: PaneItem) => (i.kind === 'unit' ? i.unit.el : i.el);
  // A float's caption is one of the units: the float goes before its caption.
  return items.sort((a, b) => {
    const x = at(a), y = at(b);
    if (x === y) return 0;
    if (x.contains(y)) return -1;
    if (y.contains(x)) return 1;
    return x.compareDocumentPosition(y) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1;
  });
}
/** The first of the elements whose bottom is below the top of the box (tops and bottoms relative to the window). */
export function firstAtTop(tops: Array<{ top: number; bottom: number }>, boxTop: number): number {
  const i = tops.findIndex((r) => r.bottom > boxTop + 1);
  return i;
}

/** The next batch: fewer than 8 units within 2400 characters, the first always taken. */
export function nextBatch(queue: Unit[]): Unit[] {
  const out: Unit[] = [];
  let chars = 0;
  for (const u of queue) {
    if (out.length >= 8) break;
    if (out.length > 0 && chars + u.source.length > 2400) break;
    out.push(u);
    chars += u.source.length;
  }
  return out;
}

/** The translations of a reply: the whole text, else a fenced json block, else the outermost braces. */
export function readTranslations(reply: string, count: number): string[] {
  const list = readJsonReply(reply, (v) => {
    const t = v.translations;
    return Array.isArray(t) && t.length === count && t.every((x) => typeof x === 'string') ? (t as string[]) : null;
  });
  if (!list) throw new Error(UNPARSABLE);
  return list;
}

/** A translation is kept only when it holds each placeholder of its unit once and no other. */
export function accepted(translation: string, placeholders: number): boolean {
  const found = [...translation.matchAll(/⟦(\d+)⟧/g)].map((m) => Number(m[1]));
  if (found.length !== placeholders) return false;
  const seen = new Set(found);
  if (seen.size !== placeholders) return false;
  for (let i = 1; i <= placeholders; i++) if (!seen.has(i)) return false;
  return true;
}

/** The translated text as nodes: the placeholders become copies of the source elements. */
export function translatedNodes(doc: Document, translation: string, pieces: Element[]): Node[] {
  const out: Node[] = [];
  let last = 0;
  for (const m of translation.matchAll(/⟦(\d+)⟧/g)) {
    if (m.index! > last) out.push(doc.createTextNode(translation.slice(last, m.index)));
    const copy = pieces[Number(m[1]) - 1]?.cloneNode(true) as Element | undefined;
    if (copy) {
      for (const el of [copy, ...Array.from(copy.querySelectorAll('*'))]) {
        el.removeAttribute('id');
        el.removeAttribute('tabindex');
        if (el.localName === 'a') el.removeAttribute('name');
      }
      out.push(copy);
    }
    last = m.index! + m[0].length;
  }
  if (last < translation.length) out.push(doc.createTextNode(translation.slice(last)));
  return out;
}

export async function translateBatch(local: Json, batch: Unit[], signal?: AbortSignal): Promise<string[]> {
  const o: ChatOptions = { json: true, maxTokens: 4096, timeoutMs: 60000, ollamaTemperature: false };
  const reply = await chat(local, [{ role: 'system', content: TRANSLATION_SYSTEM }, { role: 'user', content: JSON.stringify({ paragraphs: batch.map((u) => u.source) }) }], o, signal);
  return readTranslations(reply, batch.length);
}

// ---- the cache --------------------------------------------------------------------------------

/** FNV-1a (32 bits) of a text, in base 36. */
export function fnv1a(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(36);
}
export const cacheKey = (paperId: string) => `paper-translation:${paperId}`;
const PREFIX = 'paper-translation:';
interface Cache {
  version: 1;
  target: 'zh-CN';
  units: Record<string, { s: string; t: string; at: number }>;
}
export function readCache(s: Storage, paperId: string): Cache {
  try {
    const v = JSON.parse(s.getItem(cacheKey(paperId)) ?? 'null') as Cache | null;
    if (v?.version === 1 && v.units && typeof v.units === 'object') return v;
  } catch {
    // an unreadable cache is an empty one
  }
  return { version: 1, target: 'zh-CN', units: {} };
}
/** The cached translation of a unit whose source text did not change since. */
export function cachedFor(c: Cache, u: Pick<Unit, 'id' | 'source'>): string | null {
  const e = c.units[u.id];
  return e && e.s === fnv1a(u.source) ? e.t : null;
}
/** Other papers' caches beyond the 11 most recent are removed. */
export function pruneOthers(s: Storage, paperId: string, keep = 11): void {
  const others: Array<{ k: string; at: number }> = [];
  for (let i = 0; i < s.length; i++) {
    const k = s.key(i);
    if (!k?.startsWith(PREFIX) || k === cacheKey(paperId)) continue;
    let at = 0;
    try {
      const v = JSON.parse(s.getItem(k) ?? '{}') as Cache;
      at = Math.max(0, ...Object.values(v.units ?? {}).map((u) => u.at || 0));
    } catch {
      // unreadable: oldest
    }
    others.push({ k, at });
  }
  others.sort((a, b) => b.at - a.at).slice(keep).forEach((x) => s.removeItem(x.k));
}
/** Stores accepted translations (a paper keeps at most 3000); a failed write drops every other paper's cache and retries. */
export function storeTranslations(s: Storage, paperId: string, done: Array<{ unit: Pick<Unit, 'id' | 'source'>; text: string }>, now = Date.now()): void {
  const c = readCache(s, paperId);
  for (const d of done) {
    if (!(d.unit.id in c.units) && Object.keys(c.units).length >= 3000) continue;
    c.units[d.unit.id] = { s: fnv1a(d.unit.source), t: d.text, at: now };
  }
  const text = JSON.stringify(c);
  try {
    s.setItem(cacheKey(paperId), text);
  } catch {
    for (let i = s.length - 1; i >= 0; i--) {
      const k = s.key(i);
      if (k?.startsWith(PREFIX) && k !== cacheKey(paperId)) s.removeItem(k);
    }
    try {
      s.setItem(cacheKey(paperId), text);
    } catch {
      // kept for this visit only
    }
  }
}
