// The annotation detail dialog's remote side: unlocking a paid note through a payment that is
// polled every 2 s until it settles or 120 s have passed, and the creator tools' price rules.
import { loadRemoteAnnotation, loadRemotePayment, unlockRemoteAnnotation, type RemoteOptions } from '../lib/remote';
import { webUrl, type ReaderNote } from './payload';

/** A note's kind as the list and the dialog name it. */
export function noteKind(n: Pick<ReaderNote, 'type' | 'isPaid'>) {
  return n.type === 'viewpoint' ? '观点' : n.type === 'paid' || n.isPaid ? '付费批注' : '划线';
}

export const PAY_POLL_MS = 2000;
export const PAY_GIVE_UP_MS = 120_000;
export const PAID_PRICES = [9, 19, 29, 49, 99] as const;
export const DEFAULT_PAID_PRICE = 49;
export const LOCKED_DETAIL = '这里是创作者的深度解析，包含独到的工程视角和实战经验…';

export type PayStage = 'creating' | 'waiting' | 'paid' | 'failed';
export const PAY_STAGE_TEXT: Record<PayStage, string> = {
  creating: '正在创建支付...',
  waiting: '等待支付确认...',
  paid: '支付成功',
  failed: '支付失败',
};

/** What the paid switch writes: turning it on without a price sets the default price. */
export function paidPatch(n: { price: number }, paid: boolean): { is_paid: boolean; price: number } {
  return { is_paid: paid, price: paid && !(n.price > 0) ? DEFAULT_PAID_PRICE : n.price };
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const statusOf = (v: unknown) => (isObj(v) ? text(v.status).toUpperCase() : '');
const SETTLED_OK = ['PAID', 'SUCCEEDED', 'SUCCESS', 'COMPLETED'];
const SETTLED_FAILED = ['FAILED', 'CANCELLED', 'CANCELED', 'EXPIRED'];
const noteOf = (v: unknown): string | null => (isObj(v) && typeof v.note === 'string' ? v.note : null);

export interface UnlockDeps {
  onStage: (s: PayStage) => void;
  /** Opens the payment page the service names (only web addresses). */
  openPayPage?: (url: string) => void;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
  /** Set when the dialog closes: the poll stops without a result. */
  cancelled?: () => boolean;
}
export type UnlockResult = { ok: true; note: string | null } | { ok: false; reason: 'failed' | 'timeout' | 'cancelled'; error?: unknown };

const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Creates the payment, waits for it and reads the unlocked note. A poll that fails is retried
 * until the payment settles or the time is up. */
export async function unlockPaidNote(id: string, opts: RemoteOptions, deps: UnlockDeps): Promise<UnlockResult> {
  const sleep = deps.sleep ?? wait;
  const now = deps.now ?? Date.now;
  deps.onStage('creating');
  let created: unknown;
  try {
    created = await unlockRemoteAnnotation(id, opts);
  } catch (error) {
    deps.onStage('failed');
    return { ok: false, reason: 'failed', error };
  }
  let settled: unknown = created;
  if (!SETTLED_OK.includes(statusOf(created))) {
    const paymentId = isObj(created) ? text(created.payment_id) || text(created.paymentId) || text(created.id) : '';
    if (!paymentId || SETTLED_FAILED.includes(statusOf(created))) {
      deps.onStage('failed');
      return { ok: false, reason: 'failed' };
    }
    const payUrl = isObj(created) ? webUrl(created.pay_url ?? created.payUrl) : null;
    deps.onStage('waiting');
    if (payUrl) deps.openPayPage?.(payUrl);
    const start = now();
    for (;;) {
      await sleep(PAY_POLL_MS);
      if (deps.cancelled?.()) return { ok: false, reason: 'cancelled' };
      if (now() - start > PAY_GIVE_UP_MS) {
        deps.onStage('failed');
        return { ok: false, reason: 'timeout' };
      }
      let p: unknown;
      try {
        p = await loadRemotePayment(paymentId, opts);
      } catch {
        continue;
      }
      const s = statusOf(p);
      if (SETTLED_OK.includes(s)) {
        settled = p;
        break;
      }
      if (SETTLED_FAILED.includes(s)) {
        deps.onStage('failed');
        return { ok: false, reason: 'failed' };
      }
    }
  }
  deps.onStage('paid');
  let note = isObj(settled) ? noteOf(settled.annotation) : null;
  if (note === null) {
    try {
      note = noteOf(await loadRemoteAnnotation(id, opts));
    } catch {
      // unlocked all the same; the note shows on the next load of the payload
    }
  }
  return { ok: true, note };
}
