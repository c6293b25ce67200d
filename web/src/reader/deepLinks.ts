// Links into the text of a paper from outside it: the `locate` query of a shared address, and
// the persons a remote payload names in its blocks.

export type Locate = { kind: 'html'; id: string } | { kind: 'block'; id: string };

/** "html:{id}" or "block:{id}" with the id URI-encoded; anything else is not a location. */
export function parseLocate(value: string | null | undefined): Locate | null {
  const m = /^(html|block):(.+)$/.exec(value ?? '');
  if (!m) return null;
  let id: string;
  try {
    id = decodeURIComponent(m[2]);
  } catch {
    return null;
  }
  return id ? { kind: m[1] as 'html' | 'block', id } : null;
}

/** The query keys a shared address uses only once: removed after they are handled. */
export const ONCE_KEYS = ['locate', 'viewpoint', 'cite'];

export interface KnownPerson {
  id: string;
  name: string;
  aliases?: string[];
  [extra: string]: unknown;
}
export type TextPiece = string | { text: string; person: KnownPerson };

// Words that are names of someone somewhere but mostly just words in a paper.
const STOP_WORDS = new Set(['the', 'and', 'for', 'with', 'from', 'this', 'that', 'we', 'our', 'an', 'in', 'on', 'of', 'to', 'al', 'et', 'figure', 'table', 'section']);
const CJK = /[\u3040-\u30ff\u3400-\u9fff\uf900-\ufaff\uac00-\ud7af]/;
const WORD = /[\p{L}\p{N}_]/u;

/**
 * Splits a block's text into plain pieces and mentions of known persons: names and aliases of at
 * least 2 characters that are not stop words, longest first, never overlapping; Latin names only
 * on word boundaries, CJK names anywhere.
 */
export function linkPersons(text: string, persons: KnownPerson[] | null | undefined): TextPiece[] {
  if (!persons || persons.length === 0 || !text) return [text];
  const names: { name: string; person: KnownPerson }[] = [];
  for (const p of persons) {
    for (const n of [p.name, ...(p.aliases ?? [])]) {
      const name = (n ?? '').trim();
      if (name.length >= 2 && !STOP_WORDS.has(name.toLowerCase())) names.push({ name, person: p });
    }
  }
  names.sort((a, b) => b.name.length - a.name.length);
  const taken: { start: number; end: number; person: KnownPerson }[] = [];
  for (const { name, person } of names) {
    const cjk = CJK.test(name);
    for (let at = text.indexOf(name); at >= 0; at = text.indexOf(name, at + 1)) {
      const end = at + name.length;
      if (!cjk && ((at > 0 && WORD.test(text[at - 1])) || (end < text.length && WORD.test(text[end])))) continue;
      if (taken.some((t) => at < t.end && end > t.start)) continue;
      taken.push({ start: at, end, person });
    }
  }
  taken.sort((a, b) => a.start - b.start);
  const out: TextPiece[] = [];
  let pos = 0;
  for (const t of taken) {
    if (t.start > pos) out.push(text.slice(pos, t.start));
    out.push({ text: text.slice(t.start, t.end), person: t.person });
    pos = t.end;
  }
  if (pos < text.length) out.push(text.slice(pos));
  return out;
}
