// Which views a paper offers, and the reader payload made from a local paper result.
import type { PaperBlock, PaperResult } from './paperJobs';

export type ReaderView = 'html' | 'pdf' | 'text';
export const VIEW_KEY = 'paper-reader-view-mode';
export const VIEW_LABELS: Record<ReaderView, string> = { html: 'HTML', pdf: 'PDF', text: '文本' };

export interface ReaderArticle {
  title: string;
  author: string;
  source: string;
  pdfUrl: string | null;
  htmlUrl: string | null;
  structureUrl: string | null;
  readTime: string;
  contentStatus: string;
  isPaper: boolean;
  arxivId?: string | null;
  content: PaperBlock[];
  /** The remote payload's categories and header facts, when it has them. */
  categories?: string[];
  header?: HeaderField[];
}
/** One fact of the reader's header ("提交时间", "高影响引用", …), with links for "外部来源". */
export interface HeaderField {
  label: string;
  value: string;
  links?: { label: string; url: string }[];
}

export function readTime(blocks: PaperBlock[]): string {
  let words = 0;
  for (const b of blocks) words += (b.text ?? '').split(/\s+/).filter(Boolean).length;
  return `${Math.max(1, Math.round(words / 350))} min`;
}

export function payloadOfPaper(p: PaperResult): ReaderArticle {
  return {
    title: p.meta?.title || p.key,
    author: '',
    source: '本机解析的 PDF',
    pdfUrl: p.pdfUrl || null,
    htmlUrl: p.htmlUrl || null,
    structureUrl: p.structureUrl || null,
    readTime: readTime(p.blocks ?? []),
    contentStatus: 'AVAILABLE',
    isPaper: true,
    content: p.blocks ?? [],
  };
}

/** The preprint archive's PDF address of an arXiv id. */
export const arxivPdfUrl = (arxivId: string) => `https://arxiv.org/pdf/${encodeURIComponent(arxivId.trim())}`;

/** The PDF source: a URL whose path ends in .pdf or holds /pdf/, else the arXiv PDF of a paper with an arXiv id. */
export function pdfSource(a: ReaderArticle): string | null {
  if (a.pdfUrl) {
    try {
      const path = new URL(a.pdfUrl).pathname;
      if (/\.pdf$/i.test(path) || path.includes('/pdf/')) return a.pdfUrl;
    } catch {
      // not an address: look for an arXiv id
    }
  }
  return a.isPaper && a.arxivId ? arxivPdfUrl(a.arxivId) : null;
}

export function availableViews(a: ReaderArticle): ReaderView[] {
  const v: ReaderView[] = [];
  if (a.htmlUrl) v.push('html');
  if (pdfSource(a)) v.push('pdf');
  if (a.content.length > 0) v.push('text');
  return v;
}

/** The remembered view when the paper has it, else the first of html, pdf, text. */
export function firstView(available: ReaderView[], remembered: string | null): ReaderView | null {
  if (remembered && available.includes(remembered as ReaderView)) return remembered as ReaderView;
  return available[0] ?? null;
}
