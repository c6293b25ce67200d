// The interface's root: providers from the outside in, then the path routes.
import { Component, type ReactNode } from 'react';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { BrowserRouter, Navigate, Route, Routes } from 'react-router-dom';
import { DesktopShellProvider } from './frame/DesktopShellProvider';
import { DesktopPage } from './frame/DesktopPage';
import { Toaster } from './frame/toast';
import { UpdateProvider } from './settings/UpdateProvider';
import { ShellAudioProvider } from './audio/ShellAudioProvider';

const queryClient = new QueryClient();

class ErrorBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };
  static getDerivedStateFromError(error: Error) {
    return { error };
  }
  componentDidCatch(error: Error) {
    console.error('[ErrorBoundary]', error);
  }
  render() {
    if (!this.state.error) return this.props.children;
    return (
      <div className="flex h-screen flex-col items-center justify-center gap-2">
        <h2 className="text-lg font-semibold">Something went wrong</h2>
        <p className="text-sm opacity-70">{this.state.error.message || 'An unexpected error occurred.'}</p>
        <button className="rounded border px-3 py-1" onClick={() => this.setState({ error: null })}>Try again</button>
      </div>
    );
  }
}

export function AppRoutes() {
  return (
    <ErrorBoundary>
      <Routes>
        <Route path="/" element={<Navigate to="/desktop/dashboard" replace />} />
        <Route path="/desktop" element={<Navigate to="/desktop/dashboard" replace />} />
        <Route path="/desktop/:section" element={<DesktopPage />} />
        <Route path="/desktop/:section/:id" element={<DesktopPage />} />
        <Route path="*" element={null} />
      </Routes>
    </ErrorBoundary>
  );
}

export function App() {
  return (
    <QueryClientProvider client={queryClient}>
      <DesktopShellProvider>
        <UpdateProvider>
          <ShellAudioProvider>
            <Toaster />
            <BrowserRouter future={{ v7_relativeSplatPath: true, v7_startTransition: true }}>
              <AppRoutes />
            </BrowserRouter>
          </ShellAudioProvider>
        </UpdateProvider>
      </DesktopShellProvider>
    </QueryClientProvider>
  );
}
