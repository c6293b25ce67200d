import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Toaster } from '../frame/toast';
import { PaperJobBanner } from './PaperJobBanner';
import { paperJobs } from './paperJobs';

const W = window as unknown as Record<string, unknown>;
const handlers: Record<string, (e: { payload: unknown }) => void> = {};

describe('job banner and completion toast', () => {
  let root: Root;
  let host: HTMLDivElement;
  beforeEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    W.__ZELTO__ = {
      core: { invoke: async (cmd: string) => (cmd === 'desktop_paper_engine_parse' ? { key: 'k', jobId: 'j9' } : null) },
      event: {
        listen: async (name: string, cb: (e: { payload: unknown }) => void) => {
          handlers[name] = cb;
          return () => {};
        },
      },
    };
    host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    delete W.__ZELTO__;
  });
  const render = (banner: boolean) =>
    act(async () =>
      root.render(
        <>
          <Toaster />
          {banner && <PaperJobBanner />}
        </>,
      ),
    );

  it('follows the job, and announces its end once across remounts', async () => {
    await render(true);
    await act(async () => void (await paperJobs.startParse({ path: '/p.pdf' }, 'k')));
    const text = () => host.querySelector('[data-testid=paper-engine-job-text]')?.textContent;
    expect(text()).toBe('正在解析论文 · 下载 PDF 0 MB');
    await act(async () => handlers['paper-engine-progress']({ payload: { jobId: 'j9', stage: 'parse', completed: 1, total: 3 } }));
    expect(text()).toBe('正在解析论文 · 已解析 1 / 3 页');
    expect(host.querySelector('[role=progressbar], [data-testid=paper-engine-job-banner] [style*="width: 33%"]')).not.toBeNull();
    await render(false);
    await render(true);
    await act(async () => handlers['paper-engine-done']({ payload: { jobId: 'j9', ok: true, error: null, paper: { meta: { title: 'T' } } } }));
    expect(host.querySelector('[data-testid=paper-engine-job-banner]')).toBeNull();
    await render(false);
    await render(true);
    const toasts = [...host.querySelectorAll('[data-testid=toaster] > div')].map((t) => t.textContent);
    expect(toasts).toEqual(['已解析：T']);
  });
});
