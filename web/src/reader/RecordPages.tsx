// Pages of local library records: an imported paper, an imported book, a captured article.
import { useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { toast, errorText } from '../frame/toast';
import type { Annotation, Article, Book, Citation, Paper } from '../data/records';
import { articleHit, bookHit, bookText, paperHit } from '../data/hits';
import { MarkdownPreview } from './MarkdownPreview';

export { bookHit, bookText, paperHit } from '../data/hits';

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

/** One busy action at a time per page; each reports its outcome as a toast. */
function useAction() {
  const [busy, setBusy] = useState(false);
  const run = async (op: () => Promise<void>, done: string, failed: string) => {
    if (busy) return;
    setBusy(true);
    try {
      await op();
      toast(done);
    } catch (e) {
      toast.error(failed, { description: errorText(e, '桌面端命令失败') });
    } finally {
      setBusy(false);
    }
  };
  return { busy, run };
}

type Kind = 'paper' | 'book' | 'article';
const TARGET: Record<Kind, string> = { paper: 'PAPER', book: 'BOOK', article: 'ARTICLE' };
const SOURCE: Record<Kind, string> = { paper: 'LOCAL_PAPER', book: 'LOCAL_BOOK', article: 'LOCAL_ARTICLE' };

function facts(kind: Kind, record: Paper | Book | Article): { text: string; hit: Citation } {
  if (kind === 'paper') return { text: (record as Paper).abstractText, hit: paperHit(record as Paper) };
  if (kind === 'book') return { text: bookText(record as Book), hit: bookHit(record as Book) };
  return { text: (record as Article).summary, hit: articleHit(record as Article) };
}

export function RecordPage({ kind, record }: { kind: Kind; record: Paper | Book | Article }) {
  const shell = useDesktopShell();
  const navigate = useNavigate();
  const { busy, run } = useAction();
  const { text, hit } = facts(kind, record);
  const write = () =>
    run(
      async () => {
        await shell.createLocalViewpoint({ content: text, isPrivate: true, sourceType: SOURCE[kind], sourceId: record.id, citations: [hit] });
        await shell.refreshLocalViewpoints();
      },
      kind === 'paper' ? '论文摘要已写成本地观点' : kind === 'book' ? '图书资料已写成本地观点' : '文章摘要已写成本地观点',
      '写入观点失败',
    );
  const annotate = () =>
    run(
      async () => {
        await shell.createLocalAnnotation({
          targetType: TARGET[kind], targetId: record.id, blockId: 'full', selectedText: text, note: '',
          sourceType: SOURCE[kind], sourceId: record.id, citations: [hit],
        });
        await shell.refreshLocalAnnotations();
      },
      '批注已创建',
      '创建批注失败',
    );
  const card = () => {
    const a = record as Article;
    return run(
      async () =>
        void (await shell.createLocalFlashcard({
          front: `《${a.title}》的关键信息是什么？`, back: a.summary || a.title,
          source: `Article · ${a.siteName || a.sourceUrl}`, sourceType: 'LOCAL_ARTICLE', sourceId: a.id,
        })),
      '闪卡已创建',
      '创建闪卡失败',
    );
  };
  const caption = kind === 'paper' ? 'Imported Paper' : kind === 'book' ? 'Imported Book' : 'Captured Article';
  const notes = shell.localAnnotations.filter((x) => x.targetId === record.id);
  const btn = 'rounded border px-3 py-1 text-sm disabled:opacity-50';
  return (
    <div className="flex flex-col gap-4" data-testid={`record-${kind}`}>
      <button className="self-start text-sm underline" onClick={() => navigate('/desktop/reader')}>返回阅读中心</button>
      <div className="text-xs opacity-60">{caption}</div>
      <h2 className="text-xl font-semibold" data-testid="record-title">{record.title}</h2>
      {kind === 'paper' && (
        <>
          <h3 className="font-semibold">Abstract</h3>
          <p className="text-sm">{(record as Paper).abstractText}</p>
          <h3 className="font-semibold">Metadata</h3>
          <p className="text-sm">作者：{(record as Paper).authors.join(' / ') || '待补充'}</p>
          <p className="text-sm">标识：{(record as Paper).arxivId ? `arXiv ${(record as Paper).arxivId}` : (record as Paper).doi || '本地论文'}</p>
        </>
      )}
      {kind === 'book' && (
        <>
          <p className="text-sm">作者：{(record as Book).authorString || '待补充'}</p>
          <p className="text-sm">ISBN：{(record as Book).isbn || '待补充'}</p>
          {(record as Book).coverImageUrl && <img className="max-h-48 self-start rounded" src={(record as Book).coverImageUrl!} alt="" />}
        </>
      )}
      {kind === 'article' && <ArticleBody article={record as Article} />}
      <div className="flex flex-wrap gap-2">
        <button className={btn} disabled={busy} onClick={() => void write()} data-testid="record-write-viewpoint">
          {kind === 'book' ? '写入观点' : '摘要写入观点'}
        </button>
        <button className={btn} disabled={busy} onClick={() => void annotate()} data-testid="record-annotate">创建批注</button>
        {kind === 'article' && (
          <button className={btn} disabled={busy} onClick={() => void card()} data-testid="record-flashcard">创建闪卡</button>
        )}
        {kind === 'book' && <CopyApa book={record as Book} />}
        {kind === 'paper' && (record as Paper).pdfUrl && (
          <a className={btn} href={(record as Paper).pdfUrl!} target="_blank" rel="noreferrer">打开 PDF</a>
        )}
        <a className={btn} href={record.sourceUrl} target="_blank" rel="noreferrer">打开来源页</a>
        {kind === 'article' && (record as Article).canonicalUrl && (record as Article).canonicalUrl !== record.sourceUrl && (
          <a className={btn} href={(record as Article).canonicalUrl!} target="_blank" rel="noreferrer">打开规范链接</a>
        )}
      </div>
      <RecordAnnotations notes={notes} />
    </div>
  );
}

/** The annotations whose target is this record, whatever its kind. */
function RecordAnnotations({ notes }: { notes: Annotation[] }) {
  if (notes.length === 0) return null;
  return (
    <section className="rounded-xl border p-4" data-testid="record-annotations">
      <h3 className="mb-2 font-semibold">批注 <span className="text-xs opacity-60">{notes.length}</span></h3>
      <ul className="flex flex-col gap-2 text-sm">
        {notes.map((n) => (
          <li key={n.id} data-annotation-id={n.id} className="border-b pb-2 last:border-0">
            <div className="line-clamp-2">{n.selectedText || n.note}</div>
            {n.note && n.selectedText && <div className="opacity-80">{n.note}</div>}
            <div className="text-xs opacity-60">
              {n.targetType} · {n.type === 'viewpoint' ? '观点' : n.type === 'paid' ? '付费' : '划线'}
              {n.citations.length > 0 && ` · 引用 ${n.citations.map((c) => c.title).join(' / ')}`}
            </div>
          </li>
        ))}
      </ul>
    </section>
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
      <p>作者：{a.authorString || '—'}</p>
      <p>来源：{a.siteName || hostOf(a.sourceUrl)}</p>
      <p>发布时间：{longDate(a.publishedAt)}</p>
      <p>捕获时间：{longDate(a.createdAt)}</p>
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

