// How the text view shows the blocks that are not running text: footnotes with their label,
// captions split into label and title, and reference entries with their details and links.
// Remote payloads may carry the parts as fields; local papers carry only the text, so the
// parts are read from it.
import type { PaperBlock } from './paperJobs';
import { webUrl } from './payload';

export type BlockDisplay =
  | { kind: 'footnote'; label: string; text: string }
  | { kind: 'caption'; label: string; title: string }
  | { kind: 'reference'; title: string; details: string; links: { label: 'DOI' | '链接' | 'arXiv'; url: string }[] }
  | { kind: 'plain' };

const field = (b: PaperBlock, ...keys: string[]): string => {
  for (const k of keys) {
    const v = b[k];
    if (typeof v === 'string' && v.trim()) return v.trim();
    if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  }
  return '';
};

const FOOTNOTE_LABEL = /^\s*(\[?\d{1,3}\]?|[*†‡§¶]+|[a-z])[.)]?\s+/;
const CAPTION_LABEL = /^\s*((?:Figure|Fig\.|Table|Tab\.|Algorithm|Listing|图|表)\s*(?:[A-Z]\.?)?\d+(?:\.\d+)*[a-z]?)\s*[:.：]?\s*/i;
const DOI = /\b(10\.\d{4,9}\/[^\s"<>]+)/i;
const ARXIV = /\barXiv:\s*(\d{4}\.\d{4,5}(?:v\d+)?|[a-z-]+(?:\.[A-Z]{2})?\/\d{7}(?:v\d+)?)/i;
const URL_IN_TEXT = /\bhttps?:\/\/[^\s<>"]+/i;
const trimUrlEnd = (u: string) => u.replace(/[.,;:)\]]+$/, '');

/** A reference entry: by its type, by its section kind, or as a paragraph of a references section. */
export const isReferenceBlock = (b: PaperBlock, inReferences = false) =>
  b.type === 'reference' || b.type === 'bibitem' || b.type === 'bibliography' || b.sectionKind === 'references' || (inReferences && (b.type === 'p' || b.type === 'paragraph'));

/** The display of one block, or plain when it is running text (or a heading). */
export function blockDisplay(b: PaperBlock, inReferences = false): BlockDisplay {
  if (b.type === 'footnote') {
    const given = field(b, 'label', 'mark');
    const m = given ? null : FOOTNOTE_LABEL.exec(b.text);
    return { kind: 'footnote', label: given || (m ? m[1].replace(/[[\]]/g, '') : ''), text: m ? b.text.slice(m[0].length) : b.text };
  }
  if (b.type === 'caption' || b.type === 'figcaption') {
    const label = field(b, 'label');
    const title = field(b, 'title', 'caption');
    if (label || title) return { kind: 'caption', label, title: title || b.text };
    const m = CAPTION_LABEL.exec(b.text);
    return m ? { kind: 'caption', label: m[1], title: b.text.slice(m[0].length) } : { kind: 'caption', label: '', title: b.text };
  }
  if (isReferenceBlock(b, inReferences) && !/^h[1-6]$/.test(b.type)) {
    const details = [
      field(b, 'volume') && `vol. ${field(b, 'volume')}`,
      field(b, 'issue', 'number') && `no. ${field(b, 'issue', 'number')}`,
      field(b, 'pages') && `pp. ${field(b, 'pages')}`,
    ].filter(Boolean).join(' · ');
    const links: { label: 'DOI' | '链接' | 'arXiv'; url: string }[] = [];
    const doi = field(b, 'doi') || DOI.exec(b.text)?.[1] || '';
    if (doi) links.push({ label: 'DOI', url: /^https?:\/\//i.test(doi) ? doi : `https://doi.org/${trimUrlEnd(doi)}` });
    const url = webUrl(field(b, 'url')) ?? (URL_IN_TEXT.exec(b.text)?.[0] ? trimUrlEnd(URL_IN_TEXT.exec(b.text)![0]) : null);
    if (url && !/doi\.org\/|arxiv\.org\//i.test(url)) links.push({ label: '链接', url });
    const arxiv = field(b, 'arxivId', 'arxiv') || ARXIV.exec(b.text)?.[1] || /arxiv\.org\/(?:abs|pdf)\/([^\s?#]+)/i.exec(b.text)?.[1] || '';
    if (arxiv) links.push({ label: 'arXiv', url: `https://arxiv.org/abs/${encodeURI(arxiv.replace(/\.pdf$/i, ''))}` });
    return { kind: 'reference', title: field(b, 'title') || b.text, details, links: links.filter((l) => webUrl(l.url)) };
  }
  return { kind: 'plain' };
}
