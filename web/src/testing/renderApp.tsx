// The whole interface at one address for component tests: the real providers and routes, the
// browser store as the library (no desktop bridge in jsdom).
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { MemoryRouter, useLocation } from 'react-router-dom';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { ThemeProvider } from '../theme/ThemeProvider';
import { DesktopShellProvider } from '../frame/DesktopShellProvider';
import { ShellAudioProvider } from '../audio/ShellAudioProvider';
import { Toaster } from '../frame/toast';
import { AppRoutes } from '../App';

export const settle = () =>
  act(async () => {
    for (let i = 0; i < 8; i++) await new Promise((r) => setTimeout(r, 0));
  });

export interface Rendered {
  host: HTMLDivElement;
  where(): string;
  q<T extends HTMLElement = HTMLElement>(css: string): T | null;
  all<T extends HTMLElement = HTMLElement>(css: string): T[];
  click(css: string | HTMLElement): Promise<void>;
  type(css: string, text: string): Promise<void>;
  toasts(): string[];
  unmount(): void;
}

/** The interface at `path`, or `element` inside the same providers and router when given. */
export async function renderApp(path: string, element?: React.ReactNode): Promise<Rendered> {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  window.matchMedia ??= (() => ({ matches: false, addEventListener() {}, removeEventListener() {} })) as never;
  (globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= class {
    observe() {}
    disconnect() {}
  };
  const host = document.createElement('div');
  document.body.append(host);
  const root: Root = createRoot(host);
  let where = '';
  function Where() {
    const l = useLocation();
    where = l.pathname + l.search;
    return null;
  }
  await act(async () =>
    root.render(
      <QueryClientProvider client={new QueryClient()}>
        <ThemeProvider>
          <DesktopShellProvider>
          <ShellAudioProvider>
            <Toaster />
            <MemoryRouter initialEntries={[path]}>
              <Where />
              {element ?? <AppRoutes />}
            </MemoryRouter>
          </ShellAudioProvider>
          </DesktopShellProvider>
        </ThemeProvider>
      </QueryClientProvider>,
    ),
  );
  await settle();
  const q = <T extends HTMLElement = HTMLElement>(css: string) => host.querySelector<T>(css);
  return {
    host,
    where: () => where,
    q,
    all: <T extends HTMLElement = HTMLElement>(css: string) => [...host.querySelectorAll<T>(css)],
    async click(target) {
      const el = typeof target === 'string' ? q(target) : target;
      if (!el) throw new Error(`nothing to click at ${String(target)}`);
      await act(async () => el.click());
      await settle();
    },
    async type(css, text) {
      const el = q<HTMLTextAreaElement | HTMLInputElement>(css);
      if (!el) throw new Error(`nothing to type into at ${css}`);
      const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      await act(async () => {
        Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, text);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      });
      await settle();
    },
    toasts: () => [...host.querySelectorAll('[data-testid=toaster] [role]')].map((t) => t.textContent ?? ''),
    unmount() {
      act(() => root.unmount());
      host.remove();
    },
  };
}
