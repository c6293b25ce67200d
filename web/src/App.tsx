// The interface's root. The sections mount here as they land; for now it shows who is running.
import { useEffect, useState } from 'react';
import { hasNativeDesktopBridge, invokeDesktopCommand } from './lib/bridge';
import { useTheme } from './theme/ThemeProvider';

type VersionState = { status: 'loading' } | { status: 'ready'; version: string } | { status: 'failed'; error: string };

export function App() {
  const [version, setVersion] = useState<VersionState>({ status: 'loading' });
  const { resolvedTheme } = useTheme();

  useEffect(() => {
    if (!hasNativeDesktopBridge()) {
      setVersion({ status: 'failed', error: '浏览器模式' });
      return;
    }
    invokeDesktopCommand<string>('desktop_get_app_version')
      .then((v) => setVersion({ status: 'ready', version: String(v) }))
      .catch((e) => setVersion({ status: 'failed', error: String(e instanceof Error ? e.message : e) }));
  }, []);

  return (
    <main className="app-shell" data-testid="app-shell">
      <h1 className="app-title">Zeltoria</h1>
      <p className="app-version" data-testid="app-version" data-status={version.status}>
        {version.status === 'ready' ? `版本 ${version.version}` : version.status === 'loading' ? '…' : version.error}
      </p>
      <p className="app-theme text-sm">{resolvedTheme}</p>
    </main>
  );
}
