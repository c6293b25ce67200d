// Text ranges of the reader HTML: a selection read as an anchor and character offsets, and the
// marks that show annotated ranges (split at every boundary so each piece names all its notes).

const ANCHOR = '[id^="pl-"], [id^="ph-"]';
/** The blocks of the text view: a selection there belongs to one block. */
export const TEXT_BLOCK = '[data-block-id]';

function textNodes(root: Node): Text[] {
  const out: Text[] = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n as Text);
  return out;
}
/** The character offset of a point (node, offset) within an element's text. */
function offsetIn(el: Element, node: Node, offset: number): number {
  let pos = 0;
  for (const t of textNodes(el)) {
    if (t === node) return pos + offset;
    if (node.nodeType !== 3 && node.contains(t) && node.childNodes[offset] && node.childNodes[offset].contains(t)) return pos;
    pos += t.data.length;
  }
  return pos;
}

export interface HtmlTextSelection {
  nodeId: string;
  startOffset: number;
  endOffset: number;
  exact: string;
  prefix: string;
  suffix: string;
}
const collapse = (t: string) => t.replace(/\s+/g, ' ').trim();

/** A selection inside `box` as the anchor covering most of it and the offsets in that anchor's text. */
export function readSelection(box: Element, range: Range, anchors: string = ANCHOR): HtmlTextSelection | null {
  if (!box.contains(range.commonAncestorContainer)) return null;
  const counts = new Map<Element, number>();
  for (const t of textNodes(range.commonAncestorContainer.nodeType === 3 ? range.commonAncestorContainer.parentNode! : range.commonAncestorContainer)) {
    if (!range.intersectsNode(t)) continue;
    const a = t === range.startContainer ? range.startOffset : 0;
    const b = t === range.endContainer ? range.endOffset : t.data.length;
    const anchor = t.parentElement?.closest(anchors);
    if (anchor && box.contains(anchor) && b > a) counts.set(anchor, (counts.get(anchor) ?? 0) + (b - a));
  }
  let best: Element | null = null;
  for (const [el, n] of counts) if (!best || n > counts.get(best)!) best = el;
  if (!best) return null;
  const text = best.textContent ?? '';
  const start = best.contains(range.startContainer) ? offsetIn(best, range.startContainer, range.startOffset) : 0;
  const end = best.contains(range.endContainer) ? offsetIn(best, range.endContainer, range.endOffset) : text.length;
  if (end <= start) return null;
  const exact = collapse(text.slice(start, end)).slice(0, 600);
  if (exact.length < 2) return null;
  return { nodeId: best.id, startOffset: start, endOffset: end, exact, prefix: text.slice(Math.max(0, start - 32), start), suffix: text.slice(end, end + 32) };
}

export interface MarkRange {
  nodeId: string;
  startOffset: number;
  endOffset: number;
  id: string;
  /** A viewpoint citing this paper rather than an annotation on it. */
  viewpoint?: boolean;
  /** A quoted text to find in the element, in place of the offsets (a citation keeps no offsets). */
  quote?: string;
  color?: string | null;
  /** The note shown on hover; none for a locked paid note. */
  title?: string;
}

/** Removes the marks made before, leaving the text as it was. */
export function clearMarks(box: Element) {
  for (const m of Array.from(box.querySelectorAll('mark.paper-ann'))) {
    const parent = m.parentNode!;
    while (m.firstChild) parent.insertBefore(m.firstChild, m);
    parent.removeChild(m);
    parent.normalize();
  }
}

/** Wraps annotated ranges in marks; overlapping ranges are split so each piece lists all its annotations. */
export function applyMarks(box: Element, ranges: MarkRange[], colorOf: (color: string | null | undefined) => { bg: string; line: string } | null = () => null) {
  clearMarks(box);
  const byNode = new Map<string, MarkRange[]>();
  for (const r of ranges) byNode.set(r.nodeId, [...(byNode.get(r.nodeId) ?? []), r]);
  for (const [nodeId, given] of byNode) {
    const el = Array.from(box.querySelectorAll('[id]')).find((e) => e.id === nodeId);
    if (!el) continue;
    const text = el.textContent ?? '';
    const list = given.flatMap((r) => {
      if (r.quote === undefined) return [r];
      const at = quoteRange(text, r.quote);
      return at ? [{ ...r, ...at }] : [];
    });
    const cuts = [...new Set(list.flatMap((r) => [r.startOffset, r.endOffset]))].sort((a, b) => a - b);
    let pos = 0;
    for (const t of textNodes(el)) {
      const len = t.data.length;
      const inside = cuts.filter((c) => c > pos && c < pos + len).map((c) => c - pos);
      // Split this text node at every boundary inside it, from the end so offsets stay valid.
      const pieces: Text[] = [];
      let rest = t;
      for (const c of inside.reverse()) pieces.unshift(rest.splitText(c));
      pieces.unshift(rest);
      let at = pos;
      for (const piece of pieces) {
        const a = at, b = at + piece.data.length;
        at = b;
        const covering = list.filter((r) => r.startOffset <= a && r.endOffset >= b && b > a);
        if (covering.length === 0) continue;
        const mark = document.createElement('mark');
        const notes = covering.filter((r) => !r.viewpoint);
        mark.className = notes.length === 0 ? 'paper-ann paper-cite' : 'paper-ann';
        mark.dataset.annotationIds = notes.map((r) => r.id).join(' ');
        mark.dataset.viewpointIds = covering.filter((r) => r.viewpoint).map((r) => r.id).join(' ');
        const title = notes.length === 0 ? '被观点引用，点击查看' : notes.find((r) => r.title)?.title;
        if (title) mark.title = title;
        const c = colorOf((notes[0] ?? covering[0]).color);
        if (c) {
          mark.style.setProperty('--paper-ann-bg', c.bg);
          mark.style.setProperty('--paper-ann-line', c.line);
        }
        piece.parentNode!.insertBefore(mark, piece);
        mark.appendChild(piece);
      }
      pos += len;
    }
  }
}

/**
 * Where a quoted text sits in an element's text, blanks matched loosely (a citation keeps the
 * quote with its whitespace collapsed); null when the quote is not there.
 */
export function quoteRange(text: string, quote: string): { startOffset: number; endOffset: number } | null {
  const words = quote.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return null;
  const esc = (w: string) => w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const m = new RegExp(words.map(esc).join('\\s+')).exec(text);
  return m ? { startOffset: m.index, endOffset: m.index + m[0].length } : null;
}
