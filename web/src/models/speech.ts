// Speech for the audio player: the local server's OpenAI-compatible speech route or the OpenAI
// speech service, in the order the global routing gives; the audio is cached by the core in the
// desktop program. Never throws: a failure comes back with its reason.
import type { ShellState } from '../frame/shellState';
import { cacheNativeAudioAsset, hasNativeDesktopBridge } from '../lib/commands';
import { globalRouting } from './routing';
import { providerKind } from './requests';

type Json = Record<string, unknown>;
const str = (v: unknown) => (typeof v === 'string' ? v : '');
const trimSlash = (s: string) => s.replace(/\/+$/, '');

export interface SpeechTrack {
  id: string;
  title: string;
  transcript: string;
}
export type SpeechResult =
  | { ok: true; size: string; generatedAt: string; providerLabel: string; audioBytes: number; audioDataUrl: string; audioMimeType: string; audioFilePath: string | null }
  | { ok: false; failureReason: string; providerLabel: string | null };

type SpeechState = Pick<ShellState, 'airGapped' | 'preferences' | 'aiProviders' | 'storage' | 'runtime'>;
const fail = (failureReason: string, providerLabel: string | null): SpeechResult => ({ ok: false, failureReason, providerLabel });

/** Base64 of the bytes, built in pieces so a long reply does not overflow the argument list. */
export function base64Of(bytes: Uint8Array): string {
  let bin = '';
  for (let i = 0; i < bytes.length; i += 32768) bin += String.fromCharCode(...bytes.subarray(i, i + 32768));
  return btoa(bin);
}
export const sizeLabel = (bytes: number) => `${Math.max(0.1, Math.round((bytes / 1048576) * 10) / 10).toFixed(1)} MB`;

/**
 * A key may travel only where nobody else can read it: over https, or to this machine.
 * (The OpenAI base address is a setting; an http address elsewhere would send the key in clear.)
 */
export function keySafeUrl(url: string): boolean {
  try {
    const u = new URL(url);
    if (u.protocol === 'https:') return true;
    return u.protocol === 'http:' && ['127.0.0.1', 'localhost', '[::1]'].includes(u.hostname);
  } catch {
    return false;
  }
}

async function request(url: string, body: Json, headers: Record<string, string>, label: string, fallback: string, state: SpeechState, track: SpeechTrack): Promise<SpeechResult> {
  try {
    const res = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body) });
    if (!res.ok) {
      const text = await res.text().catch(() => '');
      return fail(text || `TTS provider request failed: ${res.status}`, label);
    }
    const bytes = new Uint8Array(await res.arrayBuffer());
    const mime = res.headers.get('content-type') || 'audio/mpeg';
    const b64 = base64Of(bytes);
    let path: string | null = null;
    let size = bytes.length;
    if (state.runtime?.kind === 'desktop shell' && hasNativeDesktopBridge()) {
      try {
        const cached = (await cacheNativeAudioAsset(state.storage.cachePath, track.id, b64, mime)) as Json;
        path = str(cached?.path) || null;
        if (typeof cached?.bytes === 'number') size = cached.bytes;
      } catch {
        // kept in the page only
      }
    }
    return { ok: true, size: sizeLabel(size), generatedAt: new Date().toISOString(), providerLabel: label, audioBytes: size, audioDataUrl: `data:${mime};base64,${b64}`, audioMimeType: mime, audioFilePath: path };
  } catch (e) {
    return fail(e instanceof Error && e.message ? e.message : fallback, label);
  }
}

async function localSpeech(state: SpeechState, track: SpeechTrack): Promise<SpeechResult> {
  const l = (state.aiProviders.local ?? {}) as Json;
  const label = str(l.providerLabel);
  const endpoint = trimSlash(str(l.endpoint).trim()), model = str(l.model).trim();
  if (!(l.enabled === true && l.detected === true) || !endpoint || !model) return fail('本地语音服务当前不可用。', label);
  let base: string;
  if (endpoint.endsWith('/v1')) base = endpoint;
  else if (providerKind(l) === 'ollama') return fail('当前本地模型服务不支持语音合成。', label);
  else base = `${endpoint}/v1`;
  // The configured local model is sent as it is.
  const input = track.transcript || track.title;
  return request(`${base}/audio/speech`, { model, voice: 'alloy', input, response_format: 'mp3' }, {}, `${label} Speech`, '本地语音生成失败', state, track);
}

async function openAiSpeech(state: SpeechState, track: SpeechTrack): Promise<SpeechResult> {
  const o = (state.aiProviders.openai ?? {}) as Json;
  const key = str(o.apiKey).trim(), baseUrl = trimSlash(str(o.baseUrl).trim());
  if (o.enabled !== true || !key || !baseUrl) return fail('OpenAI 语音未配置可用密钥。', 'OpenAI');
  if (!keySafeUrl(baseUrl)) return fail('OpenAI 语音的服务地址不是 https，密钥不会被发送。', 'OpenAI');
  const model = str(o.model).toLowerCase().includes('tts') ? str(o.model) : 'gpt-4o-mini-tts';
  return request(
    `${baseUrl}/audio/speech`,
    { model, voice: 'alloy', input: track.transcript || track.title, response_format: 'mp3' },
    { Authorization: `Bearer ${key}` },
    'OpenAI Speech',
    'OpenAI 语音生成失败',
    state,
    track,
  );
}

export async function synthesizeSpeech(track: SpeechTrack, state: SpeechState): Promise<SpeechResult> {
  if (!track.transcript.trim()) return fail('缺少可生成的朗读文本', null);
  const mode = globalRouting(state).effectiveMode;
  const order = mode === 'local-only' ? [localSpeech] : mode === 'local-first' ? [localSpeech, openAiSpeech] : [openAiSpeech, localSpeech];
  let last: SpeechResult = fail('当前没有可用的语音合成服务。', null);
  for (const attempt of order) {
    last = await attempt(state, track);
    if (last.ok) return last;
  }
  return last;
}
