import { describe, expect, it } from 'vitest';
import { composerPlace, toolbarPlace } from './PaperViews';

const win = { width: 1200, height: 800 };
describe('where the selection toolbar and the composer open', () => {
  it.each([
    ['above the selection when there is room', { left: 300, top: 400, bottom: 420 }, { left: 300, top: 356 }],
    ['below it near the top of the window', { left: 300, top: 30, bottom: 50 }, { left: 300, top: 62 }],
    ['kept inside the right edge', { left: 1100, top: 400, bottom: 420 }, { left: 1200 - 420 - 8, top: 356 }],
    ['kept inside the left edge', { left: -20, top: 400, bottom: 420 }, { left: 8, top: 356 }],
  ])('the toolbar sits %s', (_name, at, want) => expect(toolbarPlace(at, win)).toEqual(want));
  it.each([
    ['below the selection', { left: 200, top: 100, bottom: 120 }, { left: 200, top: 128 }],
    ['at most 26.75 rem from the right edge', { left: 1100, top: 100, bottom: 120 }, { left: 1200 - 26.75 * 16, top: 128 }],
    ['at most 15 rem from the bottom', { left: 200, top: 700, bottom: 720 }, { left: 200, top: 800 - 15 * 16 }],
  ])('the composer opens %s', (_name, at, want) => expect(composerPlace(at, win, 16)).toEqual(want));
});
