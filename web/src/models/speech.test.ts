// @vitest-environment node
// Speech against loopback servers speaking the OpenAI-compatible speech route.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { defaultShellState, type ShellState } from '../frame/shellState';
import { base64Of, keySafeUrl, sizeLabel, synthesizeSpeech } from './speech';

let server: Server;
let base = '';
let seen: Array<{ url: string; auth?: string; body: Record<string, unknown> }> = [];
let failNext = false;
beforeAll(async () => {
  server = createServer((req, res) => {
    let b = '';
    req.on('data', (c) => (b += c));
    req.on('end', () => {
      seen.push({ url: req.url!, auth: req.headers.authorization, body: JSON.parse(b || '{}') });
      if (failNext) return res.writeHead(503).end('');
      res.writeHead(200, { 'Content-Type': 'audio/mpeg' });
      res.end(Buffer.alloc(50_000, 7));
    });
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => server.close());
beforeEach(() => {
  seen = [];
  failNext = false;
});

const track = { id: 't1', title: 'Title', transcript: 'Read me aloud' };
function state(local: Record<string, unknown>, openai: Record<string, unknown> = {}, mode = 'local-first', airGapped = false): ShellState {
  const s = defaultShellState();
  return { ...s, airGapped, preferences: { ...s.preferences, modelRoutingMode: mode as never }, aiProviders: { openai, anthropic: {}, local } };
}
const lmStudio = () => ({ enabled: true, detected: true, provider: 'lm-studio', providerLabel: 'LM Studio', endpoint: base, model: 'kokoro-local' });
const ollama = { enabled: true, detected: true, provider: 'ollama', providerLabel: 'Ollama', endpoint: 'http://127.0.0.1:11434', model: 'llama3.2' };

describe('speech', () => {
  it('speaks through the local server with its own model name and sizes the reply', async () => {
    const r = await synthesizeSpeech(track, state(lmStudio()));
    expect(r).toMatchObject({ ok: true, providerLabel: 'LM Studio Speech', size: '0.1 MB', audioBytes: 50_000, audioMimeType: 'audio/mpeg', audioFilePath: null });
    expect(seen[0]).toMatchObject({ url: '/v1/audio/speech', body: { model: 'kokoro-local', voice: 'alloy', input: 'Read me aloud', response_format: 'mp3' } });
    expect(seen[0].auth).toBeUndefined();
    if (r.ok) expect(r.audioDataUrl.startsWith('data:audio/mpeg;base64,BwcH')).toBe(true);
  });
  it('tries OpenAI after an Ollama server that cannot speak, with the key only in its header', async () => {
    const r = await synthesizeSpeech(track, state(ollama, { enabled: true, apiKey: ' sk-test ', baseUrl: `${base}/openai/`, model: 'gpt-4o' }));
    expect(r).toMatchObject({ ok: true, providerLabel: 'OpenAI Speech' });
    expect(seen).toHaveLength(1);
    expect(seen[0]).toMatchObject({ url: '/openai/audio/speech', auth: 'Bearer sk-test', body: { model: 'gpt-4o-mini-tts' } });
  });
  it('keeps a tts model name and reports the last failure', async () => {
    failNext = true;
    const r = await synthesizeSpeech(track, state(ollama, { enabled: true, apiKey: 'k', baseUrl: base, model: 'TTS-1-hd' }, 'cloud-first'));
    expect(seen[0].body.model).toBe('TTS-1-hd');
    expect(r).toEqual({ ok: false, failureReason: '当前本地模型服务不支持语音合成。', providerLabel: 'Ollama' });
  });
  it('names the status of a failing reply without text', async () => {
    failNext = true;
    expect(await synthesizeSpeech(track, state(lmStudio(), {}, 'local-only'))).toEqual({ ok: false, failureReason: 'TTS provider request failed: 503', providerLabel: 'LM Studio Speech' });
  });
  it('sends no key over plain http to another machine, and nothing without a transcript', async () => {
    const r = await synthesizeSpeech(track, state({}, { enabled: true, apiKey: 'k', baseUrl: 'http://speech.example/v1' }, 'cloud-first'));
    expect(r).toMatchObject({ ok: false, failureReason: '本地语音服务当前不可用。' });
    expect(seen).toEqual([]);
    expect(await synthesizeSpeech({ ...track, transcript: ' ' }, state(lmStudio()))).toEqual({ ok: false, failureReason: '缺少可生成的朗读文本', providerLabel: null });
    expect(keySafeUrl('https://api.openai.com/v1')).toBe(true);
    expect(keySafeUrl('http://localhost:8080')).toBe(true);
    expect(keySafeUrl('http://10.0.0.2/v1')).toBe(false);
  });
  it('speaks only locally in flight mode', async () => {
    const r = await synthesizeSpeech(track, state(ollama, { enabled: true, apiKey: 'k', baseUrl: base }, 'cloud-first', true));
    expect(r).toMatchObject({ ok: false, failureReason: '当前本地模型服务不支持语音合成。' });
    expect(seen).toEqual([]);
  });
  it('encodes long audio in pieces and floors the size at 0.1 MB', () => {
    const bytes = new Uint8Array(70_000).fill(65);
    expect(Buffer.from(base64Of(bytes), 'base64').equals(Buffer.from(bytes))).toBe(true);
    expect(sizeLabel(0)).toBe('0.1 MB');
    expect(sizeLabel(3 * 1048576 + 400_000)).toBe('3.4 MB');
  });
});
