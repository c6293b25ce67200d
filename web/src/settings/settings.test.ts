import { describe, expect, it } from 'vitest';
import { applyPaths, changedPaths, createPatchSaver } from './shellPatch';
import { activePreset, choose, formatDuration, formatSize, formatTime, indexDiagnosis, PRESETS, resolvePlace, withOverride } from './model';
import { clampProgress, clipNotes, createUpdateController, panelStatusLine, type UpdateDeps } from './updateController';
import { indexSummary, suggestionOf, tokenizerHint } from './modelSetupModel';
import { bridgeCards, estimateStorage, localTargetCheck, normalizeNoteExport, queueCard, segmentWidth, toggleTarget } from './storageModel';
import { defaultPreferences, defaultStorage } from '../frame/shellState';
import { defaultBridgeStatus } from '../data/library';
import type { IndexStatus } from '../knowledge/indexStatus';

describe('saving edited fields over the core state', () => {
  it('lists changed leaves, skips measured figures and treats the override map as one value', () => {
    const before = { airGapped: false, storage: { dbPath: '/a', usedBytes: 1, buckets: [1] }, preferences: { featureModelOverrides: { a: 'local-only' }, language: 'zh-CN' } };
    const after = { airGapped: true, storage: { dbPath: '/b', usedBytes: 9, buckets: [2] }, preferences: { featureModelOverrides: {}, language: 'zh-CN' } };
    expect(changedPaths(before, after).map((p) => p.join('.')).sort()).toEqual(['airGapped', 'preferences.featureModelOverrides', 'storage.dbPath']);
  });

  it('lays the edited paths over the base and removes a value the source no longer has', () => {
    const base = { a: 1, p: { x: 'core', y: 'core' }, gone: 5 };
    const out = applyPaths(base, { p: { x: 'mine' } }, [['p', 'x'], ['gone']]);
    expect(out).toEqual({ a: 1, p: { x: 'mine', y: 'core' } });
    expect(base.p.x).toBe('core');
  });

  it('a burst of edits is one save after the pause, over what the core holds then', async () => {
    let core: Record<string, unknown> = { storage: { lastScannedAt: null, dbPath: '/db' }, aiProviders: { openai: { apiKey: 'sk-new', model: 'm0' } } };
    let mine: Record<string, unknown> = { storage: { lastScannedAt: null, dbPath: '/db' }, aiProviders: { openai: { apiKey: 'sk-stale', model: 'm0' } } };
    const saved: unknown[] = [];
    let fire: (() => void) | null = null;
    const saver = createPatchSaver({
      load: async () => core,
      save: async (s) => void saved.push(s),
      current: () => mine,
      setTimer: (fn) => ((fire = fn), 1),
      clearTimer: () => (fire = null),
    });
    for (const model of ['m', 'm1', 'm12']) {
      const before = mine;
      mine = { ...mine, aiProviders: { openai: { apiKey: 'sk-stale', model } } };
      saver.note(before, mine);
    }
    // the core scanned the storage meanwhile, and holds a newer key
    core = { ...core, storage: { lastScannedAt: '2026-12-27T10:00:00Z', dbPath: '/db' } };
    expect(saved).toHaveLength(0);
    fire!();
    await saver.flush();
    expect(saved).toEqual([{ storage: { lastScannedAt: '2026-12-27T10:00:00Z', dbPath: '/db' }, aiProviders: { openai: { apiKey: 'sk-new', model: 'm12' } } }]);
  });

  it('a failed save keeps the fields for the next one', async () => {
    let fail = true;
    const saved: unknown[] = [];
    const saver = createPatchSaver({
      load: async () => ({}),
      save: async (s) => {
        if (fail) throw new Error('disk full');
        saved.push(s);
      },
      current: () => ({ airGapped: true }),
      setTimer: () => 1,
      clearTimer: () => {},
    });
    saver.note({ airGapped: false }, { airGapped: true });
    await saver.flush();
    expect(saver.pendingPaths()).toEqual(['airGapped']);
    fail = false;
    await saver.flush();
    expect(saved).toEqual([{ airGapped: true }]);
  });
});

