import { describe, expect, it } from 'vitest';
import { noteDisplay } from './BlockExtras';
import { doubleClickAction, modifierAction } from './TextView';
import type { ReaderNote } from './payload';

const note = (over: Partial<ReaderNote>): ReaderNote => ({ id: 'n', blockId: 'b', locator: null, text: 't', note: '', type: 'highlight', color: null, isPaid: false, price: 0, isUnlocked: false, ...over });

describe('the notes under a text-view block', () => {
  it.each([
    [{ isPaid: true, price: 49, author: 'Bo' }, { kind: 'locked', price: 49, author: 'Bo' }],
    [{ isPaid: true, isUnlocked: true, note: 'deep' }, { kind: 'unlocked', note: 'deep' }],
    [{ note: 'mine', color: 'green' }, { kind: 'note', note: 'mine', color: 'green' }],
    [{ type: 'viewpoint' }, { kind: 'chip', label: '观点' }],
    [{}, { kind: 'chip', label: '划线' }],
  ])('%o shows as %o', (over, want) => expect(noteDisplay(note(over))).toEqual(want));
});

describe('modifiers of the text view', () => {
  const e = (o: Partial<{ altKey: boolean; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }>) => ({ altKey: false, shiftKey: false, ctrlKey: false, metaKey: false, ...o });
  it.each([
    [{ altKey: true }, 'highlight'], [{ ctrlKey: true }, 'viewpoint'], [{ metaKey: true }, 'viewpoint'], [{}, null], [{ shiftKey: true }, null],
  ])('a mouse-up over a selection with %o: %s', (mods, want) => expect(modifierAction(e(mods))).toBe(want));
  it.each([
    [{ ctrlKey: true }, 'viewpoint'], [{ metaKey: true }, 'viewpoint'], [{ altKey: true }, 'highlight'], [{ shiftKey: true }, 'highlight'], [{}, 'focus'],
  ])('a double-click with %o: %s', (mods, want) => expect(doubleClickAction(e(mods))).toBe(want));
});
