// One toaster at the root: plain and error toasts with an optional description.
import { useSyncExternalStore } from 'react';

export interface Toast {
  id: number;
  kind: 'plain' | 'error';
  title: string;
  description?: string;
}
let toasts: Toast[] = [];
let seq = 0;
const listeners = new Set<() => void>();
const emit = () => listeners.forEach((l) => l());

function push(kind: Toast['kind'], title: string, description?: string) {
  const t = { id: ++seq, kind, title, description };
  toasts = [...toasts, t].slice(-5);
  emit();
  setTimeout(() => {
    toasts = toasts.filter((x) => x.id !== t.id);
    emit();
  }, 6000);
}
export const toast = Object.assign((title: string, opts?: { description?: string }) => push('plain', title, opts?.description), {
  error: (title: string, opts?: { description?: string }) => push('error', title, opts?.description),
});

/** The message of an error object, the text of a string rejection, else the fallback. */
export function errorText(e: unknown, fallback: string): string {
  if (e instanceof Error && e.message) return e.message;
  if (typeof e === 'string' && e) return e;
  return fallback;
}

export function Toaster() {
  const list = useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => toasts,
  );
  return (
    <div className="fixed right-4 top-4 z-50 flex w-80 flex-col gap-2" data-testid="toaster">
      {list.map((t) => (
        <div
          key={t.id}
          role={t.kind === 'error' ? 'alert' : 'status'}
          data-kind={t.kind}
          className={`rounded-lg border bg-[hsl(var(--background))] p-3 text-sm text-[hsl(var(--foreground))] shadow-lg ${t.kind === 'error' ? 'border-[hsl(var(--destructive))]' : 'border-[hsl(var(--border))]'}`}
        >
          <div className="font-medium">{t.title}</div>
          {t.description && <div className="mt-1 text-xs opacity-80">{t.description}</div>}
        </div>
      ))}
    </div>
  );
}