describe('settings navigation, presets and formats', () => {
  it('an unknown panel and sub-tab fall back to AI models, cloud, OpenAI', () => {
    const p = resolvePlace(new URLSearchParams('panel=nope&subtab=x&thirdTab=y'));
    expect([p.panel.id, p.subtab.id, p.third]).toEqual(['ai-models', 'cloud', 'openai']);
    const q = resolvePlace(new URLSearchParams('panel=preferences&subtab=behavior&thirdTab=focusMode'));
    expect([q.panel.id, q.subtab.id, q.third]).toEqual(['preferences', 'behavior', 'focusMode']);
  });

  it('choosing a level writes its first children and keeps other parameters', () => {
    const start = new URLSearchParams('panel=ai-models&subtab=local&thirdTab=rag&clip=c1');
    expect(Object.fromEntries(choose(start, 'panel', 'storage-sync'))).toEqual({ panel: 'storage-sync', subtab: 'overview', thirdTab: 'storage', clip: 'c1' });
    expect(Object.fromEntries(choose(start, 'subtab', 'cloud'))).toMatchObject({ subtab: 'cloud', thirdTab: 'openai' });
    expect(Object.fromEntries(choose(start, 'thirdTab', 'routing'))).toMatchObject({ panel: 'ai-models', subtab: 'local', thirdTab: 'routing' });
  });

  it('names the preset the state matches, and none once one value differs', () => {
    const air = PRESETS.find((p) => p.id === 'air-gapped')!;
    const s = { airGapped: true, preferences: { ...defaultPreferences(), ...air.preferences } };
    expect(activePreset(s)?.label).toBe('飞行工作台');
    expect(activePreset({ ...s, preferences: { ...s.preferences, updateChannel: 'prompt' } })).toBeUndefined();
    expect(activePreset({ airGapped: false, preferences: defaultPreferences() })?.id).toBe('balanced');
  });

  it('an override equal to the global mode is removed, others stored', () => {
    expect(withOverride({ 'rag-query': 'cloud-first' }, 'local-first', 'rag-query', 'local-first')).toEqual({});
    expect(withOverride(undefined, 'local-first', 'audio-synthesis', 'local-only')).toEqual({ 'audio-synthesis': 'local-only' });
  });

  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [512, '512 B'],
    [1536 * 1024, '1.5 MB'],
    [214 * 1024 * 1024, '214 MB'],
    [99.94 * 1024, '99.9 KB'],
  ])('size %d shows %s', (n, text) => expect(formatSize(n)).toBe(text));

  it('formats durations and times', () => {
    expect(formatDuration(null)).toBe('尚未记录');
    expect(formatDuration(0)).toBe('尚未记录');
    expect(formatDuration(420)).toBe('420 ms');
    expect(formatDuration(1250)).toBe('1.3 s');
    expect(formatTime(null)).toBe('尚未执行');
    expect(formatTime('2026-03-19')).toBe('2026/03/19');
  });

  const status = (p: Partial<IndexStatus>): IndexStatus => ({
    engine: 'native-table',
    sourceCount: 3,
    vectorCount: 3,
    embeddingDim: 384,
    sourceBreakdown: { viewpoints: 2, annotations: 1, clips: 0, papers: 0, books: 0 },
    rebuildDurationMs: 1500,
    indexedAt: null,
    ...p,
  });
  it('diagnoses the index', () => {
    expect(indexDiagnosis(status({ sourceCount: 0 }), {}).title).toBe('当前索引为空');
    const vec = indexDiagnosis(status({ engine: 'sqlite-vec', vectorCount: 2 }), {});
    expect(vec.title).toBe('sqlite-vec 已接管语义检索');
    expect(vec.notes).toEqual([
      '来源数与向量数当前未对齐，建议先重建索引，再检查缺口是否持续存在。',
      '当前索引里还没有这些来源：剪藏 / 论文 / 图书。',
      '最近重建耗时：1.5 s。',
      '当前语义检索优先走 sqlite-vec 通道，适合继续观察向量覆盖率与重建耗时。',
    ]);
    const ort = indexDiagnosis(status({}), { ortModelReady: true, ortModelLabel: 'bge' });
    expect(ort.title).toBe('当前走 native-table + embedding 重排');
    expect(ort.notes.slice(-2)).toEqual(['当前语义重排走 ORT 资产 · bge。', '当前 tokenizer 仍未就绪，建议补齐 tokenizer 后再执行下一次重建。']);
    const emb = indexDiagnosis(status({}), { supportsEmbeddings: true, embeddingProviderLabel: 'Ollama Embeddings', model: 'llama' });
    expect(emb.notes.at(-1)).toBe('当前语义重排走 Ollama Embeddings · llama。');
    expect(indexDiagnosis(status({}), {}).title).toBe('当前回退到浏览器本地索引');
  });
});

