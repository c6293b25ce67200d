// Opening a local path with the system, shared by the sections.
import { hasNativeDesktopBridge, openNativeDesktopPath } from '../lib/commands';

export interface OpenOutcome {
  ok: boolean;
  message: string;
}

export async function openLocalPath(path: string): Promise<OpenOutcome> {
  const p = path.trim();
  if (!p) return { ok: false, message: '当前路径为空，暂时无法打开。' };
  if (!hasNativeDesktopBridge()) return { ok: false, message: '当前环境暂时无法直接打开本地路径，请先复制路径。' };
  try {
    return await openNativeDesktopPath<OpenOutcome>(p);
  } catch (e) {
    const message = e instanceof Error && e.message ? e.message : '当前路径暂时无法打开。';
    return { ok: false, message };
  }
}
