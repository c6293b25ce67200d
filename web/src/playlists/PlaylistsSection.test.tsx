import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { libraryKey } from '../data/library';
import { defaultStorage } from '../frame/shellState';
import { REMOTE_UNAVAILABLE } from '../lib/remote';
import { renderApp, settle, type Rendered } from '../testing/renderApp';

// Without a remote service: the remote parts fail with the client's own text, the local ones work.
describe('playlists section without a remote service', () => {
  let app: Rendered;
  const ref = { dbPath: defaultStorage().dbPath };
  const vp = { id: 'v1', content: 'Anchors matter', sourceType: 'MANUAL', sourceId: 'desktop-shell', citations: [], isPrivate: true,
    createdAt: '2026-01-01T00:00:00Z', updatedAt: '2026-01-01T00:00:00Z', syncStatus: 'PENDING_PUSH', versionHash: 'vp-1' };
  beforeEach(() => {
    localStorage.clear();
    localStorage.setItem(libraryKey('viewpoints', ref), JSON.stringify([vp]));
  });
  afterEach(() => app?.unmount());

  it('quotes a viewpoint into the editor note, keeps create off without a title, and shows the failure of a create', async () => {
    app = await renderApp('/desktop/playlists');
    expect(app.q<HTMLButtonElement>('[data-testid=playlist-create]')!.disabled).toBe(true);
    const insert = app.all<HTMLButtonElement>('[data-testid=playlist-shelf] button').find((b) => b.textContent === '插入编者按')!;
    await app.click(insert);
    expect(app.q<HTMLTextAreaElement>('[data-testid=playlist-note]')!.value).toBe('观点摘录：Anchors matter');
    await app.type('[data-testid=playlist-title]', 'Sparse reading');
    await app.click('[data-testid=playlist-create]');
    await settle();
    expect(app.toasts().some((t) => t.includes('创建失败') && t.includes(REMOTE_UNAVAILABLE))).toBe(true);
    expect(app.q('[data-testid=playlist-library]')!.textContent).toContain('0 total');
  });
});
