import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ThemeProvider, useTheme } from '../theme/ThemeProvider';
import { DesktopShellProvider, useDesktopShell, type ShellStore } from './DesktopShellProvider';
import { SHELL_MIRROR_KEY } from './shellState';

const W = window as unknown as Record<string, unknown>;
let shell: ShellStore;
let modeOverride = '';
function Probe() {
  shell = useDesktopShell();
  modeOverride = useTheme().modeOverride;
  return null;
}

type Handler = (args: Record<string, unknown>) => unknown;
function bridge(handlers: Record<string, Handler>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  W.__ZELTO__ = {
    core: {
      invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
        calls.push([cmd, args]);
        const h = handlers[cmd];
        if (!h) return [];
        return h(args);
      },
    },
  };
  return calls;
}
const flush = () => act(async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
});

describe('shell store', () => {
  let root: Root;
  beforeEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    localStorage.clear();
    window.matchMedia = (() => ({ matches: false, addEventListener() {}, removeEventListener() {} })) as never;
    root = createRoot(document.createElement('div'));
  });
  afterEach(() => {
    act(() => root.unmount());
    delete W.__ZELTO__;
  });
  const mount = async () => {
    await act(async () =>
      root.render(
        <ThemeProvider>
          <DesktopShellProvider>
            <Probe />
          </DesktopShellProvider>
        </ThemeProvider>,
      ),
    );
    await flush();
  };

  it('throws outside its provider', () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => act(() => root.render(<Probe />))).toThrow('useDesktopShell must be used within DesktopShellProvider');
    err.mockRestore();
  });

  it('a failed load never sends a save that would wipe the stored keys', async () => {
    localStorage.setItem(SHELL_MIRROR_KEY, JSON.stringify({ aiProviders: { openai: { apiKey: '' } } }));
    const calls = bridge({ desktop_load_shell_state: () => Promise.reject('disk error') });
    await mount();
    expect(shell.isHydrating).toBe(false);
    await act(async () => shell.setAirGapped(true));
    await act(async () => shell.flushShellState());
    await flush();
    expect(calls.map((c) => c[0])).not.toContain('desktop_save_shell_state');
    expect(JSON.parse(localStorage.getItem(SHELL_MIRROR_KEY)!).airGapped).toBe(true);
  });

  it('after a good load a change is saved (after a pause, or on flush) with the core keys, the mirror has them blank', async () => {
    const calls = bridge({
      desktop_load_shell_state: () => ({ schemaVersion: 2, aiProviders: { openai: { apiKey: 'sk-core', enabled: true } }, preferences: { themeMode: 'light' } }),
    });
    await mount();
    expect(modeOverride).toBe('light');
    expect(calls.map((c) => c[0])).not.toContain('desktop_save_shell_state');
    await act(async () => shell.setAirGapped(true));
    await flush();
    expect(calls.map((c) => c[0])).not.toContain('desktop_save_shell_state');
    await act(async () => shell.flushShellState());
    await flush();
    const saves = calls.filter((c) => c[0] === 'desktop_save_shell_state');
    expect(saves).toHaveLength(1);
    const state = saves[0][1].state as { airGapped: boolean; syncStatus: string; aiProviders: { openai: { apiKey: string } }; runtime?: unknown };
    expect(state).toMatchObject({ airGapped: true, syncStatus: 'offline', aiProviders: { openai: { apiKey: 'sk-core' } } });
    expect(state.runtime).toBeUndefined();
    expect(JSON.parse(localStorage.getItem(SHELL_MIRROR_KEY)!).aiProviders.openai.apiKey).toBe('');
  });

  it('without a bridge shows the defaults and writes the mirror once loaded', async () => {
    await mount();
    expect(shell.runtime.kind).toBe('browser');
    expect(shell.localViewpoints).toEqual([]);
    expect(JSON.parse(localStorage.getItem(SHELL_MIRROR_KEY)!).schemaVersion).toBe(2);
  });

  it('a created viewpoint goes first in its list, replacing one with the same id', async () => {
    bridge({
      desktop_load_shell_state: () => ({}),
      list_viewpoints: () => [{ id: 'a', content: 'x', createdAt: '2020' }, { id: 'b', content: 'y', createdAt: '2019' }],
      create_viewpoint: () => ({ id: 'b', content: 'new', createdAt: '2021', syncStatus: 'PENDING_PUSH' }),
    });
    await mount();
    await act(async () => void (await shell.createLocalViewpoint({ content: 'new', isPrivate: true })));
    expect(shell.localViewpoints.map((v) => [v.id, v.content])).toEqual([['b', 'new'], ['a', 'x']]);
    expect(shell.syncQueueDepth).toBe(1);
  });

  it('with a core, library commands get no placeholder database path', async () => {
    const calls = bridge({ desktop_load_shell_state: () => Promise.reject('desktop settings and schedules is not built yet') });
    await mount();
    const library = calls.filter((c) => c[0].startsWith('list_'));
    expect(library.map((c) => c[0]).sort()).toEqual(['list_annotations', 'list_flashcards', 'list_local_articles', 'list_local_books', 'list_local_papers', 'list_viewpoints']);
    for (const [, args] of library) expect(args).not.toHaveProperty('dbPath');
    await act(async () => void (await shell.createLocalViewpoint({ content: 'x', isPrivate: true }).catch(() => null)));
    expect(calls.find((c) => c[0] === 'create_viewpoint')![1]).not.toHaveProperty('dbPath');
  });

  it('with a core that reports its database, that path is what the library commands get', async () => {
    const calls = bridge({ desktop_load_shell_state: () => ({ storage: { dbPath: '/data/Zeltoria/local/knowledge.sqlite' } }) });
    await mount();
    for (const [, args] of calls.filter((c) => c[0].startsWith('list_'))) expect(args.dbPath).toBe('/data/Zeltoria/local/knowledge.sqlite');
  });

  it('reloads its lists when the window regains focus and on F5 or Ctrl+R', async () => {
    let papers: unknown[] = [];
    const calls = bridge({ list_local_papers: () => papers });
    await mount();
    expect(shell.localPapers).toEqual([]);
    papers = [{ id: 'p', title: 'T', authors: [], year: 0, sourceUrl: 'u', abstractText: 'a', createdAt: 't', updatedAt: 't', syncStatus: 'SYNCED', versionHash: 'paper-1' }];
    await act(async () => void window.dispatchEvent(new Event('focus')));
    await flush();
    expect(shell.localPapers.map((p) => p.id)).toEqual(['p']);
    const count = () => calls.filter((c) => c[0] === 'list_local_papers').length;
    for (const init of [{ key: 'F5' }, { key: 'r', ctrlKey: true }]) {
      const before = count();
      const e = new KeyboardEvent('keydown', { ...init, cancelable: true });
      await act(async () => void window.dispatchEvent(e));
      await flush();
      expect(e.defaultPrevented).toBe(true);
      expect(count()).toBe(before + 1);
    }
  });

  it('a failing list is shown as an error toast and leaves the other lists loaded', async () => {
    bridge({ list_annotations: () => Promise.reject('database is locked'), list_viewpoints: () => [{ id: 'v', content: 'c', createdAt: 't' }] });
    const { Toaster } = await import('./toast');
    const host = document.createElement('div');
    document.body.append(host);
    const toasts = createRoot(host);
    await act(async () => toasts.render(<Toaster />));
    await mount();
    expect(shell.localViewpoints).toHaveLength(1);
    expect(host.querySelector('[role=alert]')?.textContent).toContain('database is locked');
    act(() => toasts.unmount());
    host.remove();
  });
});
