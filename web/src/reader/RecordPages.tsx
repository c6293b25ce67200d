// Pages of local library records: an imported paper, an imported book, a captured article.
import { useNavigate } from 'react-router-dom';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { toast, errorText } from '../frame/toast';
import type { Article, Book, Paper } from '../data/records';

const now = () => new Date().toISOString();
export function paperHit(p: Paper) {
  return {
    id: p.id, kind: 'PAPER', title: p.title || 'Local Paper',
    snippet: p.abstract || [p.title, p.authors.join(' / '), p.sourceUrl].join('\n'),
    citation: `Paper · ${p.sourceUrl || p.id}`, sourceType: 'LOCAL_PAPER', sourceId: p.id, targetId: p.id, blockId: null, updatedAt: now(),
  };
}
export function bookText(b: Book) {
  return [b.title, b.authorString && `作者：${b.authorString}`, b.isbn && `ISBN：${b.isbn}`, `来源：${b.sourceUrl}`].filter(Boolean).join('\n');
}
export function bookHit(b: Book) {
  return {
    id: b.id, kind: 'BOOK', title: b.title || 'Local Book', snippet: bookText(b), citation: `Book · ${b.sourceUrl || b.id}`,
    sourceType: 'LOCAL_BOOK', sourceId: b.id, targetId: b.id, blockId: null, updatedAt: now(),
  };
}
/** An APA-style reference of a book: books carry no year, so "(n.d.)". */
export function apaReference(b: Book): string {
  const names = (b.authorString ?? '').split(/[&,;]/).map((s) => s.trim()).filter(Boolean);
  const authors = names.length <= 1 ? names.join('') : `${names.slice(0, -1).join(', ')}, & ${names[names.length - 1]}`;
  return [authors, '(n.d.)', `*${b.title}*`].filter(Boolean).join('. ') + '.';
}

export function RecordPage({ kind, record }: { kind: 'paper' | 'book' | 'article'; record: Paper | Book | Article }) {
  const shell = useDesktopShell();
  const navigate = useNavigate();
  const write = async () => {
    try {
      if (kind === 'paper') {
        const p = record as Paper;
        await shell.createLocalViewpoint({ content: p.abstract, isPrivate: true, sourceType: 'LOCAL_PAPER', sourceId: p.id, citations: [paperHit(p)] });
        toast('论文摘要已写成本地观点');
      } else if (kind === 'book') {
        const b = record as Book;
        await shell.createLocalViewpoint({ content: bookText(b), isPrivate: true, sourceType: 'LOCAL_BOOK', sourceId: b.id, citations: [bookHit(b)] });
        toast('图书资料已写成本地观点');
      } else {
        const a = record as Article;
        await shell.createLocalViewpoint({ content: a.summary ?? '', isPrivate: true, sourceType: 'LOCAL_ARTICLE', sourceId: a.id });
        toast('文章摘要已写成本地观点');
      }
      await shell.refreshLocalViewpoints();
    } catch (e) {
      toast.error(errorText(e, '写入失败'));
    }
  };
  const caption = kind === 'paper' ? 'Imported Paper' : kind === 'book' ? 'Imported Book' : 'Captured Article';
  return (
    <div className="flex flex-col gap-4" data-testid={`record-${kind}`}>
      <button className="self-start text-sm underline" onClick={() => navigate('/desktop/reader')}>返回阅读中心</button>
      <div className="text-xs opacity-60">{caption}</div>
      <h2 className="text-xl font-semibold">{record.title}</h2>
      {kind === 'paper' && (
        <>
          <h3 className="font-semibold">Abstract</h3>
          <p className="text-sm">{(record as Paper).abstract}</p>
          <h3 className="font-semibold">Metadata</h3>
          <p className="text-sm">作者：{(record as Paper).authors.join(' / ') || '待补充'}</p>
        </>
      )}
      {kind === 'book' && (
        <p className="text-sm">作者：{(record as Book).authorString || '待补充'} · ISBN：{(record as Book).isbn || '待补充'}</p>
      )}
      {kind === 'article' && <p className="text-sm">{(record as Article).summary}</p>}
      <div className="flex gap-2">
        <button className="rounded border px-3 py-1 text-sm" onClick={() => void write()}>{kind === 'book' ? '写入观点' : '摘要写入观点'}</button>
        <a className="rounded border px-3 py-1 text-sm" href={record.sourceUrl} target="_blank" rel="noreferrer">打开来源页</a>
      </div>
    </div>
  );
}
