// Small controls shared by the settings section's panels, and its one action runner.
import { useCallback, useState, type ReactNode } from 'react';
import { errorText, toast } from '../frame/toast';

export function Switch({ checked, onChange, label, testId }: { checked: boolean; onChange(v: boolean): void; label: string; testId?: string }) {
  return (
    <label className="inline-flex cursor-pointer items-center gap-2 text-sm">
      <input type="checkbox" role="switch" aria-label={label} data-testid={testId} checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

export function Field(props: {
  label: string;
  value: string;
  onChange(v: string): void;
  placeholder?: string;
  type?: 'text' | 'password';
  testId?: string;
}) {
  return (
    <label className="flex flex-col gap-1 text-sm">
      <span className="text-xs opacity-70">{props.label}</span>
      <input
        type={props.type ?? 'text'}
        autoComplete="off"
        className="rounded border bg-transparent px-2 py-1"
        value={props.value}
        placeholder={props.placeholder}
        data-testid={props.testId}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </label>
  );
}

export function Btn({ children, onClick, disabled, testId, primary }: { children: ReactNode; onClick(): void; disabled?: boolean; testId?: string; primary?: boolean }) {
  return (
    <button
      className={`rounded-lg border px-3 py-1 text-sm disabled:opacity-50 ${primary ? 'bg-[hsl(var(--primary))] text-[hsl(var(--primary-foreground))]' : ''}`}
      disabled={disabled}
      data-testid={testId}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function Card({ title, caption, children, testId }: { title?: ReactNode; caption?: ReactNode; children?: ReactNode; testId?: string }) {
  return (
    <div className="flex flex-col gap-2 rounded-xl border p-4" data-testid={testId}>
      {title && <div className="font-semibold">{title}</div>}
      {caption && <div className="text-xs opacity-70">{caption}</div>}
      {children}
    </div>
  );
}

export const Chip = ({ children, on, testId }: { children: ReactNode; on?: boolean; testId?: string }) => (
  <span data-testid={testId} className={`rounded-full border px-2 py-0.5 text-xs ${on ? 'border-[hsl(var(--primary))] text-[hsl(var(--primary))]' : ''}`}>
    {children}
  </span>
);

export interface Outcome {
  message?: string;
}
export type Run = <T>(id: string, op: () => Promise<T>, opts?: { title?: (r: T) => string; description?: (r: T) => string | undefined; failure?: string }) => Promise<T | undefined>;

/** One action at a time: the busy id marks the control, the outcome is a toast. */
export function useActionRunner(): { busy: string | null; run: Run } {
  const [busy, setBusy] = useState<string | null>(null);
  const run = useCallback<Run>(async (id, op, opts) => {
    setBusy(id);
    try {
      const r = await op();
      const title = opts?.title ? opts.title(r) : ((r as Outcome | undefined)?.message ?? '');
      if (title) toast(title, { description: opts?.description?.(r) });
      return r;
    } catch (e) {
      toast.error(errorText(e, opts?.failure ?? '操作失败'));
      return undefined;
    } finally {
      setBusy(null);
    }
  }, []);
  return { busy, run };
}
