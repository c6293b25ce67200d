// @vitest-environment node
// Unlocking a paid note against a loopback server speaking the remote service's protocol: the
// payment is created, polled every 2 s while it is pending, and given up after 120 s.
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { deleteRemoteAnnotation, reportRemoteAnnotation, updateRemoteAnnotation } from '../lib/remote';
import { DEFAULT_PAID_PRICE, paidPatch, PAY_GIVE_UP_MS, PAY_POLL_MS, unlockPaidNote, type PayStage } from './noteDetail';

let server: Server;
let base = '';
let seen: { method: string; url: string; body: string }[] = [];
// Replies of the payment poll, one per request; the last repeats.
let polls: Array<[number, unknown]> = [];
let unlockReply: [number, unknown] = [200, {}];
let annotationNote: string | null = 'the deep note';

const read = (req: IncomingMessage) => new Promise<string>((done) => {
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', () => done(body));
});

beforeAll(async () => {
  server = createServer(async (req, res) => {
    seen.push({ method: req.method!, url: req.url!, body: await read(req) });
    const json = (status: number, v: unknown) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(v === undefined ? '' : JSON.stringify(v));
    };
    if (req.url === '/api/annotations/n1/unlock') return json(...unlockReply);
    if (req.url === '/api/payments/pay1') return json(...(polls.length > 1 ? polls.shift()! : polls[0]));
    if (req.url === '/api/annotations/n1' && req.method === 'GET') return annotationNote === null ? json(500, {}) : json(200, { id: 'n1', note: annotationNote });
    if (req.url === '/api/annotations/n1' && (req.method === 'PATCH' || req.method === 'DELETE')) return json(204, undefined);
    if (req.url === '/api/annotations/n1/report') return json(200, { ok: true });
    json(404, {});
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/api`;
});
afterAll(() => new Promise<void>((done) => server.close(() => done())));
beforeEach(() => {
  seen = [];
  polls = [[200, { status: 'PENDING' }]];
  unlockReply = [200, { payment_id: 'pay1', status: 'PENDING', pay_url: 'https://pay.example/checkout/1' }];
  annotationNote = 'the deep note';
});

/** A clock that moves only when the poll sleeps. */
function fakeClock() {
  let t = 1_000_000;
  const slept: number[] = [];
  return { now: () => t, sleep: async (ms: number) => void (slept.push(ms), (t += ms)), slept };
}

describe('unlocking a paid note', () => {
  it('waits for the payment, then reads the unlocked note', async () => {
    polls = [[200, { status: 'PENDING' }], [503, {}], [200, { status: 'PAID' }]];
    const stages: PayStage[] = [];
    const opened: string[] = [];
    const clock = fakeClock();
    const r = await unlockPaidNote('n1', { base }, { onStage: (s) => stages.push(s), openPayPage: (u) => opened.push(u), ...clock });
    expect(r).toEqual({ ok: true, note: 'the deep note' });
    expect(stages).toEqual(['creating', 'waiting', 'paid']);
    expect(opened).toEqual(['https://pay.example/checkout/1']);
    // A failed poll is polled again; every poll waits 2 s.
    expect(clock.slept).toEqual([PAY_POLL_MS, PAY_POLL_MS, PAY_POLL_MS]);
    expect(seen.map((s) => `${s.method} ${s.url}`)).toEqual([
      'POST /api/annotations/n1/unlock', 'GET /api/payments/pay1', 'GET /api/payments/pay1', 'GET /api/payments/pay1', 'GET /api/annotations/n1',
    ]);
  });
  it('takes the note from a settled payment without asking again', async () => {
    polls = [[200, { status: 'paid', annotation: { note: 'from the payment' } }]];
    const r = await unlockPaidNote('n1', { base }, { onStage: () => {}, ...fakeClock() });
    expect(r).toEqual({ ok: true, note: 'from the payment' });
    expect(seen.some((s) => s.url === '/api/annotations/n1')).toBe(false);
  });
  it('an unlock that is paid at once needs no poll', async () => {
    unlockReply = [200, { status: 'PAID', annotation: { note: 'at once' } }];
    const stages: PayStage[] = [];
    expect(await unlockPaidNote('n1', { base }, { onStage: (s) => stages.push(s), ...fakeClock() })).toEqual({ ok: true, note: 'at once' });
    expect(stages).toEqual(['creating', 'paid']);
  });
  it('gives up after 120 s of pending polls', async () => {
    const stages: PayStage[] = [];
    const clock = fakeClock();
    const r = await unlockPaidNote('n1', { base }, { onStage: (s) => stages.push(s), ...clock });
    expect(r).toMatchObject({ ok: false, reason: 'timeout' });
    expect(stages.at(-1)).toBe('failed');
    expect(clock.slept.length).toBe(PAY_GIVE_UP_MS / PAY_POLL_MS + 1);
  });
  it.each([
    ['a refused payment', () => void (polls = [[200, { status: 'FAILED' }]])],
    ['a refused unlock', () => void (unlockReply = [402, { error: 'no' }])],
    ['an unlock without a payment', () => void (unlockReply = [200, { status: 'PENDING' }])],
  ])('%s fails', async (_name, set) => {
    set();
    const stages: PayStage[] = [];
    const r = await unlockPaidNote('n1', { base }, { onStage: (s) => stages.push(s), ...fakeClock() });
    expect(r.ok).toBe(false);
    expect(stages.at(-1)).toBe('failed');
  });
  it('stops polling without a result once the dialog is closed', async () => {
    let closed = false;
    const clock = fakeClock();
    const r = await unlockPaidNote('n1', { base }, { onStage: (s) => void (s === 'waiting' && (closed = true)), cancelled: () => closed, ...clock });
    expect(r).toEqual({ ok: false, reason: 'cancelled' });
    expect(seen.filter((s) => s.url.startsWith('/api/payments/'))).toHaveLength(0);
  });
  it('without a service nothing is asked', async () => {
    const r = await unlockPaidNote('n1', { base: null }, { onStage: () => {}, ...fakeClock() });
    expect(r).toMatchObject({ ok: false, reason: 'failed' });
    expect(seen).toHaveLength(0);
  });
});

describe('edits, deletes and reports', () => {
  it('send the note, the paid state and the reason', async () => {
    await updateRemoteAnnotation('n1', { note: 'better' }, { base });
    await updateRemoteAnnotation('n1', paidPatch({ price: 0 }, true), { base });
    await deleteRemoteAnnotation('n1', { base });
    await reportRemoteAnnotation('n1', 'spam', { base });
    expect(seen.map((s) => [s.method, s.url, s.body])).toEqual([
      ['PATCH', '/api/annotations/n1', '{"note":"better"}'],
      ['PATCH', '/api/annotations/n1', `{"is_paid":true,"price":${DEFAULT_PAID_PRICE}}`],
      ['DELETE', '/api/annotations/n1', ''],
      ['POST', '/api/annotations/n1/report', '{"reason":"spam"}'],
    ]);
  });
  it('the paid switch keeps a price that is set', () => {
    expect(paidPatch({ price: 19 }, true)).toEqual({ is_paid: true, price: 19 });
    expect(paidPatch({ price: 19 }, false)).toEqual({ is_paid: false, price: 19 });
    expect(paidPatch({ price: 0 }, true)).toEqual({ is_paid: true, price: 49 });
  });
});
