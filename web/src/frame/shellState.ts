// The interface's copy of the desktop shell state: defaults, normalising, and the forms that go
// to the mirror in local storage and to the core.

export const SHELL_MIRROR_KEY = 'kv48-desktop-shell';
const GIB = 1024 ** 3;
const MIB = 1024 ** 2;
const TOTAL_BYTES = 512 * GIB;

export type RuntimeKind = 'desktop shell' | 'browser';
export interface RuntimeDescriptor {
  kind: RuntimeKind;
  label: 'Desktop Shell' | 'Web Shell';
  supportsNativeFs: boolean;
  supportsLocalModelProbe: boolean;
  supportsCloudSync: boolean;
}

export interface StorageBucket {
  id: string;
  label: string;
  bytes: number;
  tone: string;
}
export interface StorageState {
  dbPath: string;
  cachePath: string;
  exportPath: string;
  buckets: StorageBucket[];
  usedBytes: number;
  availableBytes: number;
  lastScannedAt: string | null;
  lastExportedAt: string | null;
}
export type RoutingMode = 'local-first' | 'cloud-first' | 'local-only';
export interface Preferences {
  language: 'zh-CN' | 'en-US';
  themeMode: 'system' | 'dark' | 'light';
  updateChannel: 'prompt' | 'silent' | 'off';
  notifications: boolean;
  focusMode: boolean;
  commandPaletteEnabled: boolean;
  backgroundSyncEnabled: boolean;
  modelRoutingMode: RoutingMode;
  featureModelOverrides?: Record<string, RoutingMode>;
  noteExport?: Record<string, unknown>;
}
export type SyncStatus = 'idle' | 'syncing' | 'synced' | 'offline' | 'error';
export interface MigrationInfo {
  schemaVersion: 2;
  previousSchemaVersion: number | null;
  migrated: boolean;
  appliedDefaults: string[];
}
export type Json = Record<string, unknown>;
export interface ShellState {
  schemaVersion: 2;
  runtime: RuntimeDescriptor;
  airGapped: boolean;
  syncStatus: SyncStatus;
  lastSyncedAt: string | null;
  lastSyncError: string | null;
  aiProviders: { openai: Json; anthropic: Json; local: Json };
  storage: StorageState;
  preferences: Preferences;
  migrationInfo: MigrationInfo;
}

const BUCKETS: ReadonlyArray<Omit<StorageBucket, 'bytes'> & { bytes: number }> = [
  { id: 'database', label: 'SQLite 主库', bytes: 214 * MIB, tone: 'bg-primary/70 text-primary' },
  { id: 'index', label: 'FTS / 向量索引', bytes: 96 * MIB, tone: 'bg-accent/70 text-accent' },
  { id: 'cache', label: 'PDF / 媒体缓存', bytes: 448 * MIB, tone: 'bg-secondary/70 text-secondary' },
  { id: 'markdown', label: 'Markdown 导出', bytes: 0, tone: 'bg-muted text-muted-foreground' },
  { id: 'image-cache', label: '图片缓存', bytes: 0, tone: 'bg-muted text-muted-foreground' },
  { id: 'pdf-r2-cache', label: 'PDF / R2 缓存', bytes: 0, tone: 'bg-muted text-muted-foreground' },
];

type W = { __ZELTO__?: unknown; __ZELTO_INTERNALS__?: unknown; __ZELTO_IPC__?: unknown };

export function runtimeDescriptor(w: W | undefined = typeof window === 'undefined' ? undefined : (window as unknown as W)): RuntimeDescriptor {
  const desktop = !!w && (w.__ZELTO__ !== undefined || w.__ZELTO_INTERNALS__ !== undefined || w.__ZELTO_IPC__ !== undefined);
  return {
    kind: desktop ? 'desktop shell' : 'browser',
    label: desktop ? 'Desktop Shell' : 'Web Shell',
    supportsNativeFs: desktop,
    supportsLocalModelProbe: w !== undefined,
    supportsCloudSync: true,
  };
}

export function defaultAiProviders(): ShellState['aiProviders'] {
  return {
    openai: { enabled: false, baseUrl: 'https://api.openai.com/v1', model: 'gpt-4o-mini', apiKey: '' },
    anthropic: { enabled: false, baseUrl: 'https://api.anthropic.com', model: 'claude-3-5-sonnet-latest', apiKey: '' },
    local: { provider: 'ollama', isChecking: false, lastCheckedAt: null },
  };
}

function sumBuckets(b: StorageBucket[]) {
  return b.reduce((n, x) => n + x.bytes, 0);
}

