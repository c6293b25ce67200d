// @vitest-environment node
// Shared reader links outside the desktop program, in headless Chromium: the built page served
// from 127.0.0.1 beside a double of the remote web service, opened on addresses with `viewpoint`
// and `cite` or `locate`. Needs the built bundle (npm run build) and Debian's chromium.
import { existsSync, readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type Browser, type Page } from 'playwright-core';

const DIST = join(__dirname, '..', '..', 'dist');
const CHROMIUM = '/usr/bin/chromium';
const ready = existsSync(join(DIST, 'index.html')) && existsSync(CHROMIUM);

const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png' };
const blocks = [
  { id: 'b1', type: 'h2', text: 'Introduction' },
  ...Array.from({ length: 60 }, (_, i) => ({ id: `b${i + 2}`, type: 'paragraph', text: `Paragraph ${i + 2} of the shared paper, long enough to wrap in the reading column.` })),
];
const PAYLOAD = {
  targetType: 'PAPER',
  article: { title: 'Shared Paper', isPaper: true, contentStatus: 'AVAILABLE', htmlUrl: null, pdfUrl: null, content: blocks },
  annotations: [],
};
const VIEWPOINTS: Record<string, [number, unknown]> = {
  'vp-here': [200, { id: 'vp-here', content: 'c', citations: [{ targetId: 'other-paper', blockId: 'x' }, { targetId: 'shared-paper', locator: { version: 2, blockId: 'b40', view: 'text', quote: { exact: 'Paragraph 40' } } }] }],
  'vp-other': [200, { id: 'vp-other', content: 'c', citations: [{ targetId: 'other-paper', blockId: 'x' }] }],
  'vp-gone': [404, { error: 'not found' }],
  'vp-private': [403, { error: 'private' }],
  'vp-broken': [500, { error: 'down' }],
};

let server: Server;
let origin = '';
let browser: Browser;

beforeAll(async () => {
  if (!ready) return;
  server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://x');
    const json = (status: number, v: unknown) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(v));
    };
    if (url.pathname === '/api/reader/shared-paper') return json(200, PAYLOAD);
    const vp = /^\/api\/viewpoints\/([^/]+)$/.exec(url.pathname);
    if (vp) {
      const [status, body] = VIEWPOINTS[decodeURIComponent(vp[1])] ?? [404, {}];
      return json(status, body);
    }
    if (url.pathname.startsWith('/api/')) return json(404, {});
    // The page's files, with the page itself for every client-side route.
    const file = normalize(join(DIST, url.pathname));
    const path = file.startsWith(DIST) && existsSync(file) && extname(file) ? file : join(DIST, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream' });
    res.end(readFileSync(path));
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
}, 60_000);
afterAll(async () => {
  await browser?.close();
  await new Promise<void>((done) => (server ? server.close(() => done()) : done()));
});

async function open(query: string): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript((base) => window.localStorage.setItem('kv48-remote-service', base), `${origin}/api`);
  const page = await context.newPage();
  await page.goto(`${origin}/desktop/reader/shared-paper?${query}`);
  await page.waitForSelector('[data-paper-viewer=text] #reader-block-b40', { timeout: 30_000 });
  return page;
}
const alerts = (page: Page) => page.locator('[data-testid=toaster] [role=alert]').allTextContents();
const blockAtTop = (page: Page, id: string) =>
  page.waitForFunction((bid) => {
    const el = document.getElementById(`reader-block-${bid}`);
    const area = document.querySelector('[data-testid=section-content]');
    return !!el && !!area && Math.abs(el.getBoundingClientRect().top - area.getBoundingClientRect().top) < 60;
  }, id, { timeout: 15_000 });

describe.skipIf(!ready)('shared reader links in a browser', () => {
  it.each([
    ['vp-gone', '观点不存在或无权查看'],
    ['vp-private', '观点不存在或无权查看'],
    ['vp-other', '这条观点没有引用当前文章'],
  ])('viewpoint %s says %s, and the keys leave the address', async (vp, words) => {
    const page = await open(`viewpoint=${vp}&cite=1`);
    await page.waitForSelector(`[data-testid=toaster] [role=alert]:has-text("${words}")`, { timeout: 15_000 });
    expect(new URL(page.url()).search).toBe('');
    await page.context().close();
  }, 60_000);

  it('a service that fails is not taken for a missing viewpoint', async () => {
    const page = await open('viewpoint=vp-broken&cite=1');
    await page.waitForSelector('[data-testid=toaster] [role=alert]:has-text("无法读取观点")', { timeout: 15_000 });
    expect((await alerts(page)).join('|')).not.toContain('观点不存在或无权查看');
    await page.context().close();
  }, 60_000);

  it('a citation of this paper reveals its position; a number past the list points elsewhere', async () => {
    const page = await open('viewpoint=vp-here&cite=2');
    await blockAtTop(page, 'b40');
    expect(await alerts(page)).toEqual([]);
    await page.context().close();
    const other = await open('viewpoint=vp-here&cite=3');
    await other.waitForSelector('[data-testid=toaster] [role=alert]:has-text("这条观点没有引用当前文章")', { timeout: 15_000 });
    await other.context().close();
  }, 60_000);

  it('locate=block:{id} reveals the block and leaves the address', async () => {
    const page = await open('locate=block:b30');
    await blockAtTop(page, 'b30');
    expect(new URL(page.url()).search).toBe('');
    await page.context().close();
  }, 60_000);
});
