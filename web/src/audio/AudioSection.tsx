// The audio section: the full screen of the research-listening player (now playing, today's
// candidates, the active workspace's tracks, the queue with its generation states, statistics)
// and the audio cache files the desktop program keeps.
import { useEffect, useMemo, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { SkipBack, SkipForward } from 'lucide-react';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { errorText, toast } from '../frame/toast';
import { deleteNativeDesktopPaths, hasNativeDesktopBridge, listNativeWorkspaceAudioTracks, listNativeWorkspaces, openNativeDesktopPath, openNativeWorkspaceAudioSource } from '../lib/commands';
import { orderDeck } from '../memory/schedule';
import { useAudio } from './AudioProvider';
import {
  audioCacheFolder, clock, dedupeAgainstQueue, flashcardTrack, folderOf, readWorkspaceAudio, shortPath, sizeNumber, sourceText,
  trackKey, transcriptSummary, viewpointTrack, workspaceTrack, type AudioTrack, type WorkspaceAudioRecord,
} from './queue';

const btn = 'rounded border px-2 py-0.5 text-xs disabled:opacity-50';
const two = (n: number) => String(n).padStart(2, '0');
const STATUS_LABEL: Record<string, string> = { queued: 'queued', generating: 'generating', ready: 'ready', failed: 'failed' };

async function copyText(text: string, done: string) {
  try {
    if (!navigator.clipboard?.writeText) throw new Error('no clipboard');
    await navigator.clipboard.writeText(text);
    toast(done);
  } catch {
    toast.error('当前环境暂时无法复制本地路径');
  }
}

async function activeWorkspaceTracks(): Promise<WorkspaceAudioRecord[]> {
  try {
    const list = await listNativeWorkspaces<unknown[]>();
    const active = (Array.isArray(list) ? list : []).find((w) => w && typeof w === 'object' && (w as Record<string, unknown>).isActive === true) as
      | Record<string, unknown>
      | undefined;
    if (!active || typeof active.id !== 'string') return [];
    const tracks = await listNativeWorkspaceAudioTracks<unknown[]>(active.id, undefined, 200);
    return (Array.isArray(tracks) ? tracks : []).map(readWorkspaceAudio).filter((t): t is WorkspaceAudioRecord => !!t);
  } catch {
    return [];
  }
}

export function AudioSection() {
  const shell = useDesktopShell();
  const player = useAudio();
  const navigate = useNavigate();
  const desktop = hasNativeDesktopBridge();
  const [opening, setOpening] = useState<string | null>(null);
  const [workspace, setWorkspace] = useState<WorkspaceAudioRecord[]>([]);
  const { queue } = player;

  useEffect(() => {
    if (!desktop) return;
    let live = true;
    void activeWorkspaceTracks().then((t) => live && setWorkspace(t));
    return () => {
      live = false;
    };
  }, [desktop, queue.length]);

  const cacheFolder = audioCacheFolder(shell.storage.cachePath);
  const reviewCandidates = useMemo(
    () => orderDeck(shell.localFlashcards, Date.now()).due.slice(0, 4).map((c) => flashcardTrack(c, shell.localAnnotations)),
    [shell.localFlashcards, shell.localAnnotations],
  );
  const viewpointCandidates = useMemo(() => shell.localViewpoints.slice(0, 4).map((v) => viewpointTrack(v, shell.localAnnotations)), [shell.localViewpoints, shell.localAnnotations]);
  const offeredReview = dedupeAgainstQueue(queue, reviewCandidates);
  const offeredViewpoints = dedupeAgainstQueue(queue, viewpointCandidates);
  const todayKeys = new Set([...reviewCandidates, ...viewpointCandidates].map(todayKey));
  const today = queue.filter((t) => todayKeys.has(todayKey(t)));
  const count = (s: AudioTrack['status']) => queue.filter((t) => t.status === s).length;
  const totalDuration = queue.reduce((n, t) => n + t.duration, 0);
  const totalSize = queue.reduce((n, t) => n + sizeNumber(t.size), 0);

  const openFolder = async (folder: string) => {
    if (!desktop) {
      toast.error('当前环境暂不支持直接打开本地目录');
      return;
    }
    setOpening(folder);
    try {
      const r = (await openNativeDesktopPath<{ message?: string }>(folder)) ?? {};
      toast(r.message || '已打开缓存目录。');
    } catch (e) {
      toast.error(errorText(e, '当前目录暂时无法打开'));
    } finally {
      setOpening(null);
    }
  };
  const openFile = async (path: string) => {
    try {
      const r = (await openNativeDesktopPath<{ message?: string }>(path)) ?? {};
      if (r.message) toast(r.message);
    } catch (e) {
      toast.error(errorText(e, '当前音频文件暂时无法打开'));
    }
  };
  // Cached files go first; the queue changes even when their deletion fails.
  const dropFiles = async (tracks: AudioTrack[]) => {
    const paths = tracks.map((t) => t.audioFilePath).filter((p): p is string => !!p);
    if (!desktop || paths.length === 0) return;
    try {
      await deleteNativeDesktopPaths(paths);
    } catch {
      toast.error('本地缓存文件暂时未能同步清理');
    }
  };
  const remove = async (t: AudioTrack) => {
    await dropFiles([t]);
    player.removeFromQueue(t.id);
  };
  const addWorkspace = async (w: WorkspaceAudioRecord) => {
    let route: string | null = null;
    try {
      route = (await openNativeWorkspaceAudioSource<string>(w.id)) || null;
    } catch {
      route = null;
    }
    player.addToQueue(workspaceTrack(w, route));
    toast('已加入播放队列。');
  };
  const openWorkspaceSource = async (w: WorkspaceAudioRecord) => {
    try {
      const route = await openNativeWorkspaceAudioSource<string>(w.id);
      if (route) navigate(route);
    } catch (e) {
      toast.error(errorText(e, '无法打开来源'));
    }
  };

  const current = player.currentTrack;
  return (
    <div className="flex flex-col gap-4" data-testid="section-audio">
      <header className="flex items-start justify-between">
        <div>
          <div className="text-xs uppercase opacity-60">Audio Study Queue</div>
          <h2 className="text-xl font-semibold">Echovale队列</h2>
          <p className="text-sm opacity-70">把阅读块、块级回答和图谱回答整理成可持续播放的研究音频队列。</p>
        </div>
        <span className="rounded border px-2 text-xs" data-testid="audio-queue-badge">音频 {queue.length}</span>
      </header>

      {current && (
        <section className="rounded-xl border p-4" data-testid="audio-now-playing">
          <div className="text-xs opacity-60">正在播放</div>
          <div className="font-medium" data-testid="audio-now-title">{current.title}</div>
          <div className="text-xs opacity-70">
            {current.author} · {current.sourceLabel} {sourceText(current)}
            {current.generatedBy && <> · 生成器 · {current.generatedBy}</>}
          </div>
          {current.audioFilePath && (
            <div className="mt-1 flex items-center gap-2 text-xs">
              <span>缓存文件</span>
              <code data-testid="audio-now-file">{shortPath(current.audioFilePath)}</code>
              <button className={btn} onClick={() => void copyText(current.audioFilePath!, '缓存文件路径已复制。')}>复制路径</button>
              <button className={btn} disabled={!desktop || opening === folderOf(current.audioFilePath)} onClick={() => void openFolder(folderOf(current.audioFilePath!))}>
                打开缓存目录
              </button>
            </div>
          )}
          <div className="mt-2 flex gap-2">
            {current.sourceRoute && <button className={btn} onClick={() => navigate(current.sourceRoute!)}>打开来源</button>}
            {current.audioFilePath && <button className={btn} onClick={() => void openFile(current.audioFilePath!)}>打开音频文件</button>}
            <button className={btn} onClick={player.prev} title="上一条" aria-label="上一条"><SkipBack size={12} /></button>
            {player.isPlaying ? (
              <button className={btn} onClick={player.pause} data-testid="audio-pause">暂停</button>
            ) : (
              <button className={btn} onClick={() => player.play()} data-testid="audio-play">播放</button>
            )}
            <button className={btn} onClick={player.next} title="下一条" aria-label="下一条"><SkipForward size={12} /></button>
          </div>
          {player.playbackError && (
            <div className="mt-1 text-xs text-[hsl(var(--destructive))]" role="alert" data-testid="audio-playback-error">无法播放：{player.playbackError}</div>
          )}
          <div className="mt-2 h-1 rounded bg-[hsl(var(--muted))]">
            <div className="h-1 rounded bg-[hsl(var(--primary))]" style={{ width: `${player.playProgress}%` }} data-testid="audio-play-progress" />
          </div>
        </section>
      )}

      <section className="rounded-xl border p-4" data-testid="audio-today">
        <div className="text-xs opacity-60">今日朗读任务</div>
        <p className="text-sm opacity-70">把今天要复习的闪卡和最新沉淀的观点批量加入Echovale。</p>
        <div className="mt-2 flex gap-2">
          <button className={btn} disabled={!offeredReview.length} onClick={() => player.addTracksToQueue(offeredReview)} data-testid="audio-add-review">批量加入待复习</button>
          <button className={btn} disabled={!offeredViewpoints.length} onClick={() => player.addTracksToQueue(offeredViewpoints)} data-testid="audio-add-viewpoints">
            批量加入最新观点
          </button>
        </div>
        <div className="mt-2 text-xs opacity-60">今日任务统计</div>
        <div className="grid grid-cols-4 gap-2 text-xs">
          <Tile label="今日候选" value={two(reviewCandidates.length + viewpointCandidates.length)} note="待复习闪卡 + 最新观点" />
          <Tile label="已入队" value={two(today.length)} note="今天来源已进入队列" />
          <Tile label="进行中" value={two(today.filter((t) => t.status === 'queued' || t.status === 'generating').length)} note="queued / generating" />
          <Tile label="已完成" value={two(today.filter((t) => t.status === 'ready').length)} note="ready，可直接播放" />
        </div>
        <Offered title="待复习闪卡" tracks={offeredReview} fallbackLabel="本地闪卡" empty="今天没有新的复习朗读任务，或者都已在队列里。" onAdd={player.addToQueue} testid="audio-offered-review" />
        <Offered title="最新观点" tracks={offeredViewpoints} fallbackLabel="本地观点" empty="最新观点已经全部进入队列，或者当前还没有新的沉淀。" onAdd={player.addToQueue} testid="audio-offered-viewpoints" />
      </section>

      {workspace.length > 0 && (
        <section className="rounded-xl border p-4" data-testid="audio-workspace">
          <div className="text-xs opacity-60">Workspace Audio</div>
          <div className="flex justify-between">
            <h3 className="font-medium">当前工作区音频</h3>
            <span className="rounded border px-2 text-xs">{workspace.length} tracks</span>
          </div>
          {workspace.slice(0, 6).map((w) => (
            <div key={w.id} className="mt-2 flex items-center gap-2 text-sm">
              <span className={`rounded border px-1 text-xs ${w.status === 'failed' ? 'border-[hsl(var(--destructive))] text-[hsl(var(--destructive))]' : ''}`}>{w.status}</span>
              <span className="text-xs opacity-60">{w.sourceType}</span>
              <span className="flex-1 truncate">{w.title}</span>
              <span className="text-xs opacity-60">{w.relativePath || w.audioRelativePath || w.sourceId}</span>
              <button className={btn} onClick={() => void openWorkspaceSource(w)}>打开来源</button>
              <button className={btn} onClick={() => void addWorkspace(w)}>加入队列</button>
            </div>
          ))}
        </section>
      )}

      <section className="flex flex-col gap-2" data-testid="audio-queue">
        {queue.length === 0 && <div className="rounded-xl border p-4 text-sm opacity-70">还没有研究音频。可以从阅读块或本地回答草稿加入队列。</div>}
        {queue.map((t) => (
          <div key={t.id} className="rounded-xl border p-3 text-sm" data-testid="audio-track" data-track-id={t.id} data-status={t.status}>
            <div className="flex items-start justify-between gap-2">
              <div className="min-w-0">
                <div className="font-medium" data-testid="audio-track-title">{t.title}</div>
                <div className="text-xs opacity-70">
                  {t.author} · {t.sourceLabel} {sourceText(t)}
                  {t.generatedBy && <> · 生成器 · {t.generatedBy}</>}
                </div>
              </div>
              <div className="flex gap-1 text-xs">
                <span className="rounded border px-1" data-testid="audio-track-status">{STATUS_LABEL[t.status]}</span>
                <span className="rounded border px-1">{clock(t.duration)}</span>
                <span className="rounded border px-1">{t.size || '--'}</span>
              </div>
            </div>
            {t.status === 'generating' && (
              <div className="mt-1 text-xs" data-testid="audio-track-progress">
                朗读生成中 · {t.progress}%
                <div className="h-1 rounded bg-[hsl(var(--muted))]"><div className="h-1 rounded bg-[hsl(var(--primary))]" style={{ width: `${t.progress}%` }} /></div>
              </div>
            )}
            {t.status === 'failed' && (
              <div className="mt-1 rounded border border-[hsl(var(--destructive)/0.6)] p-1 text-xs" role="alert" data-testid="audio-track-failure">{t.failureReason || '朗读任务生成失败'}</div>
            )}
            <div className="mt-1 text-xs opacity-80">{transcriptSummary(t.transcript)}</div>
            {t.audioFilePath && (
              <div className="text-xs">
                缓存文件 <code data-testid="audio-track-file">{shortPath(t.audioFilePath)}</code>
              </div>
            )}
            <div className="mt-1 flex gap-2">
              {t.sourceRoute && <button className={btn} onClick={() => navigate(t.sourceRoute!)}>打开来源</button>}
              {t.status === 'failed' ? (
                <button className={btn} onClick={() => player.retryTrack(t.id)} data-testid="audio-track-retry">重试</button>
              ) : (
                <>
                  <button className={btn} disabled={t.status !== 'ready'} onClick={() => player.play(t.id)} data-testid="audio-track-play">播放</button>
                  {t.audioFilePath && (
                    <>
                      <button className={btn} disabled={!desktop} onClick={() => void openFile(t.audioFilePath!)}>打开音频文件</button>
                      <button className={btn} onClick={() => void copyText(t.audioFilePath!, '缓存文件路径已复制。')}>复制路径</button>
                      <button className={btn} disabled={!desktop || opening === folderOf(t.audioFilePath)} onClick={() => void openFolder(folderOf(t.audioFilePath!))}>打开缓存目录</button>
                    </>
                  )}
                </>
              )}
              <button className={btn} onClick={() => void remove(t)} data-testid="audio-track-remove">移除</button>
            </div>
          </div>
        ))}
      </section>

      <section className="grid grid-cols-2 gap-4">
        <div className="rounded-xl border p-4" data-testid="audio-stats">
          <div className="text-xs opacity-60">Queue Stats</div>
          <div className="grid grid-cols-3 gap-2 text-xs">
            <Tile label="就绪音频" value={String(count('ready'))} />
            <Tile label="生成中" value={String(count('generating') + count('queued'))} />
            <Tile label="总时长" value={clock(totalDuration)} />
            <Tile label="缓存占用" value={`${totalSize.toFixed(1)} MB`} />
            <Tile label="来源回跳" value={`${queue.filter((t) => t.sourceRoute).length} 条音频可直接回到阅读或图谱上下文`} />
            <Tile label="失败任务" value={String(count('failed'))} />
          </div>
        </div>
        <div className="rounded-xl border p-4" data-testid="audio-actions">
          <div className="text-xs opacity-60">Queue Actions</div>
          <div className="text-xs">音频缓存目录</div>
          <code className="text-xs" data-testid="audio-cache-folder">{shortPath(cacheFolder)}</code>
          <div className="mt-2 flex flex-wrap gap-2">
            <button className={btn} onClick={() => void copyText(cacheFolder, '缓存目录路径已复制。')}>复制路径</button>
            <button className={btn} disabled={!desktop || opening === cacheFolder} onClick={() => void openFolder(cacheFolder)}>打开缓存目录</button>
            <button className={btn} disabled={!current} onClick={() => (player.isPlaying ? player.pause() : player.play())} data-testid="audio-toggle">
              {player.isPlaying ? '暂停播放' : '开始播放'}
            </button>
            <button
              className={btn}
              disabled={!count('ready')}
              onClick={async () => {
                await dropFiles(queue.filter((t) => t.status === 'ready'));
                player.clearCompletedTracks();
              }}
            >
              一键清理已完成
            </button>
            <button
              className={btn}
              disabled={!queue.length}
              onClick={async () => {
                await dropFiles(queue);
                player.clearQueue();
              }}
              data-testid="audio-clear"
            >
              清空队列
            </button>
          </div>
        </div>
      </section>
    </div>
  );
}

const todayKey = (t: AudioTrack) => `${t.sourceType || 'UNKNOWN'}:${t.sourceId || 'NONE'}:${t.title}`;
export { trackKey };

function Tile({ label, value, note }: { label: string; value: string; note?: string }) {
  return (
    <div className="rounded border p-2" data-testid={`audio-tile-${label}`}>
      <div className="opacity-60">{label}</div>
      <div className="text-base font-semibold" data-testid="audio-tile-value">{value}</div>
      {note && <div className="opacity-60">{note}</div>}
    </div>
  );
}

function Offered({ title, tracks, fallbackLabel, empty, onAdd, testid }: { title: string; tracks: AudioTrack[]; fallbackLabel: string; empty: string; onAdd(t: AudioTrack): void; testid: string }) {
  return (
    <div className="mt-3" data-testid={testid}>
      <div className="flex items-center gap-2 text-sm font-medium">
        {title} <span className="rounded border px-1 text-xs">{tracks.length}</span>
      </div>
      {tracks.length === 0 && <div className="text-xs opacity-60">{empty}</div>}
      {tracks.map((t) => (
        <div key={trackKey(t)} className="mt-1 flex items-start gap-2 text-xs">
          <div className="min-w-0 flex-1">
            <div className="font-medium">{t.title}</div>
            <div className="opacity-70">{transcriptSummary(t.transcript)}</div>
            <div className="opacity-60">
              {t.sourceLabel || fallbackLabel} {sourceText(t)}
            </div>
          </div>
          <button className={btn} onClick={() => onAdd(t)}>加入队列</button>
        </div>
      ))}
    </div>
  );
}
