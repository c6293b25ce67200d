import { describe, expect, it } from 'vitest';
import type { Annotation, Book, Flashcard, Paper, Viewpoint } from '../data/records';
import { DAY_MS, normalizeDueSummary, orderDeck, reminderWanted, scheduleCard, suggestCards, waitingCount } from './schedule';

const NOW = Date.parse('2026-03-10T12:00:00Z');
const iso = (ms: number) => new Date(ms).toISOString();
const card = (id: string, extra: Partial<Flashcard> = {}): Flashcard => ({
  id, front: `front ${id}`, back: `back ${id}`, source: 's', sourceType: null, sourceId: null, level: 1, daysUntilReview: 0, reviewCount: 0,
  lastReviewedAt: null, ease: 2.5, rep: 0, interval: 0, createdAt: iso(NOW - 10 * DAY_MS), updatedAt: iso(NOW - 10 * DAY_MS), ...extra,
});

describe('card schedule', () => {
  it.each([
    ['zero days is due today', card('a'), { dueNow: true, urgency: 'today', bucket: 'due', scheduleLabel: '今天复习', overdueDays: 0 }],
    ['reviewed 3 days ago with 2 to go is overdue by 1 day',
      card('b', { daysUntilReview: 2, lastReviewedAt: iso(NOW - 3 * DAY_MS) }),
      { dueNow: true, urgency: 'overdue', overdueDays: 1, scheduleLabel: '已逾期 1 天' }],
    ['mastered level 5 days ahead is upcoming',
      card('c', { level: 4, daysUntilReview: 5, lastReviewedAt: iso(NOW) }),
      { dueNow: false, urgency: 'later', bucket: 'upcoming', reviewStage: 'mastered', scheduleLabel: '5 天后复习' }],
    ['mastered level 8 days ahead is mastered',
      card('d', { level: 4, daysUntilReview: 8, lastReviewedAt: iso(NOW) }),
      { urgency: 'mastered', bucket: 'mastered', scheduleLabel: '长期记忆 · 8 天后' }],
    ['one day ahead is tomorrow', card('e', { level: 2, daysUntilReview: 1, lastReviewedAt: iso(NOW) }),
      { urgency: 'tomorrow', bucket: 'upcoming', reviewStage: 'learning', scheduleLabel: '明天复习' }],
    ['an unreadable review time falls back to the update time',
      card('f', { daysUntilReview: 3, lastReviewedAt: 'not a time', updatedAt: iso(NOW - DAY_MS) }), { dueNow: false, daysAhead: 2 }],
  ])('%s', (_name, c, want) => expect(scheduleCard(c, NOW)).toMatchObject(want));

  it('marks vocabulary cards by their source type', () => {
    expect(scheduleCard(card('v', { sourceType: 'EXTENSION_VOCABULARY' }), NOW).kind).toBe('vocabulary');
    expect(scheduleCard(card('w', { sourceType: 'MANUAL' }), NOW).kind).toBe('flashcard');
  });

  it('orders due by overdue days, reviews and level, then upcoming with tomorrow first, then mastered', () => {
    const d = orderDeck(
      [
        card('today-reviewed', { reviewCount: 2 }),
        card('today-fresh'),
        card('overdue-2', { daysUntilReview: 1, lastReviewedAt: iso(NOW - 3 * DAY_MS) }),
        card('later', { daysUntilReview: 3, lastReviewedAt: iso(NOW) }),
        card('tomorrow', { daysUntilReview: 1, lastReviewedAt: iso(NOW) }),
        card('mastered-far', { level: 5, daysUntilReview: 20, lastReviewedAt: iso(NOW) }),
        card('mastered-near', { level: 4, daysUntilReview: 9, lastReviewedAt: iso(NOW) }),
      ],
      NOW,
    );
    expect(d.ordered.map((c) => c.id)).toEqual(['overdue-2', 'today-fresh', 'today-reviewed', 'tomorrow', 'later', 'mastered-near', 'mastered-far']);
    expect(d.overdue.map((c) => c.id)).toEqual(['overdue-2']);
    expect(d.dueToday.map((c) => c.id)).toEqual(['today-fresh', 'today-reviewed']);
    expect(d.tomorrow.map((c) => c.id)).toEqual(['tomorrow']);
  });
});

