// @vitest-environment node
// The remote client against a real HTTP server on 127.0.0.1 speaking the service's protocol.
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { loadRemoteAccount, loadRemoteReaderPayload, loadRemoteViewpoint, logRemoteActivity, RemoteError, remoteServiceUrl, REMOTE_SERVICE_KEY, REMOTE_UNAVAILABLE, REMOTE_AIR_GAPPED, shortenRemoteLink, createRemoteShortLink } from './remote';

let server: Server;
let base = '';
const seen: { method: string; url: string; body: string; cookie?: string }[] = [];
let signedIn = true;

const read = (req: IncomingMessage) => new Promise<string>((done) => {
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', () => done(body));
});

beforeAll(async () => {
  server = createServer(async (req, res) => {
    seen.push({ method: req.method!, url: req.url!, body: await read(req), cookie: req.headers.cookie });
    const json = (status: number, v: unknown) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(v === undefined ? '' : JSON.stringify(v));
    };
    if (req.url === '/api/account') return signedIn ? json(200, { id: 'u1', name: 'Ada' }) : json(401, { error: 'no' });
    if (req.url === '/api/reader/a%2Fb') return json(200, { article: { title: 'T' } });
    if (req.url === '/api/viewpoints/gone') return json(404, { error: 'gone' });
    if (req.url === '/api/viewpoints/broken') return json(500, undefined);
    if (req.url === '/api/viewpoints/garbled') {
      res.writeHead(200);
      return res.end('{not json');
    }
    if (req.url === '/api/activity') return json(204, undefined);
    if (req.url === '/api/share') return json(200, { url: 'https://s.example/x1' });
    if (req.url === '/api/shortlinks') return json(200, { url: JSON.parse(seen.at(-1)!.body).target_id === 'vp-js' ? 'javascript:alert(1)' : 'https://s.example/v1' });
    json(404, {});
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/api`;
});
afterAll(() => new Promise<void>((done) => server.close(() => done())));

const store = (v: string | null) => ({ getItem: (k: string) => (k === REMOTE_SERVICE_KEY ? v : null) });

describe('the stored service address', () => {
  it.each([
    [null, null],
    ['  ', null],
    ['ftp://x.example', null],
    ['javascript:alert(1)', null],
    ['not a url', null],
    ['https://svc.example/api/', 'https://svc.example/api'],
    [' http://127.0.0.1:9/ ', 'http://127.0.0.1:9'],
  ])('%j', (raw, want) => expect(remoteServiceUrl(store(raw))).toBe(want));
});

describe('requests', () => {
  it('path segments are encoded; no cookies are sent', async () => {
    expect(await loadRemoteReaderPayload('a/b', { base })).toEqual({ article: { title: 'T' } });
    expect(seen.at(-1)).toMatchObject({ method: 'GET', url: '/api/reader/a%2Fb', cookie: undefined });
  });
  it('an answer that is not OK rejects with its status; an unreadable body too', async () => {
    await expect(loadRemoteViewpoint('gone', { base })).rejects.toMatchObject({ status: 404, message: 'HTTP 404' });
    await expect(loadRemoteViewpoint('broken', { base })).rejects.toMatchObject({ status: 500 });
    await expect(loadRemoteViewpoint('garbled', { base })).rejects.toBeInstanceOf(RemoteError);
  });
  it('without an address, or in flight mode, nothing is sent', async () => {
    const before = seen.length;
    await expect(loadRemoteViewpoint('v', { base: null })).rejects.toMatchObject({ status: 0, message: REMOTE_UNAVAILABLE });
    await expect(loadRemoteViewpoint('v', { base, airGapped: true })).rejects.toMatchObject({ status: 0, message: REMOTE_AIR_GAPPED });
    await expect(loadRemoteViewpoint('v', { base: null, airGapped: true })).rejects.toMatchObject({ message: 'Remote request blocked: air-gapped mode is enabled' });
    expect(await loadRemoteAccount({ base, airGapped: true })).toBeNull();
    expect(seen.length).toBe(before);
  });
  it('a closed port rejects with status 0', async () => {
    const closed = createServer();
    await new Promise<void>((done) => closed.listen(0, '127.0.0.1', done));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((done) => closed.close(() => done()));
    await expect(loadRemoteViewpoint('v', { base: `http://127.0.0.1:${port}` })).rejects.toMatchObject({ status: 0 });
  });
});

describe('account, activity and short links', () => {
  it('the signed-in user, or none on 401', async () => {
    signedIn = true;
    expect(await loadRemoteAccount({ base })).toEqual({ id: 'u1', name: 'Ada' });
    signedIn = false;
    expect(await loadRemoteAccount({ base })).toBeNull();
  });
  it('posts activities as JSON', async () => {
    await logRemoteActivity({ action: 'READ_START', targetType: 'PAPER', targetId: 'x' }, { base });
    expect(seen.at(-1)).toMatchObject({ method: 'POST', url: '/api/activity' });
    expect(JSON.parse(seen.at(-1)!.body)).toEqual({ action: 'READ_START', targetType: 'PAPER', targetId: 'x' });
  });
  it('a short link, or none when the service gives none', async () => {
    expect(await shortenRemoteLink('http://page/x', { base })).toBe('https://s.example/x1');
    expect(JSON.parse(seen.at(-1)!.body)).toEqual({ url: 'http://page/x' });
    expect(await shortenRemoteLink('http://page/x', { base: null })).toBeNull();
  });
  it('a record short link: the target sent in the service\'s keys, only a web address kept', async () => {
    expect(await createRemoteShortLink('VIEWPOINT', 'vp-1', { base })).toBe('https://s.example/v1');
    expect(seen.at(-1)!.method).toBe('POST');
    expect(JSON.parse(seen.at(-1)!.body)).toEqual({ target_type: 'VIEWPOINT', target_id: 'vp-1' });
    expect(await createRemoteShortLink('VIEWPOINT', 'vp-js', { base })).toBeNull();
    const before = seen.length;
    expect(await createRemoteShortLink('VIEWPOINT', 'vp-1', { base, airGapped: true })).toBeNull();
    expect(seen.length).toBe(before);
  });
});
