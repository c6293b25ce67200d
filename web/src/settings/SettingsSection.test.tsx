import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { renderApp, type Rendered } from '../testing/renderApp';
import { SHELL_MIRROR_KEY } from '../frame/shellState';

const W = window as unknown as Record<string, unknown>;
const mirror = () => JSON.parse(localStorage.getItem(SHELL_MIRROR_KEY) ?? '{}');

// The whole interface renders per case; on a machine under load that can take seconds.
describe('settings section in the page', { timeout: 30000 }, () => {
  let app: Rendered | null = null;
  beforeEach(() => localStorage.clear());
  afterEach(() => {
    app?.unmount();
    app = null;
    delete W.__ZELTO__;
  });

  it('an unknown panel shows the OpenAI card; edits reach the store and its mirror', async () => {
    app = await renderApp('/desktop/settings?panel=bogus&subtab=nope');
    expect(app.q('[data-testid=section-settings]')?.dataset.panel).toBe('ai-models');
    expect(app.q('[data-testid=provider-openai]')).not.toBeNull();
    expect(app.q<HTMLInputElement>('[data-testid=provider-openai-key]')!.type).toBe('password');
    await app.type('[data-testid=provider-openai-model]', 'gpt-test');
    expect(mirror().aiProviders.openai.model).toBe('gpt-test');
    await app.click('[data-testid=settings-panel-preferences]');
    expect(app.where()).toBe('/desktop/settings?panel=preferences&subtab=system&thirdTab=baseline');
  });

  it('the air-gapped preset sets its five values; a later channel change shows 自定义', async () => {
    app = await renderApp('/desktop/settings?panel=preferences&subtab=system&thirdTab=presets');
    expect(app.q('[data-testid=preset-current]')?.textContent).toBe('当前预设：本地优先');
    await app.click('[data-testid=preset-air-gapped]');
    expect(app.q('[data-testid=preset-current]')?.textContent).toBe('当前预设：飞行工作台');
    expect(mirror()).toMatchObject({
      airGapped: true,
      preferences: { modelRoutingMode: 'local-only', backgroundSyncEnabled: false, updateChannel: 'off', notifications: false },
    });
    expect(app.toasts().some((t) => t.includes('主权预设已应用'))).toBe(true);
    await app.click('[data-testid=settings-third-updates]');
    await app.click('[data-testid=pref-updateChannel-prompt]');
    await app.click('[data-testid=settings-third-presets]');
    expect(app.q('[data-testid=preset-current]')?.textContent).toBe('当前预设：自定义');
  });

  it('the update panel outside the desktop program cannot check', async () => {
    app = await renderApp('/desktop/settings?panel=preferences&subtab=system&thirdTab=updates');
    expect(app.q('[data-testid=update-status]')?.textContent).toBe('当前环境不支持应用内更新。');
    expect(app.q<HTMLButtonElement>('[data-testid=update-check]')!.disabled).toBe(true);
  });

  it('a blank restore path asks for one and calls nothing; a disabled Joplin is checked in the page', async () => {
    const calls: string[] = [];
    W.__ZELTO__ = { core: { invoke: async (cmd: string) => (calls.push(cmd), cmd === 'desktop_load_shell_state' ? {} : []) } };
    app = await renderApp('/desktop/settings?panel=storage-sync&subtab=overview&thirdTab=export');
    await app.type('[data-testid=restore-path]', '   ');
    await app.click('[data-testid=restore-run]');
    expect(app.toasts()).toContain('请输入导出目录路径');
    await app.click('[data-testid=note-joplin-health]');
    expect(app.q('[data-testid=note-joplin-health-result]')?.textContent).toContain('Joplin Clipper 当前未启用。');
    expect(calls).not.toContain('desktop_restore_markdown');
    expect(calls).not.toContain('desktop_check_note_target_health');
  });

  it('the image host address is a password field and reaches the store under noteExport.imageHost', async () => {
    app = await renderApp('/desktop/settings?panel=storage-sync&subtab=overview&thirdTab=export');
    const field = app.q<HTMLInputElement>('[data-testid=export-image-host-endpoint]')!;
    expect(field.type).toBe('password');
    expect(field.value).toBe('');
    await app.type('[data-testid=export-image-host-endpoint]', 'https://img.example/upload');
    expect(mirror().preferences.noteExport.imageHost).toEqual({ endpointUrl: 'https://img.example/upload' });
  });

  it('a routing override equal to the global mode is removed', async () => {
    app = await renderApp('/desktop/settings?panel=ai-models&subtab=local&thirdTab=routing');
    const select = () => app!.q<HTMLSelectElement>('[data-testid=routing-feature-rag-query] select')!;
    const pick = async (v: string) => {
      const { act } = await import('react');
      await act(async () => {
        select().value = v;
        select().dispatchEvent(new Event('change', { bubbles: true }));
      });
    };
    await pick('cloud-first');
    expect(mirror().preferences.featureModelOverrides).toEqual({ 'rag-query': 'cloud-first' });
    expect(app.q('[data-testid=routing-feature-rag-query]')?.textContent).toContain('覆盖');
    await pick('local-first');
    expect(mirror().preferences.featureModelOverrides).toEqual({});
  });
});
