// The update controller for the page: its state for the notice, the chip and the settings panel.
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { checkNativeForUpdate, getNativeAppVersion, hasNativeDesktopBridge, installNativeUpdate, subscribeNativeDesktopEvent } from '../lib/commands';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import {
  CHANNEL_OPTIONS,
  clipNotes,
  createUpdateController,
  initialUpdateState,
  panelStatusLine,
  percent,
  type UpdateChannel,
  type UpdateController,
  type UpdateState,
} from './updateController';

export interface UpdateApi extends UpdateState {
  channel: UpdateChannel;
  check(): Promise<unknown>;
  install(): Promise<unknown>;
  dismiss(): void;
  openNotice(): void;
  setChannel(c: UpdateChannel): void;
}
const idle = async () => undefined;
const outside: UpdateApi = { ...initialUpdateState(), channel: 'prompt', check: idle, install: idle, dismiss() {}, openNotice() {}, setChannel() {} };
const UpdateContext = createContext<UpdateApi>(outside);
export const useUpdates = () => useContext(UpdateContext);

export function UpdateProvider({ children }: { children: ReactNode }) {
  const shell = useDesktopShell();
  const [state, setState] = useState<UpdateState>(initialUpdateState);
  const flush = useRef(shell.flushShellState);
  flush.current = shell.flushShellState;
  const controller = useRef<UpdateController | null>(null);
  controller.current ??= createUpdateController(
    {
      getVersion: () => getNativeAppVersion(),
      check: () => checkNativeForUpdate(),
      install: () => installNativeUpdate(),
      flush: () => flush.current(),
      listenProgress: (cb) => subscribeNativeDesktopEvent('desktop-update-progress', cb),
      setTimer: (fn, ms) => setTimeout(fn, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    },
    setState,
  );
  useEffect(() => () => controller.current?.dispose(), []);
  const channel = shell.preferences.updateChannel;
  const native = shell.runtime.kind === 'desktop shell' && hasNativeDesktopBridge();
  useEffect(() => {
    controller.current?.configure(native, channel, !shell.isHydrating);
  }, [native, channel, shell.isHydrating]);
  const { updatePreferences } = shell;
  const api = useMemo<UpdateApi>(() => {
    const c = controller.current!;
    return {
      ...state,
      channel,
      check: () => c.check({ notify: false }),
      install: () => c.install(),
      dismiss: () => c.dismiss(),
      openNotice: () => c.openNotice(),
      setChannel: (v) => updatePreferences({ updateChannel: v }),
    };
  }, [state, channel, updatePreferences]);
  return (
    <UpdateContext.Provider value={api}>
      {children}
      <UpdateNotice />
    </UpdateContext.Provider>
  );
}

function pubDateText(v: string | null): string {
  if (!v) return '';
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(v);
  if (m) return `${m[1]}/${m[2]}/${m[3]}`;
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? v : d.toLocaleDateString();
}

export function UpdateNotice() {
  const u = useUpdates();
  if (!u.update || !u.noticeOpen) return null;
  const downloading = u.status === 'downloading';
  return (
    <div className="fixed right-4 top-16 z-40 w-80 rounded-xl border bg-[hsl(var(--popover))] p-3 text-sm shadow-lg" data-testid="update-notice" role="dialog">
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <div className="font-semibold">发现新版本 v{u.update.version}</div>
          <div className="text-xs opacity-70">
            当前 v{u.currentVersion ?? '…'}
            {u.update.pubDate && ` · ${pubDateText(u.update.pubDate)}`}
          </div>
        </div>
        <button aria-label="稍后提醒" disabled={downloading} onClick={u.dismiss} className="rounded p-1">
          <X size={14} />
        </button>
      </div>
      {downloading ? (
        <div className="mt-2">
          <progress className="w-full" value={u.progress} max={1} />
          <div className="text-xs">正在下载 {percent(u.progress)}%，安装完成后会自动重启。</div>
        </div>
      ) : (
        <pre className="mt-2 max-h-40 overflow-y-auto whitespace-pre-wrap text-xs" data-testid="update-notes">
          {clipNotes(u.update.notes)}
        </pre>
      )}
      {u.error && <div className="mt-1 text-xs text-[hsl(var(--destructive))]">{u.error}</div>}
      <div className="mt-2 flex justify-end gap-2">
        <button className="rounded border px-2 py-1" disabled={downloading} onClick={u.dismiss}>
          稍后
        </button>
        <button className="rounded bg-[hsl(var(--primary))] px-2 py-1 text-[hsl(var(--primary-foreground))]" onClick={() => void u.install()}>
          {downloading ? `下载中 ${percent(u.progress)}%` : '立即更新'}
        </button>
      </div>
    </div>
  );
}

/** The top bar's chip: only while an update is known. */
export function UpdateChip() {
  const u = useUpdates();
  if (!u.update) return null;
  return (
    <button className="rounded-full border px-2 py-0.5 text-xs" data-testid="update-chip" onClick={u.openNotice}>
      {u.status === 'downloading' ? `更新中 ${percent(u.progress)}%` : `新版本 v${u.update.version}`}
    </button>
  );
}

export function UpdatePanel() {
  const u = useUpdates();
  const checking = u.status === 'checking';
  const downloading = u.status === 'downloading';
  const hint = CHANNEL_OPTIONS.find((o) => o.value === u.channel)?.hint;
  return (
    <div className="flex flex-col gap-2 rounded-lg border p-3 text-sm" data-testid="update-panel">
      <div>
        当前版本 v{u.currentVersion ?? '…'}
        {u.lastCheckedAt && !downloading && ' · 刚刚检查过'}
      </div>
      <div data-testid="update-status">{panelStatusLine(u)}</div>
      <label className="flex items-center gap-2">
        <select aria-label="更新方式" data-testid="update-channel" className="rounded border bg-transparent px-2 py-1" value={u.channel} onChange={(e) => u.setChannel(e.target.value as UpdateChannel)}>
          {CHANNEL_OPTIONS.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      </label>
      {hint && <div className="text-xs opacity-70">{hint}</div>}
      {downloading && <progress className="w-full" value={u.progress} max={1} />}
      <div className="flex gap-2">
        <button className="rounded border px-2 py-1" data-testid="update-check" disabled={checking || downloading || !u.supported} onClick={() => void u.check()}>
          {checking ? '检查中…' : '检查更新'}
        </button>
        {u.update && u.supported && (
          <button className="rounded border px-2 py-1" disabled={checking || downloading} onClick={() => void u.install()}>
            {downloading ? `下载中 ${percent(u.progress)}%` : `更新到 v${u.update.version}`}
          </button>
        )}
      </div>
      {u.error && <div className="text-xs text-[hsl(var(--destructive))]" data-testid="update-error">{u.error}</div>}
    </div>
  );
}
