// Rules of the paper reader's navigation that need no page: heading matching between views,
// share links, PDF rectangles and areas, the PDF outline, and the text view's section summary.
import type { PaperBlock } from './paperJobs';

// ---- headings ------------------------------------------------------------------------------

/** A title without a leading "appendix", a "3.2 " / "A.1 " prefix and anything but letters and digits, lower-cased. */
export function normalizeHeading(title: string): string {
  return title
    .trim()
    .replace(/^appendix\s*/i, '')
    .replace(/^(?:[A-Za-z]\.?\d+(?:\.\d+)*|\d+(?:\.\d+)*|[A-Za-z](?:\.\d+)+)\.?\s+/, '')
    .replace(/[^\p{L}\p{N}]/gu, '')
    .toLowerCase();
}
/** Equal normalised titles, else one holding the other when the entry's text has at least 6 characters. */
export function headingMatches(entry: string, heading: string): boolean {
  const a = normalizeHeading(entry), b = normalizeHeading(heading);
  if (!a || !b) return false;
  if (a === b) return true;
  return a.length >= 6 && (a.includes(b) || b.includes(a));
}

// ---- share links ---------------------------------------------------------------------------

/** The address with the share parameters added unless already present. */
export function shareLink(address: string, targetType: string): string {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return address;
  }
  const add = (k: string, v: string) => {
    if (!url.searchParams.has(k)) url.searchParams.set(k, v);
  };
  add('utm_source', 'Zeltoria');
  add('utm_medium', 'share');
  add('utm_campaign', targetType.toLowerCase());
  return url.toString();
}

// ---- PDF rectangles ------------------------------------------------------------------------

export interface PageRect {
  left: number;
  top: number;
  width: number;
  height: number;
}
const r4 = (v: number) => Math.round(v * 10000) / 10000;
const unit = (v: number) => Math.min(1, Math.max(0, v));
/** A rectangle in page pixels as fractions of the page, clamped and rounded to 4 decimals. */
export function pageFraction(r: PageRect, pageWidth: number, pageHeight: number): PageRect {
  const left = unit(r.left / pageWidth), top = unit(r.top / pageHeight);
  return {
    left: r4(left),
    top: r4(top),
    width: r4(Math.min(1 - left, Math.max(0, r.width / pageWidth))),
    height: r4(Math.min(1 - top, Math.max(0, r.height / pageHeight))),
  };
}
/** The union of rectangles. */
export function boundingRect(rects: PageRect[]): PageRect {
  const l = Math.min(...rects.map((r) => r.left)), t = Math.min(...rects.map((r) => r.top));
  const rr = Math.max(...rects.map((r) => r.left + r.width)), b = Math.max(...rects.map((r) => r.top + r.height));
  return { left: l, top: t, width: rr - l, height: b - t };
}
/**
 * The rectangles of a text selection on one page as lines: rectangles under half a pixel are
 * dropped, and those overlapping vertically by more than 45 % of the smaller height merge.
 */
export function selectionLines(rects: PageRect[]): PageRect[] {
  const kept = rects.filter((r) => r.width >= 0.5 && r.height >= 0.5).sort((a, b) => a.top - b.top || a.left - b.left);
  const lines: PageRect[] = [];
  for (const r of kept) {
    const last = lines[lines.length - 1];
    if (last) {
      const overlap = Math.min(last.top + last.height, r.top + r.height) - Math.max(last.top, r.top);
      if (overlap > 0.45 * Math.min(last.height, r.height)) {
        lines[lines.length - 1] = boundingRect([last, r]);
        continue;
      }
    }
    lines.push(r);
  }
  return lines;
}

export interface TextSpan extends PageRect {
  text: string;
}
/**
 * The text of an area: spans covering it by at least half their own area, in lines (tops
 * rounded to 6 px) and left to right, at most 300 characters; else "第 {page} 页区域".
 */
export function areaText(area: PageRect, spans: TextSpan[], page: number): string {
  const inside = spans.filter((s) => {
    const w = Math.min(area.left + area.width, s.left + s.width) - Math.max(area.left, s.left);
    const h = Math.min(area.top + area.height, s.top + s.height) - Math.max(area.top, s.top);
    return w > 0 && h > 0 && w * h >= 0.5 * s.width * s.height && s.text.trim() !== '';
  });
  inside.sort((a, b) => Math.round(a.top / 6) - Math.round(b.top / 6) || a.left - b.left);
  const lines: string[] = [];
  let line = NaN;
  for (const s of inside) {
    const key = Math.round(s.top / 6);
    if (key !== line) lines.push(s.text.trim());
    else lines[lines.length - 1] += ' ' + s.text.trim();
    line = key;
  }
  const text = lines.join('\n').replace(/[ \t]+/g, ' ').trim().slice(0, 300);
  return text || `第 ${page} 页区域`;
}
export const pdfAreaPinId = (page: number, r: PageRect) => `pdf-area:${page}:${r.left},${r.top},${r.width},${r.height}`;

// ---- PDF outline ---------------------------------------------------------------------------

