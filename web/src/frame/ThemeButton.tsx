// The top bar's theme swatch and its popover grid of the ten themes.
import { useState } from 'react';
import { useTheme } from '../theme/ThemeProvider';
import { themePickerEntries } from '../theme/theme';

export function ThemeButton() {
  const { theme, setTheme } = useTheme();
  const [open, setOpen] = useState(false);
  const entries = themePickerEntries();
  const current = entries.find((e) => e.id === theme) ?? entries[0];
  return (
    <span className="relative">
      <button
        data-testid="theme-button"
        title={`主题: ${current.label}，点击切换`}
        onClick={() => setOpen((o) => !o)}
        className="flex h-6 w-6 overflow-hidden rounded-full border"
      >
        <span className="h-full w-1/2" style={{ background: current.colors[0] }} />
        <span className="h-full w-1/2" style={{ background: current.colors[1] }} />
      </button>
      {open && (
        <div className="absolute right-0 top-8 z-50 w-64 rounded-xl border bg-[hsl(var(--popover))] p-3 shadow-lg" role="dialog" aria-label="切换主题">
          <div className="mb-2 text-xs font-medium">切换主题</div>
          <div className="grid grid-cols-2 gap-2">
            {entries.map((e) => (
              <button
                key={e.id}
                data-theme-id={e.id}
                aria-pressed={e.id === theme}
                onClick={() => {
                  setTheme(e.id);
                  setOpen(false);
                }}
                className={`flex items-center gap-2 rounded-lg border px-2 py-1 text-left text-xs ${e.id === theme ? 'border-[hsl(var(--primary))]' : ''}`}
              >
                <span className="flex h-4 w-4 overflow-hidden rounded-full">
                  <span className="h-full w-1/2" style={{ background: e.colors[0] }} />
                  <span className="h-full w-1/2" style={{ background: e.colors[1] }} />
                </span>
                {e.label}
              </button>
            ))}
          </div>
        </div>
      )}
    </span>
  );
}