describe('update controller', () => {
  function harness(check: () => Promise<unknown>, install: () => Promise<unknown> = async () => null) {
    const timers: Array<() => void> = [];
    let progress: (p: unknown) => void = () => {};
    const order: string[] = [];
    const deps: UpdateDeps = {
      getVersion: async () => '1.0.3',
      check: () => (order.push('check'), check()),
      install: () => (order.push('install'), install()),
      flush: async () => void order.push('flush'),
      listenProgress: async (cb) => ((progress = cb), () => {}),
      setTimer: (fn) => timers.push(fn),
      clearTimer: () => {},
      now: () => '2026-12-27T11:00:00Z',
    };
    const c = createUpdateController(deps);
    return { c, timers, order, progress: (p: unknown) => progress(p) };
  }
  const found = async () => ({ available: true, version: '1.1.0', notes: 'n', pubDate: '2026-12-01', currentVersion: '1.0.3' });
  const tick = () => new Promise((r) => setTimeout(r, 0));

  it('channel prompt: the start-up check opens the notice; dismiss closes and openNotice reopens', async () => {
    const h = harness(found);
    h.c.configure(true, 'prompt', false);
    expect(h.timers).toHaveLength(0);
    h.c.configure(true, 'prompt', true);
    h.c.configure(true, 'prompt', true);
    expect(h.timers).toHaveLength(1);
    h.timers[0]();
    await tick();
    expect(h.c.snapshot()).toMatchObject({ status: 'available', noticeOpen: true, update: { version: '1.1.0' }, currentVersion: '1.0.3' });
    h.c.dismiss();
    expect(h.c.snapshot().noticeOpen).toBe(false);
    h.c.openNotice();
    expect(h.c.snapshot().noticeOpen).toBe(true);
  });

  it('channel silent: installs at once after flushing the shell state; the notice opens with the download', async () => {
    const h = harness(found, () => new Promise(() => {}));
    h.c.configure(true, 'silent', true);
    h.timers[0]();
    await tick();
    await tick();
    expect(h.order).toEqual(['check', 'flush', 'install']);
    expect(h.c.snapshot()).toMatchObject({ status: 'downloading', noticeOpen: true });
    h.progress(1.7);
    expect(h.c.snapshot().progress).toBe(1);
    h.progress(NaN);
    expect(h.c.snapshot().progress).toBe(0);
  });

  it('channel off: nothing at start, a manual check leaves the notice closed', async () => {
    const h = harness(found);
    h.c.configure(true, 'off', true);
    h.timers[0]();
    await tick();
    expect(h.order).toEqual([]);
    await h.c.check({ notify: false });
    expect(h.c.snapshot()).toMatchObject({ status: 'available', noticeOpen: false });
  });

  it('a reason turns updates off; a failure shows its text unless silent', async () => {
    const h = harness(async () => ({ reason: 'debug build' }));
    h.c.configure(true, 'prompt', true);
    await h.c.check();
    expect(panelStatusLine(h.c.snapshot())).toBe('开发构建不检查更新。');
    const f = harness(() => Promise.reject(new Error('offline')));
    f.c.configure(true, 'prompt', true);
    await f.c.check({ silent: true });
    expect(f.c.snapshot()).toMatchObject({ status: 'idle', error: null });
    await f.c.check();
    expect(f.c.snapshot()).toMatchObject({ status: 'error', error: 'offline' });
    expect(panelStatusLine(f.c.snapshot())).toBe('检查或安装失败，可稍后重试。');
  });

  it('outside the desktop program nothing is checked', async () => {
    const h = harness(found);
    h.c.configure(false, 'prompt', true);
    await h.c.check();
    expect(h.order).toEqual([]);
    expect(panelStatusLine(h.c.snapshot())).toBe('当前环境不支持应用内更新。');
  });

  it('progress outside a download is ignored; a failed install keeps the offer', async () => {
    const h = harness(found, () => Promise.reject(new Error('bad signature')));
    h.c.configure(true, 'prompt', true);
    await h.c.check();
    h.progress(0.5);
    expect(h.c.snapshot().progress).toBe(0);
    await h.c.install();
    expect(h.c.snapshot()).toMatchObject({ status: 'available', error: 'bad signature' });
    expect(clampProgress('x')).toBe(0);
  });

  it('clips release notes at 600 characters', () => {
    expect(clipNotes('a'.repeat(601))).toBe('a'.repeat(600) + '…');
    expect(clipNotes('a'.repeat(600))).toBe('a'.repeat(600));
  });
});