export interface OutlineNode {
  title: string;
  dest?: unknown;
  items?: OutlineNode[];
}
export interface OutlineEntry {
  title: string;
  depth: number;
  page: number | null;
}
/** Up to 80 entries per level and 400 in all, three levels deep, each with its page (null when unresolved). */
export async function flattenOutline(nodes: OutlineNode[] | null | undefined, pageOf: (dest: unknown) => Promise<number | null>): Promise<OutlineEntry[]> {
  const out: OutlineEntry[] = [];
  const walk = async (list: OutlineNode[] | undefined, depth: number) => {
    if (!list || depth > 2) return;
    for (const n of list.slice(0, 80)) {
      if (out.length >= 400) return;
      let page: number | null = null;
      try {
        page = n.dest == null ? null : await pageOf(n.dest);
      } catch {
        page = null;
      }
      out.push({ title: (n.title ?? '').trim() || '（无标题）', depth, page });
      await walk(n.items, depth + 1);
    }
  };
  await walk(nodes ?? [], 0);
  return out;
}

// ---- the text view's sections --------------------------------------------------------------

export const headingLevel = (b: PaperBlock): number | null => {
  const m = /^h([1-6])$/.exec(b.type);
  return m ? Number(m[1]) : null;
};
// A heading names its section once its number is gone: "3.2 ", "IV. ", "2) ".
const SECTION_NUMBER = /^(?:\d+(?:\.\d+)*|[IVX]+)[.)]?\s+/i;
const REFERENCES = /^(?:references?|bibliography|works cited|参考文献)$/i;
const APPENDIX = /^(?:(?:appendix|appendices)(?:\s*[A-Z0-9](?:\.\d+)*)?|supplement(?:ary)?(?:\s+materials?)?|附录.*)$/i;
export type SectionKind = 'body' | 'references' | 'appendix';
/** References and appendices by name (case-insensitive, after the section number, a trailing
 * colon or period ignored); past the references, a letter label ("A Proofs") opens an appendix too. */
export function sectionKind(title: string, afterReferences = false): SectionKind {
  const t = title.trim();
  const bare = t.replace(SECTION_NUMBER, '').replace(/[:：.]$/, '').trim();
  if (REFERENCES.test(bare)) return 'references';
  if (APPENDIX.test(bare) || /^appendix\b/i.test(bare) || (afterReferences && /^[A-Z](\.\d+)*\.?\s/.test(t))) return 'appendix';
  return 'body';
}
export interface TextSection {
  block: PaperBlock;
  level: number;
  kind: SectionKind;
}
/** The level-2 headings of the text view, with the kind of the section each opens. */
export function textSections(blocks: PaperBlock[]): TextSection[] {
  const kinds = blockKinds(blocks);
  return blocks.flatMap((b, i) => (headingLevel(b) === 2 ? [{ block: b, level: 2, kind: kinds[i] }] : []));
}
/** Which section each block falls in: the kind of the last level-2 heading before it. */
export function blockKinds(blocks: PaperBlock[]): SectionKind[] {
  let kind: SectionKind = 'body';
  let seenReferences = false;
  return blocks.map((b) => {
    if (headingLevel(b) === 2) {
      kind = sectionKind(b.text, seenReferences);
      if (kind === 'references') seenReferences = true;
    }
    return kind;
  });
}
export interface TextSummary {
  main: number;
  sub: number;
  paragraphs: number;
  references: number;
  appendix: number;
  figureCaptions: number;
  tableCaptions: number;
  footnotes: number;
}
export function textSummary(blocks: PaperBlock[]): TextSummary {
  const kinds = blockKinds(blocks);
  const s: TextSummary = { main: 0, sub: 0, paragraphs: 0, references: 0, appendix: 0, figureCaptions: 0, tableCaptions: 0, footnotes: 0 };
  blocks.forEach((b, i) => {
    const level = headingLevel(b);
    if (level === 2) {
      s.main++;
      if (kinds[i] === 'appendix') s.appendix++;
      return;
    }
    if (level !== null) {
      s.sub++;
      return;
    }
    const text = b.text.trim();
    if (b.type === 'footnote') s.footnotes++;
    else if (/^(figure|fig\.)\s*\d+/i.test(text) || b.type === 'figure' || b.type === 'caption' && /^fig/i.test(text)) s.figureCaptions++;
    else if (/^table\s*\d+/i.test(text) || b.type === 'table') s.tableCaptions++;
    else if (kinds[i] === 'references') s.references++;
    else s.paragraphs++;
  });
  return s;
}
/** The last heading whose top is at most 120 px below the viewport's top (tops relative to it). */
export function currentHeadingIndex(tops: number[]): number {
  let current = -1;
  tops.forEach((t, i) => {
    if (t <= 120) current = i;
  });
  return current;
}

// ---- the payload ---------------------------------------------------------------------------

/** The target type of annotations made in the reader: the payload's, else by the id's prefix. */
export function readerTargetType(id: string, given?: string | null): 'PAPER' | 'ARTICLE' {
  if (given === 'PAPER' || given === 'ARTICLE') return given;
  return id.startsWith('art_') || id.startsWith('art-') ? 'ARTICLE' : 'PAPER';
}
