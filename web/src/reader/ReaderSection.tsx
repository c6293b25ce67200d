// The reader section: the hub without an id, a library record page, else the paper reader.
import { useNavigate, useSearchParams } from 'react-router-dom';
import { FileUp } from 'lucide-react';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { toast, errorText } from '../frame/toast';
import { pickNativePdf } from '../lib/commands';
import { paperJobs } from './paperJobs';
import { usePaper } from './usePaper';
import { PaperReader } from './PaperReader';
import { RecordPage } from './RecordPages';
import { readerRoute } from '../frame/recordRoutes';
import { useRemoteList } from './remoteQueries';
import type { RemoteListItem } from './payload';
import { WorkspaceFileReader } from '../workspaceReader/WorkspaceFileReader';

export function useOpenLocalPdf() {
  const navigate = useNavigate();
  return async () => {
    try {
      const picked = await pickNativePdf();
      if (!picked) return;
      const r = await paperJobs.startParse({ path: picked.path }, picked.key);
      navigate(`/desktop/reader/${encodeURIComponent(r.key || picked.key)}`);
    } catch (e) {
      toast.error(errorText(e, '无法打开 PDF'));
    }
  };
}

export function ReaderSection({ id }: { id?: string }) {
  const shell = useDesktopShell();
  const [params] = useSearchParams();
  if (!id) return <ReaderHub />;
  // Workspace files (ids "wfile_…") open with their workspace in the query.
  if (id.startsWith('wfile_') || params.has('workspaceId'))
    return <WorkspaceFileReader key={id} fileId={id} workspaceId={params.get('workspaceId')} block={params.get('block')} />;
  const paper = shell.localPapers.find((p) => p.id === id);
  if (paper) return <RecordPage key={id} kind="paper" record={paper} />;
  const book = shell.localBooks.find((b) => b.id === id);
  if (book) return <RecordPage key={id} kind="book" record={book} />;
  const article = shell.localArticles.find((a) => a.id === id);
  if (article) return <RecordPage key={id} kind="article" record={article} />;
  return <PaperReader key={id} id={id} />;
}

