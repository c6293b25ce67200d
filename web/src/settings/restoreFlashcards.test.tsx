import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { renderApp, type Rendered } from '../testing/renderApp';
import * as lib from '../data/library';
import { defaultStorage } from '../frame/shellState';
import { snapshotPath } from './StoragePanel';

// Outside the desktop program the export is a browser snapshot, and the restore reads it back.
describe('browser export and restore', { timeout: 30000 }, () => {
  let app: Rendered | null = null;
  const ref: lib.StorageRef = { dbPath: defaultStorage().dbPath };
  beforeEach(() => localStorage.clear());
  afterEach(() => {
    app?.unmount();
    app = null;
  });

  it('brings the flashcards back, all of them, with their schedule', async () => {
    for (let i = 0; i < 20; i++) await lib.createFlashcard(ref, { front: `front ${i}`, back: `back ${i}`, level: 2, daysUntilReview: i });
    app = await renderApp('/desktop/settings?panel=storage-sync&subtab=overview&thirdTab=export');
    const button = (text: string) => app!.all('button').find((b) => b.textContent?.includes(text))!;
    await app.click(button('导出 Markdown 文件'));
    localStorage.removeItem(lib.libraryKey('flashcards', ref));
    expect(await lib.listFlashcards(ref, 100)).toEqual([]);
    const path = snapshotPath(defaultStorage().exportPath, 'markdown-files', new Date().toISOString().slice(0, 10));
    await app.type('[data-testid=restore-path]', path);
    await app.click('[data-testid=restore-run]');
    const back = await lib.listFlashcards(ref, 100);
    expect(back).toHaveLength(20);
    expect(back.find((c) => c.front === 'front 7')).toMatchObject({ back: 'back 7', level: 2, daysUntilReview: 7 });
    expect(app.toasts().join()).toContain('闪卡 20');
  });
});
