// Saving the shell state as changes to the fields the user edited. The core's save writes the
// whole file, and the core itself changes the file too (storage figures, sync status, probes),
// so a save of the interface's whole copy on each keystroke would put back stale values. Here the
// edited fields are collected, and after a short pause laid over the core's current state.

type Json = Record<string, unknown>;
export type FieldPath = readonly string[];

const isObj = (v: unknown): v is Json => !!v && typeof v === 'object' && !Array.isArray(v);

// Figures the core measures on every save; the interface never edits them.
const MEASURED = new Set(['storage.buckets', 'storage.usedBytes', 'storage.availableBytes']);
// Maps replaced as one value, so a removed entry is removed in the core as well.
const WHOLE = new Set(['preferences.featureModelOverrides']);

function same(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  return JSON.stringify(a) === JSON.stringify(b);
}

/** The leaf paths whose values differ between two persisted forms (objects are descended). */
export function changedPaths(before: unknown, after: unknown, prefix: string[] = []): FieldPath[] {
  const key = prefix.join('.');
  if (MEASURED.has(key)) return [];
  if (prefix.length > 0 && (WHOLE.has(key) || !isObj(before) || !isObj(after))) return same(before, after) ? [] : [prefix];
  const a = isObj(before) ? before : {};
  const b = isObj(after) ? after : {};
  const out: FieldPath[] = [];
  for (const k of new Set([...Object.keys(a), ...Object.keys(b)])) out.push(...changedPaths(a[k], b[k], [...prefix, k]));
  return out;
}

export function valueAt(obj: unknown, path: FieldPath): unknown {
  let cur: unknown = obj;
  for (const k of path) {
    if (!isObj(cur)) return undefined;
    cur = cur[k];
  }
  return cur;
}

/** A copy of `base` with each path set to its value in `source` (a missing value is removed). */
export function applyPaths(base: unknown, source: unknown, paths: Iterable<FieldPath>): Json {
  const out: Json = structuredClone(isObj(base) ? base : {});
  for (const path of paths) {
    let cur = out;
    for (const k of path.slice(0, -1)) {
      if (!isObj(cur[k])) cur[k] = {};
      cur = cur[k] as Json;
    }
    const last = path[path.length - 1];
    const v = valueAt(source, path);
    if (v === undefined) delete cur[last];
    else cur[last] = structuredClone(v);
  }
  return out;
}

export interface PatchSaverDeps {
  load(): Promise<unknown>;
  save(state: Json): Promise<unknown>;
  /** The latest persisted form of the interface's copy. */
  current(): Json;
  delayMs?: number;
  setTimer?(fn: () => void, ms: number): unknown;
  clearTimer?(handle: unknown): void;
  onError?(e: unknown): void;
}

/**
 * Collects edited fields (`note` with the forms before and after a change) and saves them after
 * `delayMs` without further edits. Saves run one after another; `flush` saves at once.
 */
export function createPatchSaver(deps: PatchSaverDeps) {
  const delay = deps.delayMs ?? 400;
  const setTimer = deps.setTimer ?? ((fn: () => void, ms: number) => setTimeout(fn, ms));
  const clearTimer = deps.clearTimer ?? ((h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>));
  const pending = new Map<string, FieldPath>();
  let timer: unknown = null;
  let chain: Promise<void> = Promise.resolve();

  const run = (): Promise<void> => {
    if (timer !== null) {
      clearTimer(timer);
      timer = null;
    }
    chain = chain.then(async () => {
      if (pending.size === 0) return;
      const paths = [...pending.values()];
      pending.clear();
      try {
        const core = await deps.load();
        await deps.save(applyPaths(core, deps.current(), paths));
      } catch (e) {
        // Nothing was written: keep the fields for the next save.
        for (const p of paths) if (!pending.has(p.join('.'))) pending.set(p.join('.'), p);
        deps.onError?.(e);
      }
    });
    return chain;
  };

  return {
    note(before: unknown, after: unknown) {
      const paths = changedPaths(before, after);
      if (paths.length === 0) return;
      for (const p of paths) pending.set(p.join('.'), p);
      if (timer !== null) clearTimer(timer);
      timer = setTimer(() => {
        timer = null;
        void run();
      }, delay);
    },
    flush: run,
    pendingPaths: () => [...pending.keys()],
    dispose() {
      if (timer !== null) clearTimer(timer);
      timer = null;
    },
  };
}
