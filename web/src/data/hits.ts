// Citation hits the interface makes from a library record, in the core's full hit form.
import type { Article, Book, Citation, Paper } from './records';

const now = () => new Date().toISOString();

// A citation of the record itself: fully relevant, as the core scores a block it cites.
function hit(fields: Pick<Citation, 'id' | 'kind' | 'title' | 'snippet' | 'citation' | 'sourceType' | 'sourceId' | 'targetId'>): Citation {
  return { ...fields, blockId: null, workspaceId: null, relativePath: null, fileKind: null, score: 1, updatedAt: now() };
}

export function paperHit(p: Paper): Citation {
  return hit({
    id: p.id, kind: 'PAPER', title: p.title || 'Local Paper',
    snippet: p.abstractText || [p.title, p.authors.join(' / '), p.sourceUrl].join('\n'),
    citation: `Paper · ${p.sourceUrl || p.id}`, sourceType: 'LOCAL_PAPER', sourceId: p.id, targetId: p.id,
  });
}

export function bookText(b: Book): string {
  return [b.title, b.authorString && `作者：${b.authorString}`, b.isbn && `ISBN：${b.isbn}`, `来源：${b.sourceUrl}`].filter(Boolean).join('\n');
}
export function bookHit(b: Book): Citation {
  return hit({
    id: b.id, kind: 'BOOK', title: b.title || 'Local Book', snippet: bookText(b), citation: `Book · ${b.sourceUrl || b.id}`,
    sourceType: 'LOCAL_BOOK', sourceId: b.id, targetId: b.id,
  });
}

export function articleHit(a: Article): Citation {
  return hit({
    id: a.id, kind: 'ARTICLE', title: a.title || 'Captured Article', snippet: a.summary || a.title,
    citation: `Article · ${a.sourceUrl || a.id}`, sourceType: 'LOCAL_ARTICLE', sourceId: a.id, targetId: a.id,
  });
}
