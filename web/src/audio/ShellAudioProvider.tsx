// The audio player set up for the interface: speech synthesis bound to the current shell state.
import { useCallback, useRef, type ReactNode } from 'react';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { synthesizeSpeech } from '../models/speech';
import { AudioProvider } from './AudioProvider';
import type { AudioTrack, GeneratorResult } from './queue';

export function ShellAudioProvider({ children }: { children: ReactNode }) {
  const shell = useDesktopShell();
  const state = useRef(shell);
  state.current = shell;
  const generator = useCallback(async (track: AudioTrack): Promise<GeneratorResult> => {
    const s = state.current;
    const r = await synthesizeSpeech(track, { airGapped: s.airGapped, runtime: s.runtime, storage: s.storage, preferences: s.preferences, aiProviders: s.aiProviders });
    return r.ok ? { ...r, ok: true } : { ok: false, failureReason: r.failureReason, providerLabel: r.providerLabel };
  }, []);
  return <AudioProvider generator={generator}>{children}</AudioProvider>;
}