export function defaultStorage(): StorageState {
  const buckets = BUCKETS.map((b) => ({ ...b }));
  const used = sumBuckets(buckets);
  return {
    dbPath: '~/Zeltoria/local/knowledge.sqlite',
    cachePath: '~/Zeltoria/local/cache',
    exportPath: '~/Zeltoria/exports',
    buckets,
    usedBytes: used,
    availableBytes: TOTAL_BYTES - used,
    lastScannedAt: null,
    lastExportedAt: null,
  };
}

export function defaultPreferences(): Preferences {
  return {
    language: 'zh-CN',
    themeMode: 'system',
    updateChannel: 'prompt',
    notifications: true,
    focusMode: false,
    commandPaletteEnabled: true,
    backgroundSyncEnabled: true,
    modelRoutingMode: 'local-first',
  };
}

export function defaultShellState(): ShellState {
  return {
    schemaVersion: 2,
    runtime: runtimeDescriptor(),
    airGapped: false,
    syncStatus: 'idle',
    lastSyncedAt: null,
    lastSyncError: null,
    aiProviders: defaultAiProviders(),
    storage: defaultStorage(),
    preferences: defaultPreferences(),
    migrationInfo: { schemaVersion: 2, previousSchemaVersion: 2, migrated: false, appliedDefaults: [] },
  };
}

const isObj = (v: unknown): v is Json => !!v && typeof v === 'object' && !Array.isArray(v);
const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';
const bytes = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.max(0, Math.round(v)) : undefined);
const ROUTING: RoutingMode[] = ['local-first', 'cloud-first', 'local-only'];

export function normalizeStorage(raw: unknown): StorageState {
  const base = defaultStorage();
  if (!isObj(raw)) return base;
  const given = new Map<string, number>();
  if (Array.isArray(raw.buckets))
    for (const b of raw.buckets)
      if (isObj(b) && typeof b.id === 'string') {
        const n = bytes(b.bytes);
        if (n !== undefined) given.set(b.id, n);
      }
  const buckets = base.buckets.map((b) => ({ ...b, bytes: given.get(b.id) ?? b.bytes }));
  const used = sumBuckets(buckets);
  return {
    dbPath: nonBlank(raw.dbPath) ? raw.dbPath : base.dbPath,
    cachePath: nonBlank(raw.cachePath) ? raw.cachePath : base.cachePath,
    exportPath: nonBlank(raw.exportPath) ? raw.exportPath : base.exportPath,
    buckets,
    usedBytes: used,
    availableBytes: bytes(raw.availableBytes) ?? Math.max(0, TOTAL_BYTES - used),
    lastScannedAt: typeof raw.lastScannedAt === 'string' ? raw.lastScannedAt : null,
    lastExportedAt: typeof raw.lastExportedAt === 'string' ? raw.lastExportedAt : null,
  };
}

export function normalizePreferences(raw: unknown): { preferences: Preferences; applied: string[] } {
  const p = defaultPreferences();
  const applied: string[] = [];
  const r = isObj(raw) ? raw : {};
  if (r.language === 'en-US') p.language = 'en-US';
  if (r.themeMode === 'dark' || r.themeMode === 'light') p.themeMode = r.themeMode;
  if (r.updateChannel === 'silent' || r.updateChannel === 'off') p.updateChannel = r.updateChannel;
  for (const k of ['notifications', 'focusMode', 'commandPaletteEnabled'] as const) if (typeof r[k] === 'boolean') p[k] = r[k] as boolean;
  if (typeof r.backgroundSyncEnabled === 'boolean') p.backgroundSyncEnabled = r.backgroundSyncEnabled;
  else applied.push('backgroundSyncEnabled');
  if (ROUTING.includes(r.modelRoutingMode as RoutingMode)) p.modelRoutingMode = r.modelRoutingMode as RoutingMode;
  else applied.push('modelRoutingMode');
  if (isObj(r.featureModelOverrides)) {
    const o: Record<string, RoutingMode> = {};
    for (const [k, v] of Object.entries(r.featureModelOverrides)) if (ROUTING.includes(v as RoutingMode)) o[k] = v as RoutingMode;
    p.featureModelOverrides = o;
  }
  if (isObj(r.noteExport)) p.noteExport = r.noteExport;
  else applied.push('noteExport');
  return { preferences: p, applied };
}

