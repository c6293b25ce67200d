import { describe, expect, it } from 'vitest';
import { goBack, goForward, loadProgress, PIN_LIMIT, recordJump, togglePin, type History, type Pin, type Position } from './readerState';

const at = (scrollTop: number): Position => ({ view: 'text', scrollTop });
describe('jump history', () => {
  it('back and forward move positions between the stacks', () => {
    let h: History = { back: [], forward: [] };
    h = recordJump(h, at(1));
    h = recordJump(h, at(2));
    const b = goBack(h, at(3))!;
    expect(b.to).toEqual(at(2));
    const f = goForward(b.history, at(2))!;
    expect(f.to).toEqual(at(3));
    expect(goForward(f.history, at(3))).toBeNull();
    expect(recordJump(b.history, at(9)).forward).toEqual([]);
  });
  it('keeps at most 50 entries, dropping the oldest', () => {
    let h: History = { back: [], forward: [] };
    for (let i = 0; i < 60; i++) h = recordJump(h, at(i));
    expect(h.back).toHaveLength(50);
    expect(h.back[0]).toEqual(at(10));
  });
});

describe('pins', () => {
  const pin = (n: number): Pin => ({ id: `figure:f${n}`, kind: 'figure', label: `F${n}`, createdAt: 't' });
  it('the thirteenth pin is refused and the list is unchanged', () => {
    let pins: Pin[] = [];
    for (let i = 0; i < PIN_LIMIT; i++) pins = togglePin(pins, pin(i)).pins;
    const r = togglePin(pins, pin(99));
    expect(r.result).toBe('full');
    expect(r.pins).toBe(pins);
  });
  it('toggling a pinned item removes it; new pins go first', () => {
    const one = togglePin([], pin(1)).pins;
    const two = togglePin(one, pin(2));
    expect(two.pins.map((p) => p.id)).toEqual(['figure:f2', 'figure:f1']);
    expect(togglePin(two.pins, pin(1))).toMatchObject({ result: 'removed', pins: [{ id: 'figure:f2' }] });
  });
});

describe('reading position', () => {
  it('a position saved 8 days ago is removed and not restored', () => {
    const now = Date.now();
    const store = new Map<string, string>([['k', JSON.stringify({ scrollTop: 5, progress: 0.1, savedAt: now - 8 * 86400000 })]]);
    const storage = { getItem: (k: string) => store.get(k) ?? null, removeItem: (k: string) => void store.delete(k) };
    expect(loadProgress(storage, 'k', now)).toBeNull();
    expect(store.has('k')).toBe(false);
    store.set('k', JSON.stringify({ scrollTop: 5, progress: 0.1, savedAt: now - 86400000 }));
    expect(loadProgress(storage, 'k', now)?.scrollTop).toBe(5);
  });
});
