// The player that holds the research-listening queue for the whole interface: it turns queued
// texts into speech one track at a time, plays the finished tracks in order through one audio
// element, and keeps the queue in browser storage.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import {
  AUDIO_QUEUE_KEY, applyResult, bumpProgress, playable, readStoredQueue, reorder, retried, startedGenerating,
  type AudioTrack, type GeneratorResult,
} from './queue';

export type TrackGenerator = (track: AudioTrack) => Promise<GeneratorResult>;

export interface AudioPlayer {
  queue: AudioTrack[];
  currentTrack: AudioTrack | null;
  currentIndex: number;
  isPlaying: boolean;
  playProgress: number;
  volume: number;
  isMuted: boolean;
  isPlayerVisible: boolean;
  /** Why the engine refused the last start, or null. */
  playbackError: string | null;
  play(trackId?: string): void;
  pause(): void;
  togglePlay(): void;
  next(): void;
  prev(): void;
  setPlayProgress(p: number): void;
  setVolume(v: number): void;
  toggleMute(): void;
  setPlayerVisible(v: boolean): void;
  addToQueue(t: AudioTrack): void;
  addTracksToQueue(ts: AudioTrack[]): void;
  retryTrack(id: string): void;
  clearCompletedTracks(): void;
  removeFromQueue(id: string): void;
  reorderQueue(from: number, to: number): void;
  clearQueue(): void;
}

const AudioContext = createContext<AudioPlayer | null>(null);

function readQueue(key: string): AudioTrack[] {
  try {
    return readStoredQueue(window.localStorage.getItem(key));
  } catch {
    return [];
  }
}

