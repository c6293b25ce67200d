// The page-wide paper job store: follows the engine's one job slot through its two events.
import { useSyncExternalStore } from 'react';
import * as cmd from '../lib/commands';

export type JobKind = 'parse' | 'prepare' | 'bilingual';
export interface PaperJob {
  jobId: string;
  key: string | null;
  kind: JobKind;
  stage: string;
  completed: number;
  total: number;
}
export interface PaperMeta {
  title?: string;
  pages: number;
  language?: string;
  engine: string;
  warnings: string[];
  source?: string;
  bilingualLang?: string;
}
export interface PaperBlock {
  id: string;
  type: string;
  text: string;
  [extra: string]: unknown;
}
export interface PaperResult {
  key: string;
  meta: PaperMeta;
  htmlUrl: string;
  structureUrl: string;
  pdfUrl: string;
  bilingualUrl?: string;
  bilingualPath?: string;
  blocks: PaperBlock[];
}
export interface DonePayload {
  jobId: string;
  ok: boolean;
  error: string | null;
  paper: PaperResult | null;
}
export interface ProgressPayload {
  jobId: string;
  stage: string;
  completed: number;
  total: number;
}
export interface StartResult {
  key: string;
  jobId?: string | null;
  paper?: PaperResult | null;
}
export interface JobState {
  job: PaperJob | null;
  lastDone: DonePayload | null;
  /** Kind of the last job seen, so the completion toast can name what finished. */
  lastKind: JobKind | null;
}

type Subscribe = typeof cmd.subscribeNativeDesktopEvent;

export function createPaperJobStore(subscribe: Subscribe = cmd.subscribeNativeDesktopEvent, commands = cmd) {
  let state: JobState = { job: null, lastDone: null, lastKind: null };
  const listeners = new Set<() => void>();
  let binding: Promise<void> | null = null;
  const set = (next: JobState) => {
    state = next;
    listeners.forEach((l) => l());
  };
  function bind(): Promise<void> {
    if (!binding)
      binding = Promise.all([
        subscribe<ProgressPayload>('paper-engine-progress', (p) => {
          const job = state.job;
          if (!job || !p || job.jobId !== p.jobId) return;
          set({ ...state, job: { ...job, stage: p.stage ?? job.stage, completed: p.completed ?? job.completed, total: p.total ?? job.total } });
        }).catch(() => undefined),
        subscribe<DonePayload>('paper-engine-done', (d) => set({ job: null, lastDone: d, lastKind: state.job?.kind ?? state.lastKind })).catch(() => undefined),
      ]).then(() => undefined);
    return binding;
  }
  async function start(kind: JobKind, key: string | null, run: () => Promise<StartResult>): Promise<StartResult> {
    await bind();
    const r = await run();
    const jobId = r?.jobId;
    // The done event can overtake the command's answer; then no job is left behind.
    if (jobId && state.lastDone?.jobId !== jobId)
      set({ ...state, lastKind: kind, job: { jobId, key: key || r.key || null, kind, stage: kind === 'bilingual' ? 'translate' : 'download', completed: 0, total: 0 } });
    return r;
  }
  return {
    getSnapshot: () => state,
    subscribe(l: () => void) {
      void bind();
      listeners.add(l);
      return () => void listeners.delete(l);
    },
    bind,
    startParse(source: { path?: string; url?: string }, key?: string, force?: boolean) {
      const k = key?.trim() || null;
      return start('parse', k, () => commands.parseNativePaper<StartResult>({ key: k ?? undefined, ...source, force }));
    },
    startPrepare() {
      return start('prepare', null, async () => {
        const jobId = await commands.prepareNativePaperEngine();
        return { key: '', paper: null, jobId };
      });
    },
    startBilingual(key: string) {
      return start('bilingual', key, () => commands.generateNativePaperBilingual<StartResult>(key, 'zh'));
    },
    cancel: () => commands.cancelNativePaperEngineJob(),
  };
}
export type PaperJobStore = ReturnType<typeof createPaperJobStore>;

export const paperJobs = createPaperJobStore();
export function usePaperJobs(store: PaperJobStore = paperJobs): JobState {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}

/** A text beginning with http:// or https:// is a URL, anything else a path. */
export function paperSource(text: string): { url: string } | { path: string } {
  return /^https?:\/\//i.test(text) ? { url: text } : { path: text };
}

const STAGE_NAMES: Record<string, string> = {
  download: '下载',
  verify: '校验解析模型',
  parse: '解析',
  map: '整理排版',
  remote: '解析服务处理中',
  translate: '翻译',
};
const mb = (n: number) => Math.round(n / 1048576);
export function progressOf(job: PaperJob): { text: string; fraction: number | null } {
  const fraction = job.total > 0 ? Math.min(1, job.completed / job.total) : null;
  switch (job.stage) {
    case 'download': {
      const label = job.kind === 'prepare' ? '解析模型' : ' PDF';
      return { text: job.total > 0 ? `下载${label} ${mb(job.completed)} / ${mb(job.total)} MB` : `下载${label} ${mb(job.completed)} MB`, fraction };
    }
    case 'parse':
      return { text: job.total > 0 ? `已解析 ${job.completed} / ${job.total} 页` : '解析中', fraction };
    case 'translate':
      return { text: `翻译 ${job.completed}%`, fraction };
    default:
      return { text: STAGE_NAMES[job.stage] ?? job.stage, fraction: null };
  }
}
export const JOB_TITLES: Record<JobKind, string> = { prepare: '正在下载解析模型', parse: '正在解析论文', bilingual: '正在生成双语 PDF' };
const ACTIONS: Record<JobKind, string> = { prepare: '下载解析模型', parse: '解析论文', bilingual: '生成双语 PDF' };

/** The one completion toast of a done event, judged by the kind of the last job seen. */
export function completionToast(done: DonePayload, lastKind: JobKind | null): { kind: 'plain' | 'error'; title: string; description?: string } {
  if (done.error === '已取消') return { kind: 'plain', title: '已取消' };
  if (done.ok) {
    if (lastKind === 'bilingual') return { kind: 'plain', title: '双语 PDF 已生成' };
    if (done.paper?.meta?.title) return { kind: 'plain', title: `已解析：${done.paper.meta.title}` };
    return { kind: 'plain', title: '解析模型已就绪' };
  }
  const action = lastKind ? ACTIONS[lastKind] : '论文引擎任务';
  return { kind: 'error', title: `${action}失败：${done.error || '原因未知'}` };
}
