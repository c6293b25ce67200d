// The program's version in the status bar (its data-status tells the page has reached the core).
import { useEffect, useState } from 'react';
import { getNativeAppVersion, hasNativeDesktopBridge } from '../lib/commands';

type VersionState = { status: 'loading' } | { status: 'ready'; version: string } | { status: 'failed'; error: string };

export function AppVersion() {
  const [v, setV] = useState<VersionState>({ status: 'loading' });
  useEffect(() => {
    if (!hasNativeDesktopBridge()) {
      setV({ status: 'failed', error: 'Web Shell' });
      return;
    }
    getNativeAppVersion()
      .then((version) => setV({ status: 'ready', version: String(version) }))
      .catch((e) => setV({ status: 'failed', error: String(e instanceof Error ? e.message : e) }));
  }, []);
  return (
    <span data-testid="app-version" data-status={v.status}>
      {v.status === 'ready' ? `v${v.version}` : v.status === 'loading' ? '…' : v.error}
    </span>
  );
}
