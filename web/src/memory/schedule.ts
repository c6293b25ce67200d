// The deck's review schedule, worked out in the interface from each card's level, days until
// review and last review, and the cards it proposes from the library when there are none yet.
import type { Annotation, Book, Flashcard, Paper, Viewpoint } from '../data/records';
import { annotationSource, viewpointSource } from '../viewpoints/viewpoints';

export const DAY_MS = 86_400_000;

export type Bucket = 'due' | 'upcoming' | 'mastered';
export type Urgency = 'overdue' | 'today' | 'tomorrow' | 'later' | 'mastered';
export type ReviewStage = 'new' | 'learning' | 'reinforcing' | 'mastered';

export interface ScheduledCard extends Flashcard {
  kind: 'vocabulary' | 'flashcard';
  dueNow: boolean;
  nextReviewAt: number | null;
  bucket: Bucket;
  urgency: Urgency;
  reviewStage: ReviewStage;
  overdueDays: number;
  daysAhead: number;
  scheduleLabel: string;
}

const time = (t: string | null | undefined): number | null => {
  if (!t) return null;
  const ms = Date.parse(t);
  return Number.isFinite(ms) ? ms : null;
};

export function reviewStage(level: number): ReviewStage {
  if (level >= 4) return 'mastered';
  if (level === 3) return 'reinforcing';
  if (level === 2) return 'learning';
  return 'new';
}

export function scheduleCard(card: Flashcard, now: number): ScheduledCard {
  const base = time(card.lastReviewedAt) ?? time(card.updatedAt) ?? time(card.createdAt) ?? now;
  const next = card.daysUntilReview <= 0 ? null : base + card.daysUntilReview * DAY_MS;
  const dueNow = next === null || next <= now;
  const overdueDays = dueNow && next !== null ? Math.ceil((now - next) / DAY_MS) : 0;
  const daysAhead = next === null ? 0 : Math.max(0, Math.ceil((next - now) / DAY_MS));
  const stage = reviewStage(card.level);
  let urgency: Urgency;
  if (dueNow) urgency = overdueDays > 0 ? 'overdue' : 'today';
  else if (stage === 'mastered' && daysAhead >= 7) urgency = 'mastered';
  else urgency = daysAhead <= 1 ? 'tomorrow' : 'later';
  const bucket: Bucket = dueNow ? 'due' : urgency === 'mastered' ? 'mastered' : 'upcoming';
  const scheduleLabel =
    urgency === 'overdue' ? `已逾期 ${overdueDays} 天`
    : urgency === 'today' ? '今天复习'
    : urgency === 'tomorrow' ? '明天复习'
    : urgency === 'mastered' ? `长期记忆 · ${daysAhead} 天后`
    : `${daysAhead} 天后复习`;
  return {
    ...card,
    kind: card.sourceType === 'EXTENSION_VOCABULARY' ? 'vocabulary' : 'flashcard',
    dueNow,
    nextReviewAt: next,
    bucket,
    urgency,
    reviewStage: stage,
    overdueDays,
    daysAhead,
    scheduleLabel,
  };
}

const far = (v: number | null) => v ?? Number.POSITIVE_INFINITY;
export interface Deck {
  due: ScheduledCard[];
  upcoming: ScheduledCard[];
  mastered: ScheduledCard[];
  ordered: ScheduledCard[];
  overdue: ScheduledCard[];
  dueToday: ScheduledCard[];
  tomorrow: ScheduledCard[];
}
export function orderDeck(cards: Flashcard[], now: number): Deck {
  const all = cards.map((c) => scheduleCard(c, now));
  const due = all
    .filter((c) => c.bucket === 'due')
    .sort((a, b) => b.overdueDays - a.overdueDays || a.reviewCount - b.reviewCount || a.level - b.level);
  const upcoming = all
    .filter((c) => c.bucket === 'upcoming')
    .sort(
      (a, b) =>
        Number(b.urgency === 'tomorrow') - Number(a.urgency === 'tomorrow') || far(a.nextReviewAt) - far(b.nextReviewAt) || a.level - b.level,
    );
  const mastered = all
    .filter((c) => c.bucket === 'mastered')
    .sort((a, b) => far(a.nextReviewAt) - far(b.nextReviewAt) || (time(b.lastReviewedAt) ?? 0) - (time(a.lastReviewedAt) ?? 0));
  return {
    due,
    upcoming,
    mastered,
    ordered: [...due, ...upcoming, ...mastered],
    overdue: due.filter((c) => c.urgency === 'overdue'),
    dueToday: due.filter((c) => c.urgency === 'today'),
    tomorrow: upcoming.filter((c) => c.urgency === 'tomorrow'),
  };
}