describe('model set-up rules', () => {
  it('suggests from the pre-checked path, backslashes included', () => {
    const s = suggestionOf({ ok: true, message: '', modelPath: 'C:\\models\\bge-small-zh-v1.5\\model.onnx', modelOutputShape: '[1, 512]' });
    expect([s.title, s.label, s.repo]).toEqual(['适合中英混合资料', '中英混合推荐', 'onnx-community/bge-small-zh-v1.5-ONNX']);
    expect(suggestionOf({ ok: true, message: '', modelPath: '/m/x.onnx', modelOutputShape: '[-1, 384]' }).label).toBe('轻量兼容');
    expect(suggestionOf({ ok: false, message: '' }).title).toBe('先修复预检查问题');
    expect(suggestionOf({ ok: true, message: '', modelPath: '/m/x.onnx', modelOutputShape: '[1, 768]' }).repo).toBeNull();
  });
  it('lists the tokenizer auto-match order', () => {
    expect(tokenizerHint('/m/a.onnx')).toEqual(['/m/a.tokenizer.json', '/m/a.onnx.tokenizer.json', 'tokenizer.json']);
  });
  it('an empty library rebuild says so', () => {
    expect(indexSummary({ engine: 'native-table', vectorCount: 0, sourceCount: 0 })).toBe('native-table · 0/0，当前本地资料库还没有可索引内容');
  });
});

describe('storage panel rules', () => {
  it('deselecting the only default target leaves markdown-files', () => {
    expect(toggleTarget(['markdown-files'], 'markdown-files')).toEqual(['markdown-files']);
    expect(toggleTarget(['joplin'], 'joplin')).toEqual(['markdown-files']);
    expect(toggleTarget(['markdown-files'], 'notion')).toEqual(['markdown-files', 'notion']);
  });
  it('normalises the note-export settings', () => {
    const n = normalizeNoteExport({ defaultTargets: ['joplin', 'joplin', 'bogus'], frontmatterMode: 'x', obsidianInboxFolder: '  ', joplin: { baseUrl: ' http://h:1 ' } });
    expect(n.defaultTargets).toEqual(['joplin']);
    expect(n.frontmatterMode).toBe('rich');
    expect(n.obsidianInboxFolder).toBe('01 Inbox');
    expect(n.joplin.baseUrl).toBe('http://h:1');
    expect(normalizeNoteExport(undefined).defaultTargets).toEqual(['markdown-files']);
    expect(normalizeNoteExport(undefined).imageHost).toEqual({ endpointUrl: '' });
    expect(normalizeNoteExport({ imageHost: { endpointUrl: '********' } }).imageHost.endpointUrl).toBe('********');
    expect(normalizeNoteExport({ imageHost: 'https://h' }).imageHost).toEqual({ endpointUrl: '' });
  });
  it('checks disabled or empty targets in the page', () => {
    const ne = normalizeNoteExport({});
    expect(localTargetCheck('joplin', ne)).toMatchObject({ ok: false, reachable: false, message: 'Joplin Clipper 当前未启用。' });
    expect(localTargetCheck('joplin', { ...ne, joplin: { ...ne.joplin, enabled: true } })?.message).toBe('Joplin Clipper Token 为空。');
    expect(localTargetCheck('feishu', { ...ne, feishu: { enabled: true, webhookUrl: '' } })?.message).toBe('飞书机器人 Webhook URL 为空。');
    expect(localTargetCheck('notion', ne)).toBeNull();
  });
  it.each([
    [0, '队列清空'],
    [4, '轻度积压'],
    [5, '明显积压'],
    [14, '明显积压'],
    [15, '严重积压'],
  ])('a queue of %d clips is %s', (n, title) => expect(queueCard(n).title).toBe(title));
  it('classifies the bridge and its authorisation', () => {
    const fmt = (t: string | null) => String(t);
    const base = { ...defaultBridgeStatus(), bridgeState: 'ready' as const };
    expect(bridgeCards(base, fmt).bridge.title).toBe('尚未授权');
    const authed = { ...base, authorizedExtensions: [{ extensionId: 'e1', token: 't', authorizedAt: 'a', lastSeenAt: '2026-01-02' }] };
    expect(bridgeCards(authed, fmt)).toMatchObject({ bridge: { title: '桥接已联通' }, auth: { title: '授权正常' } });
    const refused = { ...authed, lastUnauthorizedAt: '2026-01-03', lastUnauthorizedExtensionId: 'e1' };
    expect(bridgeCards(refused, fmt).auth).toEqual({ title: '最近授权失配', detail: 'e1 最近一次请求被拒绝，建议重新授权。' });
    expect(bridgeCards({ ...base, clipQueueDepth: 3 }, fmt).bridge.title).toBe('桥可能不可达');
  });
  it('estimates storage in the browser and sizes the bar', () => {
    const s = estimateStorage(defaultStorage(), undefined, 'now');
    expect(s.usedBytes).toBe((214 + 96 + 448) * 1024 * 1024);
    expect(s.availableBytes).toBe(512 * 1024 ** 3 - s.usedBytes);
    expect(s.lastScannedAt).toBe('now');
    expect(segmentWidth(0, 100)).toBeNull();
    expect(segmentWidth(1, 1000)).toBeNull();
    expect(segmentWidth(6, 1000)).toBe(1);
    expect(segmentWidth(50, 100)).toBe(50);
  });
});


