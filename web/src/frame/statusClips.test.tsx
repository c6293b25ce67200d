import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { renderApp, settle, type Rendered } from '../testing/renderApp';

describe('status bar', () => {
  let app: Rendered;
  afterEach(() => app?.unmount());
  it('shows the waiting clips of the bridge and reads them again when the window regains focus', async () => {
    localStorage.clear();
    localStorage.setItem('kv48-extension-clip-queue', JSON.stringify([{ id: 'c1', extensionId: 'e' }, { id: 'c2', extensionId: 'e' }]));
    app = await renderApp('/desktop/dashboard');
    expect(app.q('[data-testid=status-clips]')!.textContent).toBe('Clips 2');
    localStorage.setItem('kv48-extension-clip-queue', JSON.stringify([{ id: 'c1', extensionId: 'e' }]));
    await act(async () => window.dispatchEvent(new Event('focus')));
    await settle();
    expect(app.q('[data-testid=status-clips]')!.textContent).toBe('Clips 1');
  });
});
