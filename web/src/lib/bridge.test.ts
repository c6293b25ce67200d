import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  BRIDGE_UNAVAILABLE,
  hasNativeDesktopBridge,
  invokeDesktopCommand,
  subscribeNativeDesktopEvent,
} from './bridge';

// The page script that the desktop shell injects; tested here against a fake message channel.
const bridgeScript = readFileSync(resolve(__dirname, '../../../src/shell/bridge.js'), 'utf8');

type Posted = { id?: number; cmd?: string; args?: string; raw?: boolean; kind?: string; text?: string };

function freshWindow() {
  const posted: Posted[] = [];
  const w: Record<string, unknown> = {
    webkit: { messageHandlers: { zelto: { postMessage: (m: Posted) => posted.push(m) } } },
  };
  new Function('window', bridgeScript)(w);
  const internals = w.__ZELTO_INTERNALS__ as {
    answer(id: number, ok: boolean, payload: string): void;
    dispatch(event: string, payload: string): void;
  };
  return { w, posted, internals };
}

describe('command client transport', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('rejects when there is no bridge', async () => {
    expect(hasNativeDesktopBridge({})).toBe(false);
    await expect(invokeDesktopCommand('desktop_get_app_version', {}, {})).rejects.toThrow(BRIDGE_UNAVAILABLE);
  });

  it('prefers the public object and falls back to the internal one', async () => {
    const pub = vi.fn().mockResolvedValue('public');
    const internal = vi.fn().mockResolvedValue('internal');
    await expect(
      invokeDesktopCommand('x', {}, { __ZELTO__: { core: { invoke: pub } }, __ZELTO_INTERNALS__: { invoke: internal } }),
    ).resolves.toBe('public');
    await expect(invokeDesktopCommand('x', { a: 1 }, { __ZELTO_INTERNALS__: { invoke: internal } })).resolves.toBe(
      'internal',
    );
    expect(internal).toHaveBeenCalledWith('x', { a: 1 });
  });

  it('subscribing without an event interface yields a harmless no-op', async () => {
    const off = await subscribeNativeDesktopEvent('paper-engine-done', () => {}, {});
    expect(() => {
      off();
      off();
    }).not.toThrow();
  });
});

describe('injected page bridge', () => {
  it('sends {id, cmd, args} and resolves with the parsed answer', async () => {
    const { w, posted, internals } = freshWindow();
    const p = invokeDesktopCommand('desktop_get_app_version', { dbPath: null }, w);
    expect(posted).toEqual([{ id: 1, cmd: 'desktop_get_app_version', args: '{"dbPath":null}', raw: false }]);
    internals.answer(1, true, '"1.0.3"');
    await expect(p).resolves.toBe('1.0.3');
  });

  it('rejects with the plain error text and keeps overlapping calls apart', async () => {
    const { w, internals } = freshWindow();
    const a = invokeDesktopCommand('a_command_name', {}, w);
    const b = invokeDesktopCommand('b_command_name', {}, w);
    internals.answer(2, false, 'Command b_command_name not allowed by ACL');
    internals.answer(1, true, '{"ok":true}');
    await expect(b).rejects.toBe('Command b_command_name not allowed by ACL');
    await expect(a).resolves.toEqual({ ok: true });
    internals.answer(1, true, '"late"'); // a second answer is ignored
  });

  it('marks byte arguments as raw and refuses arguments that are not JSON', async () => {
    const { w, posted } = freshWindow();
    void invokeDesktopCommand('raw_command', new Uint8Array([1, 2]) as unknown as Record<string, unknown>, w);
    expect(posted[0]).toMatchObject({ args: '{}', raw: true });
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(invokeDesktopCommand('cyclic_command', cyclic, w)).rejects.toMatch(/^arguments are not JSON/);
  });

  it('rejects an answer that is not JSON instead of hanging', async () => {
    const { w, internals } = freshWindow();
    const p = invokeDesktopCommand('some_command', {}, w);
    internals.answer(1, true, '{broken');
    await expect(p).rejects.toBe('the desktop shell answered with invalid JSON');
  });

  it('delivers event payloads to listeners until they unsubscribe', async () => {
    const { w, internals } = freshWindow();
    const seen: unknown[] = [];
    const off = await subscribeNativeDesktopEvent('paper-engine-progress', (p) => seen.push(p), w);
    internals.dispatch('paper-engine-progress', '{"percent":40}');
    internals.dispatch('paper-engine-done', '{}');
    off();
    internals.dispatch('paper-engine-progress', '{"percent":80}');
    expect(seen).toEqual([{ percent: 40 }]);
  });

  it('keeps delivering to the other listeners when one throws, and ignores payloads that are not JSON', async () => {
    const { w, internals } = freshWindow();
    const api = w.__ZELTO__ as { listen(e: string, cb: (env: { payload: unknown }) => void): Promise<() => void> };
    const seen: unknown[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await api.listen('flashcard-reminder-available', () => {
      throw new Error('broken screen');
    });
    await api.listen('flashcard-reminder-available', (env) => seen.push(env.payload));
    internals.dispatch('flashcard-reminder-available', '{"due":3}');
    internals.dispatch('flashcard-reminder-available', '{not json');
    expect(seen).toEqual([{ due: 3 }]);
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });

  it('replaces alert and confirm with native boxes', async () => {
    const { w, posted, internals } = freshWindow();
    (w.alert as (m: string) => void)('hello');
    expect(posted[0]).toEqual({ kind: 'alert', text: 'hello' });
    const answer = (w.confirm as (m: string) => Promise<boolean>)('sure?');
    expect(posted[1]).toMatchObject({ kind: 'confirm', text: 'sure?' });
    internals.answer(posted[1].id!, true, 'true');
    await expect(answer).resolves.toBe(true);
  });
});
