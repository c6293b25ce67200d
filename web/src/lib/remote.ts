// The client of the remote web service (accounts, public reader payloads, viewpoints, person
// profiles, short links). The desktop program configures no address for it: only an address the
// user stores under REMOTE_SERVICE_KEY turns it on, and flight mode turns it off again. Without
// one every request fails at once and the screens keep their local parts.
//
// Requests are plain GETs and JSON POSTs below the stored base address, without credentials:
//   GET  {base}/account                the signed-in user {id, name}, or 401 when nobody is
//   GET  {base}/reader/{id}            a reader payload {article, annotations, targetType}
//   GET  {base}/reader/articles        recent articles [{id, title, summary}]
//   GET  {base}/reader/papers          recent papers [{id, title, abstract}]
//   GET  {base}/viewpoints/{id}        a viewpoint {id, content, author?, citations: [...]}
//   GET  {base}/persons                the people of the chronicle [{id, name, ...}]
//   GET  {base}/persons/{id}           a person profile {id, name, ...}
//   POST {base}/activity               one reading activity, outside the desktop program
//   POST {base}/share {url}            a short link {url}
//   POST {base}/shortlinks {target_type, target_id}   a short link of a record {url}
//   GET  {base}/playlists              reading lists; GET {base}/playlists/{id}, .../items, .../comments
//   POST {base}/playlists {title, description?, editor_note?, visibility}, .../items {target_type,
//        target_id}, .../comments {content}; POST {base}/viewpoints {content, source, tags, is_public}
//   GET  {base}/articles, {base}/papers  what a list item may name [{id, title}]
//   GET  {base}/annotations/{id}       an annotation {id, note, is_paid, price, is_unlocked, ...}
//   PATCH {base}/annotations/{id} {note?, is_paid?, price?}; DELETE {base}/annotations/{id}
//   POST {base}/annotations/{id}/report {reason}
//   POST {base}/annotations/{id}/unlock   a payment {payment_id, pay_url?, status}
//   GET  {base}/payments/{id}          the payment's {status: "PENDING" | "PAID" | "FAILED", annotation?}

export const REMOTE_SERVICE_KEY = 'kv48-remote-service';
export const REMOTE_UNAVAILABLE = '没有配置远程服务';
export const REMOTE_AIR_GAPPED = 'Remote request blocked: air-gapped mode is enabled';

/** A failed request: the HTTP status when the service answered, else 0. */
export class RemoteError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

/** The stored base address when it is a web address (http or https), without a trailing slash. */
export function remoteServiceUrl(store: Pick<Storage, 'getItem'> | undefined = storage()): string | null {
  const raw = store?.getItem(REMOTE_SERVICE_KEY)?.trim();
  if (!raw) return null;
  try {
    const u = new URL(raw);
    if (u.protocol !== 'http:' && u.protocol !== 'https:') return null;
    return u.toString().replace(/\/+$/, '');
  } catch {
    return null;
  }
}

export interface RemoteOptions {
  /** Flight mode: nothing leaves the machine. */
  airGapped?: boolean;
  base?: string | null;
}

async function request<T>(path: string, opts: RemoteOptions, init?: RequestInit): Promise<T> {
  const base = opts.base === undefined ? remoteServiceUrl() : opts.base;
  if (opts.airGapped) throw new RemoteError(REMOTE_AIR_GAPPED, 0);
  if (!base) throw new RemoteError(REMOTE_UNAVAILABLE, 0);
  let res: Response;
  try {
    res = await fetch(`${base}${path}`, { credentials: 'omit', ...init, headers: { Accept: 'application/json', ...(init?.headers ?? {}) } });
  } catch (e) {
    throw new RemoteError(e instanceof Error && e.message ? e.message : 'network error', 0);
  }
  if (!res.ok) throw new RemoteError(`HTTP ${res.status}`, res.status);
  const text = await res.text();
  if (!text) return null as T;
  try {
    return JSON.parse(text) as T;
  } catch {
    throw new RemoteError('invalid JSON from the remote service', res.status);
  }
}