describe('paper-engine settings', () => {
  it('sends the service key only when it was changed', async () => {
    const { configurePayload, readEngineSettings } = await import('./PaperEngineSettings');
    const saved = readEngineSettings({ engine: 'builtin', vellithServeUrl: '', vellithServeKey: '••••••', babeldocCommand: 'babeldoc' });
    expect(configurePayload({ ...saved, engine: 'vellith-serve', vellithServeUrl: 'http://127.0.0.1:5001' }, saved)).toEqual({
      engine: 'vellith-serve',
      vellithServeUrl: 'http://127.0.0.1:5001',
      babeldocCommand: 'babeldoc',
    });
    expect(configurePayload({ ...saved, vellithServeKey: 'new-key' }, saved)).toMatchObject({ vellithServeKey: 'new-key' });
    expect(readEngineSettings(undefined).engine).toBe('builtin');
  });
});

describe('model matrix texts', () => {
  it('builds the install command, its dry run and a plan naming both', async () => {
    const { installCommand, installPlan, MODEL_MATRIX } = await import('./modelSetupModel');
    expect(installCommand('strong-en', true)).toBe('./scripts/install-ort-model.sh --preset strong-en --dry-run');
    const plan = installPlan(MODEL_MATRIX[0]);
    expect(plan.startsWith('## 安装计划 · 英文增强\n')).toBe(true);
    expect(plan).toContain('```sh\n./scripts/install-ort-model.sh --preset strong-en --dry-run\n./scripts/install-ort-model.sh --preset strong-en\n```');
    expect(MODEL_MATRIX.filter((m) => m.preset === null).map((m) => m.category)).toEqual(['experimental']);
  });
});

describe('model lanes', () => {
  it('tells built-in, downloaded and explicit models apart', async () => {
    const { modelLanes } = await import('./modelSetupModel');
    const none = modelLanes({});
    expect(none.map((l) => l.value)).toEqual(['内置 fallback · mini_hash_embed.onnx', '尚未选择外部 ORT 模型', 'FTS + 内置索引向量']);
    const dl = modelLanes({ ortModelPath: 'C:\\data\\models\\huggingface\\bge\\model.onnx', ortModelReady: true, ortModelLabel: 'bge' });
    expect(dl[1].detail).toBe('安装后下载 · C:\\data\\models\\huggingface\\bge\\model.onnx');
    expect(dl[2].value).toBe('用户安装模型 · bge');
    const built = modelLanes({ ortModelPath: '/app/resources/ort-models/mini.onnx', ortModelReady: true, ortModelLabel: 'mini' });
    expect([built[0].value, built[1].value, built[2].value]).toEqual(['内置 fallback · mini', '尚未选择外部 ORT 模型', '内置 fallback · mini']);
    expect(modelLanes({ detected: true, supportsEmbeddings: true, embeddingProviderLabel: 'Ollama Embeddings', model: 'llama' })[2].value).toBe('Ollama Embeddings · llama');
  });
});
