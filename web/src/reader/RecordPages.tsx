// Pages of local library records: an imported paper, an imported book, a captured article.
import { useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { toast, errorText } from '../frame/toast';
import type { Article, Book, Paper } from '../data/records';
import { MarkdownPreview } from './MarkdownPreview';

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

export function articleSyncBadge(a: Article): string {
  if (a.remoteStatus === 'SYNCED') return '已同步';
  if (a.remoteStatus === 'FAILED' || (typeof a.remoteMessage === 'string' && a.remoteMessage)) return '同步失败';
  if (a.syncStatus === 'PENDING_PUSH') return '待同步';
  return '本地';
}
export function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}
const longDate = (v: unknown) => {
  if (typeof v !== 'string' || !v) return '—';
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? '—' : d.toLocaleDateString('zh-CN', { year: 'numeric', month: 'long', day: 'numeric' });
};

function CopyApa({ book }: { book: Book }) {
  const [copied, setCopied] = useState(false);
  return (
    <button
      className="rounded border px-3 py-1 text-sm"
      onClick={async () => {
        try {
          await navigator.clipboard.writeText(apaReference(book));
          setCopied(true);
          setTimeout(() => setCopied(false), 2000);
        } catch (e) {
          toast.error(errorText(e, '当前环境无法自动复制'));
        }
      }}
    >
      {copied ? '已复制' : '复制 APA 引用'}
    </button>
  );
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
      {kind === 'article' && <ArticleBody article={record as Article} />}
      <div className="flex gap-2">
        <button className="rounded border px-3 py-1 text-sm" onClick={() => void write()}>{kind === 'book' ? '写入观点' : '摘要写入观点'}</button>
        {kind === 'book' && <CopyApa book={record as Book} />}
        {kind === 'article' && <ArticleActions article={record as Article} />}
        {kind === 'paper' && (record as Paper).pdfUrl && (
          <a className="rounded border px-3 py-1 text-sm" href={(record as Paper).pdfUrl!} target="_blank" rel="noreferrer">打开 PDF</a>
        )}
        <a className="rounded border px-3 py-1 text-sm" href={record.sourceUrl} target="_blank" rel="noreferrer">打开来源页</a>
      </div>
    </div>
  );
}

function ArticleBody({ article: a }: { article: Article }) {
  return (
    <div className="flex flex-col gap-2 text-sm">
      <div className="flex items-center gap-2">
        <span className="opacity-70">{a.siteName || hostOf(a.sourceUrl)}</span>
        <span className="rounded-full border px-2 text-xs" data-testid="article-sync">{articleSyncBadge(a)}</span>
      </div>
      <h3 className="font-semibold">Summary</h3>
      <p>{a.summary}</p>
      <h3 className="font-semibold">Metadata</h3>
      <p>作者：{typeof a.author === 'string' && a.author ? a.author : '—'}</p>
      <p>来源：{a.siteName || hostOf(a.sourceUrl)}</p>
      <p>发布时间：{longDate(a.publishedAt)}</p>
      <p>捕获时间：{longDate(a.capturedAt ?? a.createdAt)}</p>
      {a.markdownKey && (
        <>
          <h3 className="font-semibold">Content</h3>
          <span className="self-start rounded-full border px-2 text-xs">Markdown</span>
          <MarkdownPreview markdownKey={a.markdownKey} />
        </>
      )}
      {typeof a.remoteMessage === 'string' && a.remoteMessage && (
        <>
          <h3 className="font-semibold">同步诊断信息</h3>
          <p>{a.remoteMessage}</p>
        </>
      )}
    </div>
  );
}

function ArticleActions({ article: a }: { article: Article }) {
  const shell = useDesktopShell();
  const hit = {
    id: a.id, kind: 'ARTICLE', title: a.title || 'Captured Article', snippet: a.summary || a.title,
    citation: `Article · ${a.sourceUrl || a.id}`, sourceType: 'LOCAL_ARTICLE', sourceId: a.id, targetId: a.id, blockId: null, updatedAt: now(),
  };
  const annotate = async () => {
    try {
      await shell.createLocalAnnotation({
        targetType: 'ARTICLE', targetId: a.id, blockId: 'full', selectedText: a.summary ?? '', note: '',
        sourceType: 'LOCAL_ARTICLE', sourceId: a.id, citations: [hit],
      });
      await shell.refreshLocalAnnotations();
      toast('批注已创建');
    } catch (e) {
      toast.error(errorText(e, '创建批注失败'));
    }
  };
  const card = async () => {
    try {
      await shell.createLocalFlashcard({
        front: `《${a.title}》的关键信息是什么？`, back: a.summary || a.title,
        source: `Article · ${a.siteName || a.sourceUrl}`, sourceType: 'LOCAL_ARTICLE', sourceId: a.id,
      });
      toast('闪卡已创建');
    } catch (e) {
      toast.error(errorText(e, '创建闪卡失败'));
    }
  };
  return (
    <>
      <button className="rounded border px-3 py-1 text-sm" onClick={() => void annotate()}>创建批注</button>
      <button className="rounded border px-3 py-1 text-sm" onClick={() => void card()}>创建闪卡</button>
    </>
  );
}
