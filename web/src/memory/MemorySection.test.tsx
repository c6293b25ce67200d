import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { libraryKey } from '../data/library';
import { defaultStorage } from '../frame/shellState';
import { renderApp, settle, type Rendered } from '../testing/renderApp';

const ref = { dbPath: defaultStorage().dbPath };
const seed = (kind: 'viewpoints' | 'flashcards' | 'annotations', list: object[]) => localStorage.setItem(libraryKey(kind, ref), JSON.stringify(list));
const stored = (kind: 'flashcards') => JSON.parse(localStorage.getItem(libraryKey(kind, ref)) ?? '[]') as Array<Record<string, unknown>>;
const at = (daysAgo: number) => new Date(Date.now() - daysAgo * 86_400_000).toISOString();
const card = (id: string, extra: object = {}) => ({
  id, front: `Q ${id}`, back: `A ${id}`, source: '手写', sourceType: 'MANUAL', sourceId: `viewpoint:${id}`, level: 1, daysUntilReview: 0,
  reviewCount: 0, lastReviewedAt: null, ease: 2.5, rep: 0, interval: 0, createdAt: at(5), updatedAt: at(5), ...extra,
});

describe('memory section', () => {
  let app: Rendered;
  beforeEach(() => localStorage.clear());
  afterEach(() => app?.unmount());

  it('shows the empty deck text without any library', async () => {
    app = await renderApp('/desktop/memory');
    expect(app.q('[data-testid=memory-empty]')!.textContent).toBe('还没有可复习的本地闪卡。先写观点、批注，或导入论文与图书。');
    expect(app.q('[data-testid=memory-summary]')!.textContent).toBe('当前共有 0 张卡片，0 张待复习。');
  });

  it('deals suggestions without grading and writes one as a local flashcard', async () => {
    seed('viewpoints', [{ id: 'v1', content: '慢读胜过快读', sourceType: 'MANUAL', sourceId: 'desktop-shell', citations: [], isPrivate: true,
      createdAt: at(1), updatedAt: at(1), syncStatus: 'PENDING_PUSH', versionHash: 'vp-1' }]);
    app = await renderApp('/desktop/memory');
    expect(app.q('[data-testid=memory-deck]')!.dataset.persistent).toBe('no');
    expect(app.q('[data-testid=memory-card-text]')!.textContent).toBe('这条观点的核心判断是什么？');
    await app.click('[data-testid=memory-card]');
    expect(app.q('[data-testid=memory-card-text]')!.textContent).toBe('慢读胜过快读');
    expect(app.q('[data-testid=memory-forgot]')).toBeNull();
    expect(app.q('[data-testid=memory-remembered]')).toBeNull();
    expect(app.q('[data-testid=memory-poster]')).not.toBeNull(); // its source id names the viewpoint
    await app.click('[data-testid=memory-adopt]');
    expect(stored('flashcards')[0]).toMatchObject({ front: '这条观点的核心判断是什么？', back: '慢读胜过快读', sourceType: 'MANUAL', sourceId: 'viewpoint:v1', level: 2, daysUntilReview: 0 });
    expect(app.toasts().some((t) => t.includes('建议卡片已写入本地闪卡'))).toBe(true);
    expect(app.q('[data-testid=memory-deck]')!.dataset.persistent).toBe('yes');
  });

  it('grades the due card, moves on after 记得 and marks it reviewed', async () => {
    seed('flashcards', [card('later', { daysUntilReview: 4, lastReviewedAt: at(0), reviewCount: 1 }), card('due')]);
    app = await renderApp('/desktop/memory');
    expect(app.q('[data-testid=memory-summary]')!.textContent).toBe('当前共有 2 张卡片，1 张待复习。');
    expect(app.q('[data-testid=memory-card]')!.dataset.cardId).toBe('due');
    expect(app.q('[data-testid=memory-schedule]')!.textContent).toBe('今天复习 · new');
    await app.click('[data-testid=memory-card]');
    await app.click('[data-testid=memory-remembered]');
    const reviewed = stored('flashcards').find((c) => c.id === 'due')!;
    expect(reviewed.reviewCount).toBe(1);
    expect(reviewed.lastReviewedAt).toBeTruthy();
    expect(app.q('[data-testid=memory-card]')!.textContent).toContain('问题 · 2/2');
    expect(app.all('[data-testid=memory-progress] span').some((s) => s.dataset.state === 'reviewed')).toBe(true);
    expect(app.q('[data-testid=memory-recent]')!.textContent).toContain('Q due');
  });

  it('selects the card a route names and badges it', async () => {
    seed('flashcards', [card('a'), card('b', { daysUntilReview: 3, lastReviewedAt: at(0) })]);
    app = await renderApp('/desktop/memory?flashcard=b');
    expect(app.q('[data-testid=memory-card]')!.dataset.cardId).toBe('b');
    expect(app.q('[data-testid=memory-focused]')!.textContent).toBe('当前来源');
    await app.click('[data-testid=memory-prev]');
    expect(app.q('[data-testid=memory-card]')!.dataset.cardId).toBe('a');
    expect(app.q<HTMLButtonElement>('[data-testid=memory-prev]')!.disabled).toBe(true);
  });
});

describe('flashcard reminder', () => {
  type Listener = (e: { payload: unknown }) => void;
  const W = window as unknown as { __ZELTO__?: unknown };
  let listeners: Record<string, Listener> = {};
  let summary: unknown;
  let app: Rendered;
  beforeEach(() => {
    localStorage.clear();
    listeners = {};
    W.__ZELTO__ = {
      core: {
        invoke: async (cmd: string) => {
          if (cmd === 'get_due_flashcards_summary') return summary;
          if (cmd.startsWith('list_')) return [];
          if (cmd === 'desktop_load_shell_state') return Promise.reject('no state');
          return null;
        },
      },
      event: { listen: async (name: string, cb: Listener) => ((listeners[name] = cb), () => delete listeners[name]) },
    };
  });
  afterEach(() => {
    app?.unmount();
    delete W.__ZELTO__;
  });

  it('shows the due cards once each and opens the deck', async () => {
    summary = { totalDue: 3, overdue: 1, dueToday: 3, dueTomorrow: 0 };
    app = await renderApp('/desktop/dashboard');
    expect(app.q('[data-testid=reminder-count]')!.textContent).toBe('3');
    expect(app.q('[data-testid=reminder-body]')!.textContent).toContain('张闪卡等待复习（1 张已逾期）');
    await app.click('[data-testid=reminder-start]');
    expect(app.where()).toBe('/desktop/memory');
    expect(app.q('[data-testid=flashcard-reminder]')).toBeNull();
  });

  it('stays hidden for nothing due, and shows on an event even with zero counts', async () => {
    summary = { totalDue: 0, overdue: 0, dueToday: 0, dueTomorrow: 0 };
    app = await renderApp('/desktop/viewpoints');
    expect(app.q('[data-testid=flashcard-reminder]')).toBeNull();
    await act(async () => listeners['flashcard-reminder-available']({ payload: { totalDue: 0, overdue: 0, dueToday: 0, dueTomorrow: 0 } }));
    await settle();
    expect(app.q('[data-testid=reminder-body]')!.textContent).toContain('今日闪卡已全部复习完毕');
    await app.click('[data-testid=reminder-toggle]');
    expect(app.q('[data-testid=reminder-body]')).toBeNull();
    await app.click('[data-testid=reminder-close]');
    expect(app.q('[data-testid=flashcard-reminder]')).toBeNull();
  });
});