export function AudioProvider({ children, storageKey = AUDIO_QUEUE_KEY, generator }: { children: ReactNode; storageKey?: string; generator: TrackGenerator }) {
  const [queue, setQueue] = useState<AudioTrack[]>(() => readQueue(storageKey));
  // The current track is held by id, so a track that becomes ready earlier in the queue does not
  // take the place of the one playing; the last index stands in when that track is gone.
  const [currentId, setCurrentId] = useState<string | null>(null);
  const lastIndex = useRef(0);
  const [isPlaying, setPlaying] = useState(false);
  const [playProgress, setPlayProgress] = useState(0);
  const [volume, setVolume] = useState(75);
  const [isMuted, setMuted] = useState(false);
  const [isPlayerVisible, setPlayerVisible] = useState(true);
  const [playbackError, setPlaybackError] = useState<string | null>(null);
  const generatorRef = useRef(generator);
  generatorRef.current = generator;
  const running = useRef<string | null>(null);
  const alive = useRef(true);
  const audio = useRef<HTMLAudioElement | null>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Persist after every change; a full or blocked storage is ignored.
  useEffect(() => {
    try {
      window.localStorage.setItem(storageKey, JSON.stringify(queue));
    } catch {
      // the queue stays in the page
    }
  }, [queue, storageKey]);

  // Generation: one track at a time, in queue order.
  useEffect(() => {
    const generating = queue.find((t) => t.status === 'generating');
    if (generating) {
      if (!generating.transcript.trim()) {
        setQueue((q) => q.map((t) => (t.id === generating.id && t.status === 'generating' ? { ...t, status: 'failed', progress: 0, size: '--', failureReason: '缺少可生成的朗读文本' } : t)));
        return;
      }
      if (running.current) return;
      const id = generating.id;
      running.current = id;
      const bump = setTimeout(() => {
        if (alive.current) setQueue((q) => q.map((t) => (t.id === id && t.status === 'generating' ? { ...t, progress: bumpProgress(t.progress) } : t)));
      }, 220);
      const finish = (r: GeneratorResult) => {
        clearTimeout(bump);
        running.current = null;
        if (!alive.current) return;
        setQueue((q) => q.map((t) => (t.id === id && t.status === 'generating' ? applyResult(t, r) : t)));
      };
      Promise.resolve()
        .then(() => generatorRef.current(generating))
        .then(finish, (e: unknown) => finish({ ok: false, failureReason: e instanceof Error && e.message ? e.message : '朗读任务生成失败' }));
      return;
    }
    if (running.current) return;
    const queued = queue.find((t) => t.status === 'queued');
    if (!queued) return;
    const timer = setTimeout(() => {
      setQueue((q) => {
        if (q.some((t) => t.status === 'generating')) return q;
        const first = q.find((t) => t.status === 'queued');
        return first ? q.map((t) => (t.id === first.id ? startedGenerating(t) : t)) : q;
      });
    }, 120);
    return () => clearTimeout(timer);
  }, [queue]);

  const ready = useMemo(() => playable(queue), [queue]);
  let currentIndex = currentId ? ready.findIndex((t) => t.id === currentId) : -1;
  if (currentIndex < 0) currentIndex = ready.length ? Math.min(lastIndex.current, ready.length - 1) : 0;
  lastIndex.current = currentIndex;
  const currentTrack = ready[currentIndex] ?? null;
  const setCurrentIndex = useCallback((i: number) => {
    lastIndex.current = i;
    setCurrentId(ready[i]?.id ?? null);
  }, [ready]);

  // Nothing playable: the index goes back to 0 and playing stops.
  useEffect(() => {
    if (ready.length === 0 && isPlaying) setPlaying(false);
  }, [ready.length, isPlaying]);

  // One audio element for the player's whole life.
  useEffect(() => {
    if (typeof Audio === 'undefined') return;
    const el = new Audio();
    el.preload = 'auto';
    audio.current = el;
    return () => {
      if (!el.paused) el.pause();
      audio.current = null;
    };
  }, []);

  const source = currentTrack?.audioDataUrl ?? null;
  const trackId = currentTrack?.id ?? null;
  // A new current track takes its source; a track whose audio is the one the element already
  // holds (the same text spoken twice) starts from its beginning instead of staying at the end.
  const shownTrack = useRef<string | null>(null);
  useEffect(() => {
    const el = audio.current;
    if (!el || !source) return;
    const changed = shownTrack.current !== trackId;
    shownTrack.current = trackId;
    if (el.src === source) {
      if (!changed) return;
      if (el.ended) el.currentTime = 0;
    } else {
      el.src = source;
      el.load();
    }
    setPlayProgress(0);
  }, [source, trackId]);

  useEffect(() => {
    const el = audio.current;
    if (!el) return;
    el.volume = Math.min(1, Math.max(0, volume / 100));
    el.muted = isMuted;
  }, [volume, isMuted]);

  useEffect(() => {
    const el = audio.current;
    if (!el) return;
    if (isPlaying && source) {
      const started = el.play();
      if (started && typeof started.catch === 'function') started.then(() => setPlaybackError(null), refused);
    } else if (!el.paused) el.pause();
  }, [isPlaying, source, trackId]);

  const advance = useRef(() => {});
  advance.current = () => setCurrentIndex(ready.length ? (currentIndex + 1) % ready.length : 0);
  useEffect(() => {
    const el = audio.current;
    if (!el) return;
    const follow = () => {
      if (el.duration > 0 && Number.isFinite(el.duration)) setPlayProgress((el.currentTime / el.duration) * 100);
    };
    const onMeta = () => {
      if (el.currentTime > 0) follow();
    };
    const onEnded = () => {
      setPlayProgress(100);
      advance.current();
    };
    el.addEventListener('timeupdate', follow);
    el.addEventListener('loadedmetadata', onMeta);
    el.addEventListener('ended', onEnded);
    return () => {
      el.removeEventListener('timeupdate', follow);
      el.removeEventListener('loadedmetadata', onMeta);
      el.removeEventListener('ended', onEnded);
    };
  }, []);

  const refused = (e: unknown) => {
    setPlaying(false);
    setPlaybackError(e instanceof Error ? `${e.name}: ${e.message}` : String(e));
  };
  // The element is started here, inside the user's own click, since the engine refuses a
  // start with sound that no gesture asked for; the effects above keep it in step afterwards.
  const startNow = (t: AudioTrack | null | undefined) => {
    const el = audio.current;
    const src = t?.audioDataUrl;
    if (!el || !src) return;
    if (el.src !== src) {
      el.src = src;
      el.load();
    }
    const started = el.play();
    if (started && typeof started.catch === 'function') started.then(() => setPlaybackError(null), refused);
  };
  const play = useCallback(
    (trackId?: string) => {
      let track = currentTrack;
      if (trackId) {
        const i = ready.findIndex((t) => t.id === trackId);
        if (i >= 0) {
          setCurrentIndex(i);
          setPlayProgress(0);
          track = ready[i];
        }
      }
      startNow(track);
      setPlaying(true);
      setPlayerVisible(true);
    },
    [ready, setCurrentIndex, currentTrack],
  );
  const step = useCallback(
    (d: number) => {
      if (!ready.length) return;
      setCurrentIndex((currentIndex + d + ready.length) % ready.length);
      setPlayProgress(0);
    },
    [ready.length, currentIndex, setCurrentIndex],
  );
  const stop = () => {
    setPlaying(false);
    setCurrentIndex(0);
    setPlayProgress(0);
  };

  const value: AudioPlayer = {
    queue,
    currentTrack,
    currentIndex,
    isPlaying,
    playProgress,
    volume,
    isMuted,
    isPlayerVisible,
    playbackError,
    play,
    pause: () => setPlaying(false),
    togglePlay: () => {
      if (!isPlaying) startNow(currentTrack);
      setPlaying(!isPlaying);
    },
    next: () => step(1),
    prev: () => step(-1),
    setPlayProgress,
    setVolume,
    toggleMute: () => setMuted((m) => !m),
    setPlayerVisible,
    addToQueue: (t) => setQueue((q) => [...q, t]),
    addTracksToQueue: (ts) => {
      if (ts.length) setQueue((q) => [...q, ...ts]);
    },
    retryTrack: (id) => setQueue((q) => q.map((t) => (t.id === id ? retried(t) : t))),
    clearCompletedTracks: () => {
      setQueue((q) => q.filter((t) => t.status !== 'ready'));
      stop();
    },
    removeFromQueue: (id) => setQueue((q) => q.filter((t) => t.id !== id)),
    reorderQueue: (from, to) => setQueue((q) => reorder(q, from, to)),
    clearQueue: () => {
      setQueue([]);
      stop();
    },
  };
  return <AudioContext.Provider value={value}>{children}</AudioContext.Provider>;
}

export function useAudio(): AudioPlayer {
  const v = useContext(AudioContext);
  if (!v) throw new Error('useAudio must be used within AudioProvider');
  return v;
}