const seg = (id: string) => encodeURIComponent(id);
const post = (body: unknown): RequestInit => ({ method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

export interface RemoteUser {
  id: string;
  name: string;
}
/** The signed-in user, or null when nobody is signed in (or there is no service). */
export async function loadRemoteAccount(opts: RemoteOptions = {}): Promise<RemoteUser | null> {
  try {
    const u = await request<Record<string, unknown> | null>('/account', opts);
    if (!u || typeof u.id !== 'string' || !u.id) return null;
    return { id: u.id, name: typeof u.name === 'string' ? u.name : u.id };
  } catch {
    return null;
  }
}

export const loadRemoteReaderPayload = (id: string, opts: RemoteOptions = {}) => request<unknown>(`/reader/${seg(id)}`, opts);
export const loadRemoteArticles = (opts: RemoteOptions = {}) => request<unknown>('/reader/articles', opts);
export const loadRemotePapers = (opts: RemoteOptions = {}) => request<unknown>('/reader/papers', opts);
export const loadRemoteViewpoint = (id: string, opts: RemoteOptions = {}) => request<unknown>(`/viewpoints/${seg(id)}`, opts);
export const loadRemotePersons = (opts: RemoteOptions = {}) => request<unknown>('/persons', opts);
export const loadRemotePerson = (id: string, opts: RemoteOptions = {}) => request<unknown>(`/persons/${seg(id)}`, opts);
export const logRemoteActivity = (activity: Record<string, unknown>, opts: RemoteOptions = {}) => request<unknown>('/activity', opts, post(activity));

/** A short link for `url` from the service, or null when it has none to give. */
export async function shortenRemoteLink(url: string, opts: RemoteOptions = {}): Promise<string | null> {
  try {
    const r = await request<{ url?: unknown } | null>('/share', opts, post({ url }));
    return r && typeof r.url === 'string' && /^https?:\/\//i.test(r.url) ? r.url : null;
  } catch {
    return null;
  }
}

/** A short link of one record (a viewpoint for the poster), or null when the service gives none. */
export async function createRemoteShortLink(targetType: string, targetId: string, opts: RemoteOptions = {}): Promise<string | null> {
  try {
    const r = await request<{ url?: unknown } | null>('/shortlinks', opts, post({ target_type: targetType, target_id: targetId }));
    return r && typeof r.url === 'string' && /^https?:\/\//i.test(r.url) ? r.url : null;
  } catch {
    return null;
  }
}

// ---- reading lists ---------------------------------------------------------------------------
export const loadRemotePlaylists = (opts: RemoteOptions = {}) => request<unknown>('/playlists', opts);
export const loadRemotePlaylist = (id: string, opts: RemoteOptions = {}) => request<unknown>(`/playlists/${seg(id)}`, opts);
export const loadRemotePlaylistItems = (id: string, opts: RemoteOptions = {}) => request<unknown>(`/playlists/${seg(id)}/items`, opts);
export const loadRemotePlaylistComments = (id: string, opts: RemoteOptions = {}) => request<unknown>(`/playlists/${seg(id)}/comments`, opts);
export const loadRemoteArticleList = (opts: RemoteOptions = {}) => request<unknown>('/articles', opts);
export const loadRemotePaperList = (opts: RemoteOptions = {}) => request<unknown>('/papers', opts);
export const createRemotePlaylist = (body: Record<string, unknown>, opts: RemoteOptions = {}) => request<unknown>('/playlists', opts, post(body));
export const addRemotePlaylistItem = (id: string, body: Record<string, unknown>, opts: RemoteOptions = {}) =>
  request<unknown>(`/playlists/${seg(id)}/items`, opts, post(body));
export const addRemotePlaylistComment = (id: string, content: string, opts: RemoteOptions = {}) =>
  request<unknown>(`/playlists/${seg(id)}/comments`, opts, post({ content }));
export const createRemoteViewpoint = (body: Record<string, unknown>, opts: RemoteOptions = {}) => request<unknown>('/viewpoints', opts, post(body));

export const loadRemoteAnnotation = (id: string, opts: RemoteOptions = {}) => request<unknown>(`/annotations/${seg(id)}`, opts);
export const updateRemoteAnnotation = (id: string, patch: { note?: string; is_paid?: boolean; price?: number }, opts: RemoteOptions = {}) =>
  request<unknown>(`/annotations/${seg(id)}`, opts, { ...post(patch), method: 'PATCH' });
export const deleteRemoteAnnotation = (id: string, opts: RemoteOptions = {}) => request<unknown>(`/annotations/${seg(id)}`, opts, { method: 'DELETE' });
export const reportRemoteAnnotation = (id: string, reason: string, opts: RemoteOptions = {}) => request<unknown>(`/annotations/${seg(id)}/report`, opts, post({ reason }));
export const unlockRemoteAnnotation = (id: string, opts: RemoteOptions = {}) => request<unknown>(`/annotations/${seg(id)}/unlock`, opts, post({}));
export const loadRemotePayment = (id: string, opts: RemoteOptions = {}) => request<unknown>(`/payments/${seg(id)}`, opts);