// ---- suggestions ---------------------------------------------------------------------------

export interface SuggestedCard {
  id: string;
  kind: 'annotation' | 'viewpoint' | 'paper' | 'book';
  front: string;
  back: string;
  source: string;
  sourceType: string;
  sourceId: string;
  level: number;
  daysUntilReview: number;
}

const collapse = (s: string) => s.replace(/\s+/g, ' ').trim();
const cut = (s: string, n: number) => (Array.from(s).length > n ? Array.from(s).slice(0, n).join('') + '…' : s);

export function suggestCards(lib: { annotations: Annotation[]; viewpoints: Viewpoint[]; papers: Paper[]; books: Book[] }): SuggestedCard[] {
  const out: SuggestedCard[] = [];
  const add = (c: SuggestedCard) => {
    if (out.length >= 18 || !c.front.trim() || !c.back.trim()) return;
    if (out.some((o) => o.front === c.front && o.back === c.back)) return;
    out.push(c);
  };
  lib.annotations.slice(0, 8).forEach((a, i) => {
    const quote = collapse(a.selectedText);
    const src = annotationSource(a);
    add({
      id: `annotation:${a.id}`,
      kind: 'annotation',
      front: quote ? `这段内容在强调什么？\n${cut(quote, 42)}` : `${a.targetType}/${a.targetId}#${a.blockId} 的关键批注是什么？`,
      back: a.note.trim() ? a.note : a.selectedText,
      source: a.sourceType || `${a.targetType}/${a.targetId}`,
      ...src,
      level: a.isPaid ? 3 : 2,
      daysUntilReview: i === 0 ? 0 : Math.min(i, 3),
    });
  });
  lib.viewpoints.slice(0, 8).forEach((v, i) => {
    add({
      id: `viewpoint:${v.id}`,
      kind: 'viewpoint',
      front: '这条观点的核心判断是什么？',
      back: v.content,
      source: v.sourceType || '本地观点',
      ...viewpointSource(v),
      level: 2,
      daysUntilReview: i === 0 ? 0 : i % 4,
    });
  });
  lib.papers.slice(0, 6).forEach((p, i) => {
    const authors = p.authors.length ? `作者：${p.authors.join(' / ')}` : '';
    add({
      id: `paper:${p.id}`,
      kind: 'paper',
      front: `${p.title} 的研究重点是什么？`,
      back: [authors, p.abstractText].filter((s) => s.trim()).join('\n\n'),
      source: p.arxivId ? `arXiv ${p.arxivId}` : p.doi || '本地论文',
      sourceType: 'LOCAL_PAPER',
      sourceId: p.id,
      level: 2,
      daysUntilReview: i === 0 ? 0 : (i % 3) + 1,
    });
  });
  lib.books.slice(0, 6).forEach((b, i) => {
    const lines = [b.authorString ? `作者：${b.authorString}` : '', b.isbn ? `ISBN：${b.isbn}` : '', `来源：${b.sourceUrl}`];
    add({
      id: `book:${b.id}`,
      kind: 'book',
      front: `${b.title} 的关键信息是什么？`,
      back: lines.filter(Boolean).join('\n'),
      source: '本地图书',
      sourceType: 'LOCAL_BOOK',
      sourceId: b.id,
      level: 1,
      daysUntilReview: i === 0 ? 0 : (i % 2) + 1,
    });
  });
  return out;
}

// ---- due summary and the reminder --------------------------------------------------------

export interface DueSummary {
  totalDue: number;
  overdue: number;
  dueToday: number;
  dueTomorrow: number;
}
const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);
export function normalizeDueSummary(v: unknown): DueSummary {
  const r = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
  return { totalDue: count(r.totalDue), overdue: count(r.overdue), dueToday: count(r.dueToday), dueTomorrow: count(r.dueTomorrow) };
}
/**
 * The cards waiting, overdue ones included once: the core counts an overdue card in `dueToday`
 * as well, so adding the two would count it twice.
 */
export const waitingCount = (s: DueSummary) => Math.max(s.dueToday, s.overdue);
export const reminderWanted = (s: DueSummary) => s.overdue > 0 || s.dueToday > 0;