function normalizeProviders(raw: unknown): ShellState['aiProviders'] {
  const d = defaultAiProviders();
  const r = isObj(raw) ? raw : {};
  const cloud = (given: unknown, def: Json) => {
    const g = isObj(given) ? given : {};
    return {
      ...def,
      ...g,
      enabled: typeof g.enabled === 'boolean' ? g.enabled : def.enabled,
      baseUrl: nonBlank(g.baseUrl) ? g.baseUrl : def.baseUrl,
      model: nonBlank(g.model) ? g.model : def.model,
      apiKey: typeof g.apiKey === 'string' ? g.apiKey : def.apiKey,
    };
  };
  const local: Json = { ...d.local, ...(isObj(r.local) ? r.local : {}), isChecking: false };
  if (local.provider !== 'ollama' && local.provider !== 'lm-studio') local.provider = 'ollama';
  return { openai: cloud(r.openai, d.openai), anthropic: cloud(r.anthropic, d.anthropic), local };
}

export function normalizeShellState(raw: unknown): ShellState {
  const r = isObj(raw) ? raw : {};
  const airGapped = typeof r.airGapped === 'boolean' ? r.airGapped : false;
  const { preferences, applied } = normalizePreferences(r.preferences);
  let syncStatus: SyncStatus = 'idle';
  if (airGapped) syncStatus = 'offline';
  else if (r.syncStatus === 'synced' || r.syncStatus === 'syncing' || r.syncStatus === 'error') syncStatus = r.syncStatus;
  if (airGapped && r.syncStatus !== 'offline') applied.push('syncStatus:offline');
  const previous = typeof r.schemaVersion === 'number' ? r.schemaVersion : null;
  return {
    schemaVersion: 2,
    runtime: runtimeDescriptor(),
    airGapped,
    syncStatus,
    lastSyncedAt: typeof r.lastSyncedAt === 'string' ? r.lastSyncedAt : null,
    lastSyncError: typeof r.lastSyncError === 'string' ? r.lastSyncError : null,
    aiProviders: normalizeProviders(r.aiProviders),
    storage: normalizeStorage(r.storage),
    preferences,
    migrationInfo: { schemaVersion: 2, previousSchemaVersion: previous, migrated: previous !== 2 || applied.length > 0, appliedDefaults: applied },
  };
}

/** The desktop answer laid over the mirror: top level replaced, the three records merged key by key. */
export function overlayDesktopState(mirror: Json, desktop: unknown): Json {
  if (!isObj(desktop)) return mirror;
  const out: Json = { ...mirror, ...desktop };
  for (const k of ['aiProviders', 'storage', 'preferences'])
    if (isObj(mirror[k]) || isObj(desktop[k])) out[k] = { ...(isObj(mirror[k]) ? mirror[k] : {}), ...(isObj(desktop[k]) ? desktop[k] : {}) };
  return out;
}

/**
 * What goes to desktop_save_shell_state: no runtime, no migration info. Each bucket also carries
 * its colour classes under the core's name (`accentClassName`), which the core's record requires.
 */
export function persistedForm(s: ShellState): Json {
  const { runtime: _r, migrationInfo: _m, ...rest } = s;
  const buckets = s.storage.buckets.map((b) => ({ id: b.id, label: b.label, accentClassName: b.tone, bytes: b.bytes, tone: b.tone }));
  return { ...rest, storage: { ...s.storage, buckets }, schemaVersion: 2 };
}

/** The local-storage copy; with a bridge the core keeps the secrets, so they are blanked here. */
export function mirrorForm(s: ShellState, hasBridge: boolean): Json {
  const form = persistedForm(s);
  if (!hasBridge) return form;
  const ai = s.aiProviders;
  form.aiProviders = { ...ai, openai: { ...ai.openai, apiKey: '' }, anthropic: { ...ai.anthropic, apiKey: '' } };
  const ne = s.preferences.noteExport;
  if (ne) {
    const blank = (v: unknown, field: string) => (isObj(v) ? { ...v, [field]: '' } : v);
    form.preferences = {
      ...s.preferences,
      noteExport: {
        ...ne,
        joplin: blank(ne.joplin, 'token'),
        notion: blank(ne.notion, 'token'),
        flomo: blank(ne.flomo, 'webhookUrl'),
        feishu: blank(ne.feishu, 'webhookUrl'),
        imageHost: blank(ne.imageHost, 'endpointUrl'),
      },
    };
    for (const k of ['joplin', 'notion', 'flomo', 'feishu', 'imageHost']) if (ne[k] === undefined) delete (form.preferences as Json & { noteExport: Json }).noteExport[k];
  }
  return form;
}

export function readMirror(storage: Pick<Storage, 'getItem'> | undefined): Json {
  try {
    const raw = storage?.getItem(SHELL_MIRROR_KEY);
    if (!raw) return {};
    const v = JSON.parse(raw);
    return isObj(v) ? v : {};
  } catch {
    return {};
  }
}
