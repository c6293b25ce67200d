// The playlists section: reading lists kept on the remote web service, curated with local
// material (viewpoints, clips, papers and books quoted into the editor's note or a comment, or
// turned into list items). Without a remote service every remote call fails, the lists stay
// empty and the local parts keep working.
import { useEffect, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { recordRoute } from '../frame/recordRoutes';
import { errorText, toast } from '../frame/toast';
import { listClips } from '../data/library';
import type { Book, Clip, Paper, Viewpoint } from '../data/records';
import {
  addRemotePlaylistComment, addRemotePlaylistItem, createRemotePlaylist, createRemoteViewpoint, loadRemoteArticleList, loadRemotePaperList,
  loadRemotePlaylist, loadRemotePlaylistComments, loadRemotePlaylistItems, loadRemotePlaylists, loadRemoteViewpoint,
} from '../lib/remote';
import {
  AIR_GAPPED, bookText, importedItemBody, itemSource, insertText, paperText, readComments, readEntries, readItem, readPlaylist, readPlaylists, shownItems,
  viewpointItemBody, type PlaylistItem,
} from './playlists';

const btn = 'rounded border px-2 py-0.5 text-xs disabled:opacity-50';
const input = 'w-full rounded border bg-transparent px-2 py-1 text-sm';

function useRemote() {
  const shell = useDesktopShell();
  return async <T,>(call: (o: { airGapped: boolean }) => Promise<T>): Promise<T> => {
    if (shell.airGapped) throw new Error(AIR_GAPPED);
    return call({ airGapped: shell.airGapped });
  };
}
const clipQuote = (c: Clip) => [c.selectedText, c.note, c.url, c.pageTitle].find((x) => x && x.trim()) ?? '';

function useClips() {
  const shell = useDesktopShell();
  const [clips, setClips] = useState<Clip[]>([]);
  useEffect(() => {
    let live = true;
    listClips(shell.library, 4)
      .then((c) => live && setClips(c.slice(0, 4)))
      .catch(() => live && setClips([]));
    return () => {
      live = false;
    };
  }, [shell.library]);
  return clips;
}

export function PlaylistsSection({ playlistId }: { playlistId?: string }) {
  return playlistId ? <PlaylistDetail id={playlistId} /> : <PlaylistLibrary />;
}

function PlaylistLibrary() {
  const shell = useDesktopShell();
  const remote = useRemote();
  const navigate = useNavigate();
  const client = useQueryClient();
  const clips = useClips();
  const [title, setTitle] = useState('');
  const [description, setDescription] = useState('');
  const [note, setNote] = useState('');
  const [sending, setSending] = useState(false);
  const lists = useQuery({ queryKey: ['desktop-playlists'], queryFn: async () => readPlaylists(await remote((o) => loadRemotePlaylists(o))).slice(), retry: false });
  const create = async () => {
    if (!title.trim() || sending) return;
    setSending(true);
    try {
      const body: Record<string, unknown> = { title: title.trim(), visibility: 'private' };
      if (description.trim()) body.description = description.trim();
      if (note.trim()) body.editor_note = note.trim();
      const made = readPlaylist(await remote((o) => createRemotePlaylist(body, o)));
      setTitle('');
      setDescription('');
      setNote('');
      await client.invalidateQueries({ queryKey: ['desktop-playlists'] });
      toast('桌面书单已创建');
      if (made) navigate(`/desktop/playlists/${made.id}`);
    } catch (e) {
      toast.error('创建失败', { description: errorText(e, '无法创建桌面书单') });
    } finally {
      setSending(false);
    }
  };
  const put = (t: string) => setNote((n) => insertText(n, t));
  const vps = shell.localViewpoints.slice(0, 2), papers = shell.localPapers.slice(0, 2), books = shell.localBooks.slice(0, 2), shelfClips = clips.slice(0, 2);
  // A failed read shows nothing, also when an earlier read is still cached (flight mode turned on).
  const all = (lists.isError ? null : lists.data) ?? [];
  return (
    <div className="grid grid-cols-2 gap-4" data-testid="section-playlists">
      <section className="flex flex-col gap-2 rounded-xl border p-4">
        <div className="text-xs opacity-60">Desktop Playlist Builder</div>
        <h3 className="font-medium">创建书单</h3>
        <input className={input} placeholder="书单标题" value={title} onChange={(e) => setTitle(e.target.value)} data-testid="playlist-title" />
        <input className={input} placeholder="一句话描述这份书单..." value={description} onChange={(e) => setDescription(e.target.value)} />
        <textarea className={input} placeholder="编者按（可选）" value={note} onChange={(e) => setNote(e.target.value)} data-testid="playlist-note" />
        <button className={btn} disabled={sending || !title.trim()} onClick={() => void create()} data-testid="playlist-create">
          {sending ? '创建中...' : '创建桌面书单'}
        </button>
      </section>
      <section className="flex flex-col gap-2 rounded-xl border p-4 text-xs" data-testid="playlist-shelf">
        <div className="opacity-60">Local Source Shelf</div>
        <p>把本地观点和剪藏片段整理进编者按。</p>
        {vps.length + papers.length + books.length + shelfClips.length === 0 && <div className="opacity-60">还没有可用素材。先写观点或保存剪藏片段。</div>}
        {vps.map((v) => (
          <ShelfRow key={v.id} title={v.content} line={'Viewpoint · ' + v.syncStatus} onInsert={() => put('观点摘录：' + v.content)} label="插入编者按" />
        ))}
        {shelfClips.map((c) => (
          <ShelfRow key={c.id} title={c.pageTitle || c.url || 'Extension Clip'} sub={c.selectedText ?? ''} line={'Clip · ' + c.extensionId} onInsert={() => put('Clip 摘录：' + clipQuote(c))} label="插入编者按" />
        ))}
        {papers.map((p) => (
          <ShelfRow key={p.id} title={p.title} sub={p.arxivId ? 'arXiv ' + p.arxivId : p.doi || '本地论文'} line={'Paper · ' + p.syncStatus} onInsert={() => put(paperText(p))} label="插入编者按" />
        ))}
        {books.map((b) => (
          <ShelfRow key={b.id} title={b.title} sub={b.authorString || b.isbn || '本地图书'} line={'Book · ' + b.syncStatus} onInsert={() => put(bookText(b))} label="插入编者按" />
        ))}
      </section>
      <section className="col-span-2 rounded-xl border p-4" data-testid="playlist-library">
        <div className="text-xs opacity-60">Playlist Library</div>
        <div className="flex justify-between">
          <h3 className="font-medium">书单库</h3>
          <span className="text-xs">{all.length} total</span>
        </div>
        {all.map((p) => (
          <button key={p.id} className="mt-2 block w-full rounded border p-2 text-left text-sm" onClick={() => navigate(`/desktop/playlists/${p.id}`)}>
            <div className="font-medium">{p.title}</div>
            <div className="text-xs opacity-70">{p.description}</div>
            <div className="text-xs opacity-60">
              {p.curator} · {p.itemsCount} 项
            </div>
          </button>
        ))}
      </section>
    </div>
  );
}

function ShelfRow({ title, sub, line, onInsert, label, onItem, itemDisabled }: { title: string; sub?: string; line: string; onInsert(): void; label: string; onItem?(): void; itemDisabled?: boolean }) {
  return (
    <div className="rounded border p-2" data-testid="playlist-shelf-row">
      <div className="line-clamp-2 font-medium">{title}</div>
      {sub && <div className="opacity-70">{sub}</div>}
      <div className="opacity-60">{line}</div>
      <div className="mt-1 flex gap-1">
        <button className={btn} onClick={onInsert}>{label}</button>
        {onItem && <button className={btn} disabled={itemDisabled} onClick={onItem}>加入书单项</button>}
      </div>
    </div>
  );
}

function PlaylistDetail({ id }: { id: string }) {
  const shell = useDesktopShell();
  const remote = useRemote();
  const navigate = useNavigate();
  const client = useQueryClient();
  const clips = useClips();
  const [params] = useSearchParams();
  const marked = params.get('item')?.trim() ?? '';
  const [kind, setKind] = useState<'ARTICLE' | 'PAPER'>('ARTICLE');
  const [choice, setChoice] = useState('');
  const [comment, setComment] = useState('');
  const [sending, setSending] = useState<'item' | 'comment' | null>(null);
  const [added, setAdded] = useState<PlaylistItem[]>([]);
  useEffect(() => setAdded([]), [id]);
  const playlist = useQuery({
    queryKey: ['desktop-playlist', id],
    queryFn: async () => {
      const p = readPlaylist(await remote((o) => loadRemotePlaylist(id, o)));
      if (p && p.items.length === 0) {
        const items = await remote((o) => loadRemotePlaylistItems(id, o)).catch(() => []);
        p.items = (Array.isArray(items) ? items : []).map(readItem).filter((x): x is PlaylistItem => !!x);
      }
      return p;
    },
    retry: false,
  });
  const comments = useQuery({ queryKey: ['desktop-playlist-comments', id], queryFn: async () => readComments(await remote((o) => loadRemotePlaylistComments(id, o))), retry: false });
  const entries = useQuery({
    queryKey: [kind === 'ARTICLE' ? 'desktop-playlist-articles' : 'desktop-playlist-papers'],
    queryFn: async () => readEntries(await remote((o) => (kind === 'ARTICLE' ? loadRemoteArticleList(o) : loadRemotePaperList(o)))),
    retry: false,
  });
  const refresh = async () => {
    await client.invalidateQueries({ queryKey: ['desktop-playlist', id] });
    await client.invalidateQueries({ queryKey: ['desktop-playlists'] });
  };
  const addChoice = async () => {
    if (!choice || sending) return;
    setSending('item');
    try {
      await remote((o) => addRemotePlaylistItem(id, { target_type: kind, target_id: choice }, o));
      setChoice('');
      await refresh();
      toast('桌面书单项已添加');
    } catch (e) {
      toast.error('添加失败', { description: errorText(e, '无法添加书单项') });
    } finally {
      setSending(null);
    }
  };
  const send = async () => {
    const t = comment.trim();
    if (!t || sending) return;
    setSending('comment');
    try {
      await remote((o) => addRemotePlaylistComment(id, t, o));
      setComment('');
      await client.invalidateQueries({ queryKey: ['desktop-playlist-comments', id] });
      toast('评论已写入');
    } catch (e) {
      toast.error('评论失败', { description: errorText(e, '无法写入评论') });
    } finally {
      setSending(null);
    }
  };
  const toItem = async (body: Record<string, unknown>, ok: string, gapped: string, fallback: string) => {
    if (shell.airGapped) {
      toast.error('飞行模式下不可加入远端书单项', { description: gapped });
      return;
    }
    setSending('item');
    try {
      const vp = (await remote((o) => createRemoteViewpoint(body, o))) as Record<string, unknown> | null;
      const vpId = vp && typeof vp.id === 'string' ? vp.id : '';
      const item = readItem(await remote((o) => addRemotePlaylistItem(id, { target_type: 'VIEWPOINT', target_id: vpId }, o)));
      if (item) {
        setAdded((a) => (a.some((x) => x.id === item.id) ? a : [...a, item]));
        client.setQueryData(['desktop-playlist', id], (p: ReturnType<typeof readPlaylist> | undefined) =>
          p && !p.items.some((x) => x.id === item.id) ? { ...p, items: [...p.items, item], itemsCount: p.itemsCount + 1 } : p,
        );
      }
      toast(ok);
    } catch (e) {
      toast.error('无法加入书单项', { description: errorText(e, fallback) });
    } finally {
      setSending(null);
    }
  };
  const viewpointItem = (v: Viewpoint) => toItem(viewpointItemBody(v), '本地观点已转为书单项', '恢复云端通道后，才能把本地观点加入远端书单。', '本地观点暂时无法转成书单项');
  const paperItem = (p: Paper) => toItem(importedItemBody('paper', p.id, paperText(p)), '本地论文已加入书单项', '恢复云端通道后，才能把本地导入内容加入远端书单。', '本地导入内容暂时无法转成书单项');
  const bookItem = (b: Book) => toItem(importedItemBody('book', b.id, bookText(b)), '本地图书已加入书单项', '恢复云端通道后，才能把本地导入内容加入远端书单。', '本地导入内容暂时无法转成书单项');
  const cardOf = async (item: PlaylistItem) => {
    try {
      await shell.createLocalFlashcard({
        front: '书单项《' + item.title + '》的关键内容是什么？', back: item.summary || item.title, source: 'Playlist Item · ' + id,
        sourceType: 'PLAYLIST_ITEM', sourceId: `${id}:${item.id}`, level: 1, daysUntilReview: 0,
      });
      toast('书单项已写入本地闪卡');
    } catch (e) {
      toast.error('无法生成闪卡', { description: errorText(e, '当前书单项暂时无法写入本地闪卡') });
    }
  };
  const openSource = async (item: PlaylistItem) => {
    try {
      const vp = (await remote((o) => loadRemoteViewpoint(item.targetId, o))) as Record<string, unknown> | null;
      const found = itemSource(vp);
      const route = found ? recordRoute({ kind: 'VIEWPOINT', sourceType: found.sourceType, sourceId: found.sourceId }, shell.localAnnotations) : null;
      if (route) navigate(route);
      else toast.error('当前书单项没有可打开的本地来源');
    } catch (e) {
      toast.error('无法打开关联来源', { description: errorText(e, '当前书单项暂时无法解析来源') });
    }
  };
  const put = (t: string) => setComment((c) => insertText(c, t));
  const p = (playlist.isError ? null : playlist.data) ?? null;
  const items = shownItems(p?.items ?? [], added);
  return (
    <div className="grid grid-cols-[1.4fr_1fr] gap-4" data-testid="section-playlists">
      <section className="col-span-2 flex items-center justify-between rounded-xl border p-3">
        <div>
          <div className="text-xs opacity-60">Desktop Playlist Detail</div>
          <h3 className="font-medium">{p?.title}</h3>
        </div>
        <button className={btn} onClick={() => navigate('/desktop/playlists')}>返回书单列表</button>
      </section>
      <section className="flex flex-col gap-2 rounded-xl border p-3 text-sm" data-testid="playlist-canvas">
        <div className="text-xs opacity-60">Playlist Canvas</div>
        {playlist.isLoading && [0, 1, 2].map((i) => <div key={i} className="h-10 animate-pulse rounded bg-[hsl(var(--muted))]" />)}
        {p?.description && <p>{p.description}</p>}
        {p?.editorNote && (
          <div className="rounded border p-2">
            <div className="text-xs opacity-60">Editor Note</div>
            <div className="whitespace-pre-wrap">{p.editorNote}</div>
          </div>
        )}
        {items.map((i) => (
          <div key={i.id} className="rounded border p-2" data-testid="playlist-item">
            <div className="flex gap-2">
              <span className="font-medium">{i.title}</span>
              {marked && i.id === marked && <span className="rounded border px-1 text-xs">当前来源</span>}
            </div>
            <div className="text-xs opacity-60">
              {i.author} · {i.type}
            </div>
            <div className="text-xs">{i.summary}</div>
            <div className="mt-1 flex gap-1">
              {i.type === 'viewpoint' && i.targetId && (
                <>
                  <button className={btn} onClick={() => void openSource(i)}>打开关联来源</button>
                  <button className={btn} onClick={() => navigate(`/desktop/poster/${i.targetId}`)}>生成海报</button>
                </>
              )}
              <button className={btn} onClick={() => void cardOf(i)}>生成闪卡</button>
            </div>
          </div>
        ))}
        <div className="rounded border p-2" data-testid="playlist-add-item">
          <div className="text-xs opacity-60">Add Item</div>
          <div className="flex gap-1">
            {(['ARTICLE', 'PAPER'] as const).map((k) => (
              <button key={k} className={`${btn} ${kind === k ? 'border-[hsl(var(--primary))]' : ''}`} onClick={() => (setKind(k), setChoice(''))}>
                {k}
              </button>
            ))}
          </div>
          <select className={input} value={choice} onChange={(e) => setChoice(e.target.value)}>
            <option value="">选择一个资源</option>
            {((entries.isError ? null : entries.data) ?? []).map((e) => (
              <option key={e.id} value={e.id}>{e.title}</option>
            ))}
          </select>
          <button className={btn} disabled={!!sending || !choice} onClick={() => void addChoice()}>{sending === 'item' ? '添加中...' : '添加到桌面书单'}</button>
        </div>
        <div className="rounded border p-2" data-testid="playlist-comments">
          <div className="text-xs opacity-60">Comments</div>
          {((comments.isError ? null : comments.data) ?? []).map((c, n) => (
            <div key={c.id || n} className="text-xs">
              <span className="font-medium">{c.author}</span> <span className="opacity-60">{c.time}</span>
              <div>{c.content}</div>
            </div>
          ))}
          <div className="mt-1 flex gap-1">
            <textarea className={input} placeholder="写一条桌面评论..." value={comment} onChange={(e) => setComment(e.target.value)} data-testid="playlist-comment" />
            <button className={btn} disabled={!!sending || !comment.trim()} onClick={() => void send()} data-testid="playlist-comment-send">发送</button>
          </div>
        </div>
      </section>
      <section className="flex flex-col gap-2 rounded-xl border p-3 text-xs" data-testid="playlist-source-shelf">
        <div className="opacity-60">Desktop Source Shelf</div>
        <p>这里展示当前书单可用的本地素材。</p>
        {shell.localViewpoints.slice(0, 2).map((v) => (
          <ShelfRow key={v.id} title={v.content} line={'Viewpoint · ' + v.syncStatus} label="插入评论草稿" onInsert={() => put('观点卡：' + v.content)} onItem={() => void viewpointItem(v)} itemDisabled={shell.airGapped} />
        ))}
        {clips.slice(0, 2).map((c) => (
          <ShelfRow key={c.id} title={c.pageTitle || c.url || 'Extension Clip'} sub={c.note ?? ''} line="Clip" label="插入评论草稿" onInsert={() => put('Clip：' + clipQuote(c))} />
        ))}
        {shell.localPapers.slice(0, 2).map((pp) => (
          <ShelfRow key={pp.id} title={pp.title} line="Paper" label="插入评论草稿" onInsert={() => put(paperText(pp))} onItem={() => void paperItem(pp)} itemDisabled={shell.airGapped || sending === 'item'} />
        ))}
        {shell.localBooks.slice(0, 2).map((b) => (
          <ShelfRow key={b.id} title={b.title} line="Book" label="插入评论草稿" onInsert={() => put(bookText(b))} onItem={() => void bookItem(b)} itemDisabled={shell.airGapped || sending === 'item'} />
        ))}
      </section>
    </div>
  );
}
