// The paper hook: the engine's result for a key, its status, and the page's job state.
import { useEffect } from 'react';
import { useQuery } from '@tanstack/react-query';
import { getNativePaper, getNativePaperEngineStatus, hasNativeDesktopBridge } from '../lib/commands';
import { usePaperJobs, type PaperResult } from './paperJobs';

export interface EngineStatus {
  ready: boolean;
  modelsReady: boolean;
  downloadedBytes: number;
  totalBytes: number;
  runtimeAvailable: boolean;
  babeldoc: 'probing' | 'missing' | { installed: string };
  busy: boolean;
  settings: { engine: 'builtin' | 'vellith-serve' | string; [k: string]: unknown };
}

export function usePaper(key: string | null | undefined) {
  const { job, lastDone } = usePaperJobs();
  const paper = useQuery({
    queryKey: ['paper-engine-paper', key],
    queryFn: async () => ((await getNativePaper<PaperResult>(key!)) ?? null) as PaperResult | null,
    enabled: !!key && hasNativeDesktopBridge(),
    retry: false,
  });
  const status = useQuery({
    queryKey: ['paper-engine-status'],
    queryFn: () => getNativePaperEngineStatus<EngineStatus>(),
    enabled: hasNativeDesktopBridge(),
    retry: false,
    refetchInterval: (q) => (q.state.data?.babeldoc === 'probing' ? 1000 : false),
  });
  const { refetch: refetchPaper } = paper;
  const { refetch: refetchStatus } = status;
  useEffect(() => {
    if (!lastDone) return;
    if (key) void refetchPaper();
    void refetchStatus();
  }, [lastDone, key, refetchPaper, refetchStatus]);
  return {
    paper: paper.data ?? null,
    paperLoading: paper.isLoading,
    status: status.data ?? null,
    available: status.data !== undefined && status.data !== null,
    job,
    lastDone,
    busy: job !== null,
    working: job !== null && !!key && job.key === key,
    refetchPaper,
    refetchStatus,
  };
}
