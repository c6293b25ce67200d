import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AudioProvider, useAudio, type AudioPlayer } from './AudioProvider';
import { AUDIO_QUEUE_KEY, makeTrack, type AudioTrack, type GeneratorResult } from './queue';

let player: AudioPlayer;
function Probe() {
  player = useAudio();
  return null;
}

// A generator whose answers the test gives, one pending request at a time.
function controlled() {
  const calls: AudioTrack[] = [];
  let answer: ((r: GeneratorResult) => void) | null = null;
  const generator = (t: AudioTrack) => {
    calls.push(t);
    return new Promise<GeneratorResult>((resolve) => (answer = resolve));
  };
  return { calls, generator, answer: (r: GeneratorResult) => answer?.(r) };
}

describe('audio player', () => {
  let host: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    vi.useFakeTimers();
    localStorage.clear();
    host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    vi.useRealTimers();
  });
  const mount = (generator: (t: AudioTrack) => Promise<GeneratorResult>) =>
    act(() =>
      root.render(
        <AudioProvider generator={generator}>
          <Probe />
        </AudioProvider>,
      ),
    );
  const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  const status = () => player.queue.map((t) => t.status);

  it('generates one track at a time, in queue order, and keeps the queue in storage', async () => {
    const g = controlled();
    mount(g.generator);
    act(() => player.addTracksToQueue([makeTrack({ title: 'A', content: 'first text' }), makeTrack({ title: 'B', content: 'second text' })]));
    expect(status()).toEqual(['queued', 'queued']);
    await tick(120);
    expect(status()).toEqual(['generating', 'queued']);
    expect(g.calls.map((t) => t.title)).toEqual(['A']);
    await tick(220);
    expect(player.queue[0].progress).toBe(36);
    await tick(1000);
    expect(status()).toEqual(['generating', 'queued']);
    await act(async () => g.answer({ ok: true, audioDataUrl: 'data:audio/wav;base64,AA', providerLabel: 'Local Speech' }));
    expect(status()).toEqual(['ready', 'queued']);
    await tick(120);
    expect(status()).toEqual(['ready', 'generating']);
    await act(async () => g.answer({ ok: false, failureReason: 'speech route refused' }));
    expect(player.queue[1]).toMatchObject({ status: 'failed', failureReason: 'speech route refused', size: '--' });
    const stored = JSON.parse(localStorage.getItem(AUDIO_QUEUE_KEY) ?? '[]');
    expect(stored.map((t: AudioTrack) => t.status)).toEqual(['ready', 'failed']);

    // Retried, it is generated again when its turn comes.
    act(() => player.retryTrack(player.queue[1].id));
    expect(status()).toEqual(['ready', 'queued']);
    await tick(120);
    expect(g.calls.map((t) => t.title)).toEqual(['A', 'B', 'B']);
  });

  it('fails a blank text at once and a throwing generator with its message', async () => {
    mount(async (t) => {
      if (t.title === 'boom') throw new Error('speech server down');
      return { ok: true };
    });
    act(() => player.addToQueue({ ...makeTrack({ title: 'blank', content: 'x' }), transcript: '   ' }));
    await tick(120);
    expect(player.queue[0]).toMatchObject({ status: 'failed', failureReason: '缺少可生成的朗读文本' });
    act(() => player.addToQueue(makeTrack({ title: 'boom', content: 'x' })));
    await tick(120);
    await tick(0);
    expect(player.queue[1]).toMatchObject({ status: 'failed', failureReason: 'speech server down' });
  });

  it('reads the stored queue (dropping untitled members) and regenerates a track left generating', async () => {
    const left = { ...makeTrack({ title: 'Left', content: 'left text' }), status: 'generating' };
    localStorage.setItem(AUDIO_QUEUE_KEY, JSON.stringify([left, { id: 'x' }]));
    const g = controlled();
    mount(g.generator);
    await tick(0);
    expect(player.queue.map((t) => t.title)).toEqual(['Left']);
    expect(g.calls.map((t) => t.title)).toEqual(['Left']);
  });

  it('plays ready tracks in order, wraps around, and keeps the playing track when another becomes ready', async () => {
    const g = controlled();
    const ready = (title: string) => makeTrack({ title, content: title, status: 'ready' });
    mount(g.generator);
    const pending = makeTrack({ title: 'Pending', content: 'later' });
    act(() => player.addTracksToQueue([pending, ready('R1'), ready('R2')]));
    act(() => player.play(player.queue[2].id));
    expect(player.currentTrack?.title).toBe('R2');
    expect(player.isPlaying).toBe(true);
    await tick(120);
    await act(async () => g.answer({ ok: true }));
    expect(status()).toEqual(['ready', 'ready', 'ready']);
    expect(player.currentTrack?.title).toBe('R2');
    act(() => player.next());
    expect(player.currentTrack?.title).toBe('Pending');
    act(() => player.prev());
    expect(player.currentTrack?.title).toBe('R2');
    act(() => player.clearCompletedTracks());
    expect(player.queue).toEqual([]);
    expect(player.isPlaying).toBe(false);
    expect(player.currentTrack).toBeNull();
  });

  it('refuses use outside the player', () => {
    expect(() => act(() => root.render(<Probe />))).toThrow('useAudio must be used within AudioProvider');
  });
});
