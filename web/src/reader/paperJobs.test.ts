import { describe, expect, it } from 'vitest';
import { completionToast, createPaperJobStore, progressOf, type PaperJob } from './paperJobs';

function harness(parseAnswer: () => unknown) {
  const handlers: Record<string, (p: unknown) => void> = {};
  const subscribe = (async (event: string, h: (p: unknown) => void) => {
    handlers[event] = h;
    return () => {};
  }) as never;
  const commands = {
    parseNativePaper: async () => parseAnswer(),
    prepareNativePaperEngine: async () => 'prep-1',
    generateNativePaperBilingual: async () => ({ key: 'k', jobId: 'bi-1' }),
    cancelNativePaperEngineJob: async () => null,
  } as never;
  const store = createPaperJobStore(subscribe, commands);
  return { store, fire: (e: string, p: unknown) => handlers[e](p) };
}

describe('paper job store', () => {
  it('follows its own job through progress and done', async () => {
    const { store, fire } = harness(() => ({ key: 'k', jobId: 'j1' }));
    await store.startParse({ path: '/a.pdf' }, ' k ');
    expect(store.getSnapshot().job).toMatchObject({ jobId: 'j1', key: 'k', kind: 'parse', stage: 'download' });
    fire('paper-engine-progress', { jobId: 'other', stage: 'parse', completed: 9, total: 9 });
    expect(store.getSnapshot().job?.stage).toBe('download');
    fire('paper-engine-progress', { jobId: 'j1', stage: 'parse', completed: 2, total: 5 });
    expect(store.getSnapshot().job).toMatchObject({ stage: 'parse', completed: 2, total: 5 });
    fire('paper-engine-done', { jobId: 'j1', ok: true, error: null, paper: null });
    expect(store.getSnapshot()).toMatchObject({ job: null, lastDone: { jobId: 'j1' }, lastKind: 'parse' });
  });
  it('a cached paper starts no job', async () => {
    const { store } = harness(() => ({ key: 'k', paper: { key: 'k' } }));
    const r = await store.startParse({ path: '/a.pdf' }, 'k');
    expect(r.paper).toBeTruthy();
    expect(store.getSnapshot().job).toBeNull();
  });
  it('a done event that overtakes the answer leaves no banner', async () => {
    let fireRef: (e: string, p: unknown) => void = () => {};
    const h = harness(() => {
      fireRef('paper-engine-done', { jobId: 'j2', ok: true, error: null, paper: null });
      return { key: 'k', jobId: 'j2' };
    });
    fireRef = h.fire;
    await h.store.startParse({ url: 'https://x/a.pdf' }, 'k');
    expect(h.store.getSnapshot().job).toBeNull();
  });
  it('prepare jobs carry no key', async () => {
    const { store } = harness(() => null);
    const r = await store.startPrepare();
    expect(r).toEqual({ key: '', paper: null, jobId: 'prep-1' });
    expect(store.getSnapshot().job).toMatchObject({ kind: 'prepare', key: null });
  });
});

const job = (p: Partial<PaperJob>): PaperJob => ({ jobId: 'j', key: null, kind: 'parse', stage: 'download', completed: 0, total: 0, ...p });
describe('progress text', () => {
  it.each<[Partial<PaperJob>, string, number | null]>([
    [{ completed: 3 * 1048576 }, '下载 PDF 3 MB', null],
    [{ kind: 'prepare', completed: 1048576, total: 4 * 1048576 }, '下载解析模型 1 / 4 MB', 0.25],
    [{ stage: 'parse', completed: 2, total: 4 }, '已解析 2 / 4 页', 0.5],
    [{ stage: 'parse' }, '解析中', null],
    [{ stage: 'translate', kind: 'bilingual', completed: 40 }, '翻译 40%', null],
    [{ stage: 'remote', completed: 1, total: 2 }, '解析服务处理中', null],
    [{ stage: 'map' }, '整理排版', null],
  ])('%j', (p, text, fraction) => expect(progressOf(job(p))).toEqual({ text, fraction }));
});

describe('completion toast', () => {
  it.each([
    [{ ok: false, error: '已取消' }, 'parse', { kind: 'plain', title: '已取消' }],
    [{ ok: true, error: null }, 'bilingual', { kind: 'plain', title: '双语 PDF 已生成' }],
    [{ ok: true, error: null, paper: { meta: { title: 'T' } } }, 'parse', { kind: 'plain', title: '已解析：T' }],
    [{ ok: true, error: null }, 'prepare', { kind: 'plain', title: '解析模型已就绪' }],
    [{ ok: false, error: null }, null, { kind: 'error', title: '论文引擎任务失败：原因未知' }],
    [{ ok: false, error: 'x' }, 'prepare', { kind: 'error', title: '下载解析模型失败：x' }],
  ])('%j after %s', (done, kind, expected) => {
    expect(completionToast({ jobId: 'j', paper: null, ...done } as never, kind as never)).toEqual(expected);
  });
});
