// The memory section: the local flashcards in review order (or cards proposed from the library
// while there are none), flipping and grading, the review schedule and the proposals.
import { useEffect, useMemo, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { posterRoute, recordRoute } from '../frame/recordRoutes';
import { errorText, toast } from '../frame/toast';
import { orderDeck, suggestCards, type ScheduledCard, type SuggestedCard } from './schedule';

const btn = 'rounded border px-3 py-1 text-sm disabled:opacity-50';

type DeckCard = { persistent: true; card: ScheduledCard } | { persistent: false; card: SuggestedCard };

const sourceRef = (c: { sourceType?: string | null; sourceId?: string | null }) =>
  c.sourceType ? (c.sourceId ? `${c.sourceType}/${c.sourceId}` : c.sourceType) : null;

export function MemorySection() {
  const shell = useDesktopShell();
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const focusId = params.get('flashcard');
  const now = useMemo(() => Date.now(), [shell.localFlashcards]);
  const deck = useMemo(() => orderDeck(shell.localFlashcards, now), [shell.localFlashcards, now]);
  const suggestions = useMemo(
    () => suggestCards({ annotations: shell.localAnnotations, viewpoints: shell.localViewpoints, papers: shell.localPapers, books: shell.localBooks }),
    [shell.localAnnotations, shell.localViewpoints, shell.localPapers, shell.localBooks],
  );
  const persistent = shell.localFlashcards.length > 0;
  const cards: DeckCard[] = persistent
    ? deck.ordered.map((card) => ({ persistent: true as const, card }))
    : suggestions.map((card) => ({ persistent: false as const, card }));
  const dueCount = persistent ? deck.due.length : suggestions.filter((s) => s.daysUntilReview === 0).length;

  const [index, setIndex] = useState(0);
  const [flipped, setFlipped] = useState(false);
  const [reviewed, setReviewed] = useState<Set<string>>(() => new Set());
  const [busy, setBusy] = useState(false);
  // A new or removed card starts the visit over.
  useEffect(() => {
    setIndex(0);
    setFlipped(false);
    setReviewed(new Set());
  }, [cards.length]);
  useEffect(() => {
    if (!focusId) return;
    const at = cards.findIndex((c) => c.card.id === focusId);
    if (at >= 0) {
      setIndex(at);
      setFlipped(false);
    }
    // Only a new focus (or a new deck) moves the position; the list changes on every store update.
  }, [focusId, cards.length]);

  const at = Math.min(index, Math.max(0, cards.length - 1));
  const current = cards[at];
  const move = (to: number) => {
    setIndex(Math.max(0, Math.min(cards.length - 1, to)));
    setFlipped(false);
  };
  const review = async (remembered: boolean) => {
    if (!current?.persistent || busy) return;
    setBusy(true);
    try {
      await shell.reviewLocalFlashcard(current.card.id, remembered);
      setReviewed((r) => new Set(r).add(current.card.id));
      setFlipped(false);
      if (remembered) setIndex((i) => Math.min(i + 1, cards.length - 1));
    } catch (e) {
      toast.error(errorText(e, '无法记录复习结果'));
    } finally {
      setBusy(false);
    }
  };
  const adopt = async (s: SuggestedCard) => {
    if (busy) return;
    setBusy(true);
    try {
      await shell.createLocalFlashcard({
        front: s.front, back: s.back, source: s.source, sourceType: s.sourceType, sourceId: s.sourceId, level: s.level, daysUntilReview: s.daysUntilReview,
      });
      toast('建议卡片已写入本地闪卡');
      setFlipped(false);
    } catch (e) {
      toast.error(errorText(e, '无法写入本地闪卡'));
    } finally {
      setBusy(false);
    }
  };

  const local = shell.localFlashcards;
  const stats: Array<[string, string]> = [
    ['闪卡总数', persistent ? `${local.length} 张本地闪卡` : `${suggestions.length} 张建议卡片`],
    ['待复习', `${dueCount} 张需要今天复习`],
    ['已逾期', `${persistent ? deck.overdue.length : 0} 张已经错过复习窗口`],
    ['即将到期', `${persistent ? deck.upcoming.length : 0} 张正在等待下次复习`],
    ['明天到期', `${persistent ? deck.tomorrow.length : 0} 张会在下一轮进入复习`],
    ['新卡片', `${local.filter((c) => c.level <= 1).length} 张仍处于初始记忆阶段`],
    ['已掌握', `${local.filter((c) => c.level >= 4).length} 张已进入长期记忆阶段`],
    ['已复习', `${local.filter((c) => c.reviewCount > 0).length} 张已经留下复习记录`],
    ['批注来源', `${shell.localAnnotations.length} 条本地批注可转为闪卡`],
    ['观点来源', `${shell.localViewpoints.length} 条本地观点可转为闪卡`],
    ['导入来源', `${shell.localPapers.length} 篇论文 + ${shell.localBooks.length} 本图书`],
  ];
  const recent = [...local].filter((c) => c.lastReviewedAt).sort((a, b) => String(b.lastReviewedAt).localeCompare(String(a.lastReviewedAt))).slice(0, 4);

  const route = current ? recordRoute({ id: current.card.id, kind: 'FLASHCARD', sourceType: current.card.sourceType, sourceId: current.card.sourceId }) : null;
  const poster = current ? posterRoute({ id: current.card.id, sourceId: current.card.sourceId }) : null;

  return (
    <div className="flex flex-col gap-4" data-testid="section-memory">
      <header className="flex items-center gap-3">
        <div>
          <div className="text-xs opacity-60">记忆引擎</div>
          <h2 className="text-lg font-semibold">本地闪卡</h2>
          <p className="text-sm opacity-70" data-testid="memory-summary">{`当前共有 ${cards.length} 张卡片，${dueCount} 张待复习。`}</p>
        </div>
        <span className="ml-auto rounded bg-[hsl(var(--muted))] px-2 text-sm" data-testid="memory-due-badge">{`${dueCount} 待复习`}</span>
      </header>

      {!current ? (
        <div className="rounded-xl border p-6 text-sm opacity-70" data-testid="memory-empty">还没有可复习的本地闪卡。先写观点、批注，或导入论文与图书。</div>
      ) : (
        <section className="flex flex-col gap-2" data-testid="memory-deck" data-persistent={persistent ? 'yes' : 'no'}>
          <div className="flex gap-1" data-testid="memory-progress">
            {cards.map((c, i) => (
              <span key={c.card.id} className={`h-1 flex-1 rounded ${i === at ? 'bg-[hsl(var(--primary))]' : reviewed.has(c.card.id) ? 'bg-[hsl(var(--foreground)/0.5)]' : 'bg-[hsl(var(--muted))]'}`}
                data-state={i === at ? 'current' : reviewed.has(c.card.id) ? 'reviewed' : 'pending'} />
            ))}
          </div>
          <button className="min-h-40 rounded-xl border p-5 text-left" onClick={() => setFlipped((f) => !f)} data-testid="memory-card" data-card-id={current.card.id}>
            <div className="flex items-center gap-2 text-xs opacity-70">
              <span>{`${flipped ? '答案' : '问题'} · ${at + 1}/${cards.length}`}</span>
              {current.card.id === focusId && <span className="rounded bg-[hsl(var(--muted))] px-1" data-testid="memory-focused">当前来源</span>}
              {!flipped && <span className="ml-auto">点击翻转</span>}
            </div>
            <div className="mt-3 whitespace-pre-wrap text-base" data-testid="memory-card-text">{flipped ? current.card.back : current.card.front}</div>
            <div className="mt-3 text-xs opacity-60">
              <div>{`来源：${current.card.source}`}</div>
              {sourceRef(current.card) && <div>{sourceRef(current.card)}</div>}
              {current.persistent && (
                <>
                  <div>{`复习 ${current.card.reviewCount} 次` + (current.card.lastReviewedAt ? ` · 最近：${current.card.lastReviewedAt}` : '')}</div>
                  <div data-testid="memory-schedule">{`${current.card.scheduleLabel} · ${current.card.reviewStage}`}</div>
                </>
              )}
            </div>
          </button>
          <div className="flex flex-wrap gap-2">
            {flipped && current.persistent && (
              <>
                <button className={btn} disabled={busy} onClick={() => void review(false)} data-testid="memory-forgot">忘了</button>
                <button className={btn} disabled={busy} onClick={() => void review(true)} data-testid="memory-remembered">记得</button>
              </>
            )}
            {flipped && !current.persistent && (
              <>
                <button className={btn} disabled={busy} onClick={() => void adopt(current.card)} data-testid="memory-adopt">写入本地闪卡</button>
                <button className={btn} disabled={at >= cards.length - 1} onClick={() => move(at + 1)} data-testid="memory-next">下一张</button>
              </>
            )}
            {!flipped && (
              <>
                <button className={btn} disabled={at === 0} onClick={() => move(at - 1)} data-testid="memory-prev">上一张</button>
                <button className={btn} disabled={at >= cards.length - 1} onClick={() => move(at + 1)} data-testid="memory-next">下一张</button>
              </>
            )}
            <button className={btn} disabled={!route} onClick={() => route && navigate(route)} data-testid="memory-open-source">打开来源</button>
            {poster && <button className={btn} onClick={() => navigate(poster)} data-testid="memory-poster">生成海报</button>}
          </div>
        </section>
      )}

      <section className="rounded-xl border p-4" data-testid="memory-stats">
        <h3 className="font-semibold">Deck Stats</h3>
        <div className="mt-2 grid grid-cols-4 gap-2 text-sm">
          {stats.map(([label, value]) => (
            <div key={label} className="rounded border p-2" data-stat={label}>
              <div className="text-xs opacity-60">{label}</div>
              <div>{value}</div>
            </div>
          ))}
        </div>
      </section>

      <section className="grid grid-cols-3 gap-3" data-testid="memory-queues">
        <h3 className="col-span-3 font-semibold">复习队列</h3>
        <QueueList title="待复习" empty="当前没有待复习卡片。" cards={persistent ? deck.due : []} />
        <QueueList title="即将到期" empty="当前没有即将到期卡片。" cards={persistent ? deck.upcoming : []} />
        <QueueList title="已掌握" empty="当前还没有进入长期记忆的卡片。" cards={persistent ? deck.mastered : []} />
      </section>

      <section className="rounded-xl border p-4 text-sm" data-testid="memory-recent">
        <h3 className="font-semibold">最近复习</h3>
        {recent.length === 0 ? (
          <p className="opacity-70">当前还没有复习记录。先翻开一张本地闪卡开始复习。</p>
        ) : (
          <ul>
            {recent.map((c) => (
              <li key={c.id}>
                <span>{c.front}</span> <span className="opacity-60">{`最近：${c.lastReviewedAt}`}</span>
              </li>
            ))}
          </ul>
        )}
      </section>

      <section className="rounded-xl border p-4 text-sm" data-testid="memory-suggestions">
        <h3 className="font-semibold">建议卡片</h3>
        <ul className="flex flex-col gap-2">
          {suggestions.slice(0, 4).map((s) => (
            <li key={s.id} className="flex items-start gap-2" data-suggestion-id={s.id}>
              <span className="flex-1 whitespace-pre-wrap">{s.front}</span>
              <button className={btn} disabled={busy} onClick={() => void adopt(s)} data-testid="memory-suggestion-adopt">写入本地闪卡</button>
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}

function QueueList({ title, empty, cards }: { title: string; empty: string; cards: ScheduledCard[] }) {
  return (
    <div className="rounded-xl border p-3 text-sm" data-queue={title}>
      <div className="font-medium">{title}</div>
      {cards.length === 0 ? (
        <p className="opacity-70">{empty}</p>
      ) : (
        <ul>
          {cards.slice(0, 3).map((c) => (
            <li key={c.id}>
              <span>{c.front}</span> <span className="opacity-60">{c.scheduleLabel}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
