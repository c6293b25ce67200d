// The job banner at the bottom of every screen, and the one completion toast per job.
import { useEffect } from 'react';
import { toast } from '../frame/toast';
import { completionToast, JOB_TITLES, paperJobs, progressOf, usePaperJobs } from './paperJobs';

// Kept for the page, not per mount: the frame remounts between routes, and a job's toast
// must still be shown once.
let announced: string | null = null;

export function PaperJobBanner() {
  const { job, lastDone, lastKind } = usePaperJobs();

  useEffect(() => {
    if (!lastDone || announced === lastDone.jobId) return;
    announced = lastDone.jobId;
    const t = completionToast(lastDone, lastKind);
    if (t.kind === 'error') toast.error(t.title);
    else toast(t.title);
  }, [lastDone, lastKind]);

  if (!job) return null;
  const p = progressOf(job);
  return (
    <div
      role="status"
      data-testid="paper-engine-job-banner"
      className="fixed bottom-10 left-1/2 z-40 flex w-[420px] -translate-x-1/2 items-center gap-3 rounded-xl border bg-[hsl(var(--card))] px-4 py-2 text-sm shadow-lg"
    >
      <div className="min-w-0 flex-1">
        <div className="truncate" data-testid="paper-engine-job-text">{`${JOB_TITLES[job.kind]} · ${p.text}`}</div>
        <div className="mt-1 h-1.5 overflow-hidden rounded bg-[hsl(var(--muted))]">
          {p.fraction === null ? (
            <div className="h-full w-1/3 animate-pulse rounded bg-[hsl(var(--primary))]" />
          ) : (
            <div className="h-full rounded bg-[hsl(var(--primary))]" style={{ width: `${Math.round(p.fraction * 100)}%` }} />
          )}
        </div>
      </div>
      <button className="rounded border px-2 py-1 text-xs" onClick={() => void paperJobs.cancel().catch(() => {})}>
        取消
      </button>
    </div>
  );
}
