// The flashcard reminder on every screen: the core's due summary at start and every hour, and
// each "flashcard-reminder-available" event the core sends.
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { getNativeDueFlashcardsSummary, hasNativeDesktopBridge, subscribeNativeDesktopEvent } from '../lib/commands';
import { normalizeDueSummary, reminderWanted, waitingCount, type DueSummary } from './schedule';

export const REMINDER_INTERVAL_MS = 3_600_000;
export const REMINDER_EVENT = 'flashcard-reminder-available';

export function ReminderWidget({ dbPath }: { dbPath?: string }) {
  const navigate = useNavigate();
  const [summary, setSummary] = useState<DueSummary | null>(null);
  const [open, setOpen] = useState(false);
  const [collapsed, setCollapsed] = useState(false);

  useEffect(() => {
    let live = true;
    const ask = () => {
      if (!hasNativeDesktopBridge()) return;
      getNativeDueFlashcardsSummary(dbPath)
        .then((raw) => {
          if (!live) return;
          const s = normalizeDueSummary(raw);
          setSummary(s);
          if (reminderWanted(s)) setOpen(true);
        })
        .catch(() => {}); // a failed count shows nothing
    };
    ask();
    const timer = setInterval(ask, REMINDER_INTERVAL_MS);
    let unlisten: (() => void) | null = null;
    void subscribeNativeDesktopEvent(REMINDER_EVENT, (payload) => {
      if (!live) return;
      setSummary(normalizeDueSummary(payload));
      setOpen(true);
    }).then((u) => (live ? (unlisten = u) : u()));
    return () => {
      live = false;
      clearInterval(timer);
      unlisten?.();
    };
  }, [dbPath]);

  if (!open || !summary) return null;
  const n = waitingCount(summary);
  return (
    <div className="fixed bottom-10 right-4 z-40 w-72 rounded-xl border bg-[hsl(var(--popover))] p-3 text-sm shadow-lg" role="status" data-testid="flashcard-reminder">
      <div className="flex items-center gap-2">
        <button className="flex-1 text-left font-semibold" onClick={() => setCollapsed((c) => !c)} data-testid="reminder-toggle">记忆引擎</button>
        <button aria-label="关闭" onClick={() => setOpen(false)} data-testid="reminder-close">×</button>
      </div>
      {!collapsed && (
        <div className="mt-2" data-testid="reminder-body">
          {n === 0 ? (
            <p>今日闪卡已全部复习完毕</p>
          ) : (
            <p>
              <span className={`text-lg font-semibold ${summary.overdue > 0 ? 'text-red-600' : ''}`} data-testid="reminder-count">{n}</span>{' '}
              {summary.overdue > 0 ? `张闪卡等待复习（${summary.overdue} 张已逾期）` : '张闪卡今天到期'}
            </p>
          )}
          <div className="mt-2 flex gap-2">
            <button className="rounded border px-2 py-0.5" onClick={() => { setOpen(false); navigate('/desktop/memory'); }} data-testid="reminder-start">开始复习</button>
            <button className="rounded border px-2 py-0.5" onClick={() => setOpen(false)} data-testid="reminder-later">稍后</button>
          </div>
        </div>
      )}
    </div>
  );
}