function ReaderHub() {
  const shell = useDesktopShell();
  const navigate = useNavigate();
  const { available } = usePaper(null);
  const open = useOpenLocalPdf();
  const remoteArticles = useRemoteList('articles');
  const remotePapers = useRemoteList('papers');
  const utility: Array<[string, string]> = [
    ['本地 Annotation Queue', `${shell.localAnnotations.length} queued`],
    ['本地 Viewpoint Queue', `${shell.localViewpoints.length} queued`],
    ['本地文章', `${shell.localArticles.length} captured`],
    ['本地图书', `${shell.localBooks.length} imported`],
    ['本地论文', `${shell.localPapers.length} imported`],
    ['阅读模式', shell.airGapped ? 'Air-Gapped local only' : 'Cloud lane ready'],
  ];
  const host = (u: string) => {
    try {
      return new URL(u).host;
    } catch {
      return u;
    }
  };
  return (
    <div className="flex flex-col gap-5" data-testid="reader-hub">
      <div className="flex items-center gap-3">
        <div>
          <div className="text-xs opacity-60">Vor Evizar</div>
          <h2 className="text-xl font-semibold">阅读中心</h2>
        </div>
        <span className="rounded-full border px-2 text-xs">Reader / Live</span>
        {available && (
          <button className="ml-auto flex items-center gap-1 rounded-lg border px-3 py-1.5 text-sm" onClick={() => void open()} data-testid="open-local-pdf">
            <FileUp size={14} /> 打开本地 PDF
          </button>
        )}
      </div>
      {(remoteArticles.length > 0 || remotePapers.length > 0) && (
        <div className="grid grid-cols-2 gap-3" data-testid="hub-remote">
          <RemoteBlock title="Recent Articles" items={remoteArticles} clamp="line-clamp-3" onOpen={(rid) => navigate(`/desktop/reader/${encodeURIComponent(rid)}`)} />
          <RemoteBlock title="Recent Papers" items={remotePapers} clamp="line-clamp-4" onOpen={(rid) => navigate(`/desktop/reader/${encodeURIComponent(rid)}`)} />
        </div>
      )}
      {shell.localArticles.length > 0 && (
        <HubBlock title="本地文章剪藏" caption="Captured Articles" count={shell.localArticles.length}>
          {shell.localArticles.slice(0, 4).map((a) => (
            <Card key={a.id} id={a.id} onClick={() => navigate(`/desktop/reader/${a.id}`)} title={a.title} meta={a.siteName ?? host(a.sourceUrl)} body={a.summary ?? ''} />
          ))}
        </HubBlock>
      )}
      {shell.localPapers.length > 0 && (
        <HubBlock title="本地论文导入" caption="Imported From Extension" count={shell.localPapers.length}>
          {shell.localPapers.slice(0, 4).map((p) => (
            <Card key={p.id} id={p.id} onClick={() => navigate(`/desktop/reader/${p.id}`)} title={p.title} meta={p.arxivId ? `arXiv ${p.arxivId}` : p.doi ?? '本地论文'} body={p.abstractText} />
          ))}
        </HubBlock>
      )}
      {shell.localBooks.length > 0 && (
        <HubBlock title="本地图书导入" caption="Imported Books" count={shell.localBooks.length}>
          {shell.localBooks.slice(0, 4).map((b) => (
            <Card key={b.id} id={b.id} onClick={() => navigate(`/desktop/reader/${b.id}`)} title={b.title} meta={b.authorString ?? b.isbn ?? '本地图书'} body={b.isbn ? `ISBN ${b.isbn}` : ''} />
          ))}
        </HubBlock>
      )}
      {shell.localAnnotations.length > 0 && (
        <section className="rounded-xl border p-4" data-testid="hub-annotations">
          <div className="mb-2 flex items-center gap-2">
            <h3 className="font-semibold">本地批注</h3>
            <span className="text-xs opacity-60">Annotations</span>
            <span className="rounded-full border px-2 text-xs">{shell.localAnnotations.length}</span>
          </div>
          <ul className="flex flex-col gap-1 text-sm">
            {shell.localAnnotations.slice(0, 6).map((a) => (
              <li key={a.id}>
                <button className="flex w-full gap-2 text-left" onClick={() => navigate(readerRoute(a.targetId, a.blockId === 'full' ? null : a.blockId))}>
                  <span className="shrink-0 rounded border px-1 text-xs" data-target-type={a.targetType}>{a.targetType}</span>
                  <span className="truncate">{a.note || a.selectedText}</span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
      <section className="rounded-xl border p-4">
        <h3 className="mb-2 font-semibold">Reader Utility Strip</h3>
        {utility.map(([k, v]) => (
          <div key={k} className="flex justify-between border-b py-1 text-sm last:border-0">
            <span>{k}</span>
            <span className="opacity-70">{v}</span>
          </div>
        ))}
      </section>
    </div>
  );
}

/** The first three of the remote service's recent articles or papers. */
function RemoteBlock({ title, items, clamp, onOpen }: { title: string; items: RemoteListItem[]; clamp: string; onOpen: (id: string) => void }) {
  return (
    <section className="rounded-xl border p-4">
      <h3 className="mb-2 font-semibold">{title}</h3>
      {items.slice(0, 3).map((x) => (
        <button key={x.id} className="block w-full border-b py-2 text-left last:border-0" data-record-id={x.id} onClick={() => onOpen(x.id)}>
          <div className="font-medium">{x.title}</div>
          <div className={`${clamp} text-sm opacity-80`}>{x.text}</div>
        </button>
      ))}
    </section>
  );
}

function HubBlock({ title, caption, count, children }: { title: string; caption: string; count: number; children: React.ReactNode }) {
  return (
    <section className="rounded-xl border p-4">
      <div className="mb-2 flex items-center gap-2">
        <h3 className="font-semibold">{title}</h3>
        <span className="text-xs opacity-60">{caption}</span>
        <span className="rounded-full border px-2 text-xs">{count}</span>
      </div>
      <div className="grid grid-cols-2 gap-3">{children}</div>
    </section>
  );
}
function Card({ id, title, meta, body, onClick }: { id: string; title: string; meta: string; body: string; onClick: () => void }) {
  return (
    <button className="rounded-lg border p-3 text-left" onClick={onClick} data-record-id={id}>
      <div className="font-medium">{title}</div>
      <div className="text-xs opacity-60">{meta}</div>
      <div className="line-clamp-3 text-sm opacity-80">{body}</div>
    </button>
  );
}
