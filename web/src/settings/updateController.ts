// When the desktop program looks for a new version and when it installs one: a small state
// machine over the core's version, check and install commands and its progress event, steered
// by the user's update channel. Independent of any screen.

export type UpdateChannel = 'prompt' | 'silent' | 'off';
export type UpdateStatus = 'idle' | 'checking' | 'available' | 'up-to-date' | 'downloading' | 'error';
export interface UpdateInfo {
  version: string;
  notes: string;
  pubDate: string | null;
}
export interface UpdateState {
  supported: boolean;
  unsupportedReason: string | null;
  currentVersion: string | null;
  status: UpdateStatus;
  update: UpdateInfo | null;
  progress: number;
  error: string | null;
  noticeOpen: boolean;
  lastCheckedAt: string | null;
}
export const initialUpdateState = (): UpdateState => ({
  supported: false,
  unsupportedReason: null,
  currentVersion: null,
  status: 'idle',
  update: null,
  progress: 0,
  error: null,
  noticeOpen: false,
  lastCheckedAt: null,
});

export const CHANNEL_OPTIONS: ReadonlyArray<{ value: UpdateChannel; label: string; hint: string }> = [
  { value: 'prompt', label: '提醒我', hint: '启动后静默检查，有新版本时提示，确认后才下载。' },
  { value: 'silent', label: '自动更新', hint: '启动时发现新版本就后台下载，装完后自动重启。' },
  { value: 'off', label: '不自动检查', hint: '只在这里手动检查。' },
];
export const STARTUP_DELAY_MS = 5000;

export interface UpdateDeps {
  getVersion(): Promise<string>;
  check(): Promise<unknown>;
  install(): Promise<unknown>;
  flush(): Promise<void>;
  listenProgress(cb: (payload: unknown) => void): Promise<() => void>;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(h: unknown): void;
  now?(): string;
  startupDelayMs?: number;
}

const failureText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const text = (v: unknown) => (typeof v === 'string' ? v : null);

export function clampProgress(v: unknown): number {
  const n = typeof v === 'number' ? v : Number(v);
  if (!Number.isFinite(n)) return 0;
  return Math.min(1, Math.max(0, n));
}

export function createUpdateController(deps: UpdateDeps, onChange: (s: UpdateState) => void = () => {}) {
  let state = initialUpdateState();
  let native = false;
  let everNative = false;
  let channel: UpdateChannel = 'prompt';
  let busy = false;
  let scheduled = false;
  let timer: unknown = null;
  let unlisten: (() => void) | null = null;
  let disposed = false;
  const now = deps.now ?? (() => new Date().toISOString());
  const set = (patch: Partial<UpdateState>) => {
    state = { ...state, ...patch };
    onChange(state);
  };
  const release = () => {
    unlisten?.();
    unlisten = null;
  };

  async function check(opts: { silent?: boolean; notify?: boolean } = {}): Promise<UpdateState> {
    const silent = opts.silent ?? false;
    const notify = opts.notify ?? true;
    if (!native || busy) return state;
    busy = true;
    set({ status: 'checking', error: null });
    try {
      const r = ((await deps.check()) ?? {}) as Record<string, unknown>;
      const reason = text(r.reason);
      if (reason) set({ supported: false, unsupportedReason: reason, status: 'idle', update: null });
      else if (r.available === true && text(r.version)) {
        set({
          supported: true,
          status: 'available',
          update: { version: text(r.version)!, notes: text(r.notes) ?? '', pubDate: text(r.pubDate) },
          currentVersion: text(r.currentVersion) ?? state.currentVersion,
          noticeOpen: notify && channel !== 'silent' ? true : state.noticeOpen,
          lastCheckedAt: now(),
        });
      } else
        set({
          supported: true,
          status: 'up-to-date',
          update: null,
          noticeOpen: false,
          currentVersion: text(r.currentVersion) ?? state.currentVersion,
          lastCheckedAt: now(),
        });
    } catch (e) {
      if (silent) set({ status: state.update ? 'available' : 'idle' });
      else set({ status: 'error', error: failureText(e) });
    } finally {
      busy = false;
    }
    return state;
  }

  async function install(): Promise<UpdateState> {
    if (!native || busy || !state.supported) return state;
    busy = true;
    set({ status: 'downloading', progress: 0, error: null, noticeOpen: true });
    try {
      await deps.flush();
      await deps.install();
      set({ progress: 1 });
    } catch (e) {
      set({ status: state.update ? 'available' : 'idle', error: failureText(e) });
    } finally {
      busy = false;
    }
    return state;
  }

  async function startup() {
    if (!native || channel === 'off') return;
    const s = await check({ silent: true });
    if (channel === 'silent' && s.status === 'available') await install();
  }

  return {
    configure(isNative: boolean, ch: UpdateChannel, ready: boolean) {
      if (disposed) return;
      if (isNative && !everNative) {
        everNative = true;
        set({ supported: true, unsupportedReason: null });
        deps
          .listenProgress((p) => {
            if (state.status === 'downloading') set({ progress: clampProgress(p) });
          })
          .then((u) => {
            if (!native || disposed) u();
            else unlisten = u;
          })
          .catch(() => {});
        deps
          .getVersion()
          .then((v) => {
            if (state.currentVersion === null && typeof v === 'string') set({ currentVersion: v });
          })
          .catch(() => {});
      }
      if (!isNative && native) release();
      native = isNative;
      channel = ch;
      if (native && ready && !scheduled) {
        scheduled = true;
        timer = deps.setTimer(() => {
          timer = null;
          void startup();
        }, deps.startupDelayMs ?? STARTUP_DELAY_MS);
      }
    },
    check,
    install,
    dismiss() {
      set({ noticeOpen: false });
    },
    openNotice() {
      if (state.update) set({ noticeOpen: true });
    },
    dispose() {
      disposed = true;
      if (timer !== null) deps.clearTimer(timer);
      timer = null;
      release();
    },
    snapshot: () => state,
  };
}

export type UpdateController = ReturnType<typeof createUpdateController>;

/** The release notes as shown in the notice: cut to 600 characters. */
export const clipNotes = (notes: string) => (notes.length > 600 ? notes.slice(0, 600) + '…' : notes);
export const percent = (p: number) => Math.round(p * 100);

/** The update panel's status line. */
export function panelStatusLine(s: UpdateState): string {
  if (!s.supported) return s.unsupportedReason === 'debug build' ? '开发构建不检查更新。' : '当前环境不支持应用内更新。';
  switch (s.status) {
    case 'checking':
      return '正在检查…';
    case 'downloading':
      return `正在下载 ${percent(s.progress)}%，安装完成后会自动重启。`;
    case 'error':
      return '检查或安装失败，可稍后重试。';
    case 'available':
      return `新版本 v${s.update?.version ?? ''} 可用。`;
    case 'up-to-date':
      return '已是最新版本。';
    default:
      return '尚未检查。';
  }
}
