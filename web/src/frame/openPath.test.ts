import { afterEach, describe, expect, it } from 'vitest';
import { openLocalPath } from './openPath';

const W = window as unknown as Record<string, unknown>;
afterEach(() => delete W.__ZELTO__);

describe('open a local path', () => {
  it('a blank path is refused before anything is called', async () => {
    expect(await openLocalPath('  ')).toEqual({ ok: false, message: '当前路径为空，暂时无法打开。' });
  });
  it('without a bridge it asks to copy the path', async () => {
    expect(await openLocalPath('/tmp')).toEqual({ ok: false, message: '当前环境暂时无法直接打开本地路径，请先复制路径。' });
  });
  it('sends the trimmed path; a string rejection gets the fixed text', async () => {
    const sent: unknown[] = [];
    W.__ZELTO__ = { core: { invoke: async (_c: string, a: { path: string }) => (sent.push(a.path), { ok: true, message: '已打开' }) } };
    expect(await openLocalPath(' /tmp/x ')).toEqual({ ok: true, message: '已打开' });
    expect(sent).toEqual(['/tmp/x']);
    W.__ZELTO__ = { core: { invoke: () => Promise.reject('xdg-open failed') } };
    expect(await openLocalPath('/tmp/x')).toEqual({ ok: false, message: '当前路径暂时无法打开。' });
  });
});