describe('suggested cards', () => {
  const annotation = (id: string, extra: Partial<Annotation> = {}) =>
    ({ id, targetType: 'PAPER', targetId: 'p1', blockId: 'b1', selectedText: '', note: '', sourceType: null, sourceId: null, citations: [],
      type: 'highlight', isPaid: false, price: 0, isUnlocked: false, author: null, createdAt: iso(NOW), updatedAt: iso(NOW),
      syncStatus: 'PENDING_PUSH', versionHash: 'ann-x', highlightColor: null, ...extra }) as Annotation;
  const viewpoint = (id: string, content: string, sourceType: string | null = 'MANUAL') =>
    ({ id, content, sourceType, sourceId: null, citations: [], isPrivate: true, createdAt: iso(NOW), updatedAt: iso(NOW), syncStatus: 'PENDING_PUSH', versionHash: 'vp-x' }) as Viewpoint;

  it('builds annotation cards with the cut quote, the note, the source and the schedule', () => {
    const long = 'a'.repeat(30) + '   ' + 'b'.repeat(30);
    const [first, second, third] = suggestCards({
      annotations: [
        annotation('a1', { selectedText: long, note: '重点', isPaid: true }),
        annotation('a2', { note: '只有批注', sourceType: 'READER_SELECTION', sourceId: 'p1:b1' }),
        annotation('a3', { selectedText: 'only quote' }),
      ],
      viewpoints: [], papers: [], books: [],
    });
    expect(first).toMatchObject({
      id: 'annotation:a1', front: `这段内容在强调什么？\n${'a'.repeat(30)} ${'b'.repeat(11)}…`, back: '重点', source: 'PAPER/p1',
      sourceType: 'READER_WORKBENCH', sourceId: 'p1:b1', level: 3, daysUntilReview: 0,
    });
    expect(second).toMatchObject({ front: 'PAPER/p1#b1 的关键批注是什么？', back: '只有批注', source: 'READER_SELECTION', sourceType: 'READER_SELECTION', sourceId: 'p1:b1', level: 2, daysUntilReview: 1 });
    expect(third).toMatchObject({ back: 'only quote', daysUntilReview: 2 });
  });

  it('gives one card for an annotation and a viewpoint with the same front and back, and skips blank ones', () => {
    const cards = suggestCards({
      annotations: [],
      viewpoints: [viewpoint('v1', '同一句话'), viewpoint('v2', '同一句话', 'READER_RAG'), viewpoint('v3', '   ')],
      papers: [], books: [],
    });
    expect(cards.map((c) => c.id)).toEqual(['viewpoint:v1']);
    expect(cards[0]).toMatchObject({ front: '这条观点的核心判断是什么？', source: 'MANUAL', sourceType: 'MANUAL', sourceId: 'viewpoint:v1' });
  });

  it('builds paper and book cards', () => {
    const paper = { id: 'p1', title: 'Attention', authors: ['A', 'B'], abstractText: 'Abstract.', arxivId: '1706.03762', doi: null } as unknown as Paper;
    const book = { id: 'k1', title: 'SICP', authorString: 'Abelson', isbn: null, sourceUrl: 'https://example.org/sicp' } as unknown as Book;
    const cards = suggestCards({ annotations: [], viewpoints: [], papers: [paper], books: [book] });
    expect(cards[0]).toMatchObject({ front: 'Attention 的研究重点是什么？', back: '作者：A / B\n\nAbstract.', source: 'arXiv 1706.03762', sourceType: 'LOCAL_PAPER', sourceId: 'p1' });
    expect(cards[1]).toMatchObject({ front: 'SICP 的关键信息是什么？', back: '作者：Abelson\n来源：https://example.org/sicp', source: '本地图书', sourceType: 'LOCAL_BOOK', level: 1 });
  });

  it('stops at 18 cards', () => {
    const many = Array.from({ length: 8 }, (_, i) => viewpoint(`v${i}`, `观点 ${i}`));
    const anns = Array.from({ length: 8 }, (_, i) => annotation(`a${i}`, { note: `n${i}` }));
    const papers = Array.from({ length: 6 }, (_, i) => ({ id: `p${i}`, title: `T${i}`, authors: [], abstractText: 'x', arxivId: null, doi: null }) as unknown as Paper);
    expect(suggestCards({ annotations: anns, viewpoints: many, papers, books: [] })).toHaveLength(18);
  });
});

describe('due summary', () => {
  it('counts an overdue card once: the core already counts it in dueToday', () => {
    const s = normalizeDueSummary({ totalDue: 3, overdue: 2, dueToday: 3, dueTomorrow: 0 });
    expect(waitingCount(s)).toBe(3);
    expect(reminderWanted(s)).toBe(true);
    expect(reminderWanted(normalizeDueSummary({ totalDue: 0, overdue: 0, dueToday: 0, dueTomorrow: 4 }))).toBe(false);
    expect(normalizeDueSummary(null)).toEqual({ totalDue: 0, overdue: 0, dueToday: 0, dueTomorrow: 0 });
  });
});
