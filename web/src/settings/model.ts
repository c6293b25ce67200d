// The settings section's tables and the pure rules it shows: which panel, sub-tab and third tab
// an address selects, the presets, the display formats and the index diagnosis.
import type { Preferences, RoutingMode, ShellState } from '../frame/shellState';
import type { IndexStatus } from '../knowledge/indexStatus';

export interface Tab {
  id: string;
  label: string;
}
export interface SubTab extends Tab {
  third: Tab[];
}
export interface Panel extends Tab {
  caption: string;
  subtabs: SubTab[];
}

const t = (id: string, label: string): Tab => ({ id, label });
export const PANELS: readonly Panel[] = [
  {
    id: 'ai-models',
    label: '模型',
    caption: '云端模型、本地模型与路由',
    subtabs: [
      { id: 'cloud', label: '云端模型', third: [t('openai', 'OpenAI'), t('anthropic', 'Anthropic')] },
      {
        id: 'local',
        label: '本地与路由',
        third: [t('model', '本地模型'), t('assets', '本地资产'), t('rag', '本地索引'), t('routing', '模型路由'), t('setup', '模型安装')],
      },
    ],
  },
  {
    id: 'storage-sync',
    label: '存储与同步',
    caption: '本地路径、容量与同步控制',
    subtabs: [
      { id: 'overview', label: '总览与同步', third: [t('storage', '存储概览'), t('sync', '同步控制'), t('export', '导出清理')] },
      { id: 'history', label: '导入与桥接', third: [t('bridge', '扩展桥')] },
    ],
  },
  {
    id: 'local-vault',
    label: '本地资料库',
    caption: '本地观点、批注与待同步队列',
    subtabs: [
      { id: 'viewpoints', label: '本地观点', third: [t('create', '写入观点'), t('queue', '观点队列')] },
      { id: 'annotations', label: '本地批注', third: [t('create', '写入批注'), t('queue', '批注队列')] },
    ],
  },
  {
    id: 'preferences',
    label: '偏好',
    caption: '语言、主题、界面行为',
    subtabs: [
      { id: 'system', label: '系统偏好', third: [t('baseline', '主权基线'), t('presets', '主权预设'), t('language', '语言'), t('updates', '更新策略')] },
      { id: 'appearance', label: '主题风格', third: [t('mode', '界面模式'), t('theme', '主题风格')] },
      { id: 'behavior', label: '界面行为', third: [t('notifications', '通知提醒'), t('focusMode', '专注模式'), t('commandPaletteEnabled', '命令面板')] },
    ],
  },
];

export interface Place {
  panel: Panel;
  subtab: SubTab;
  third: string;
}

/** What the address's "panel", "subtab" and "thirdTab" select; unknown values fall back to the first. */
export function resolvePlace(params: URLSearchParams): Place {
  const panel = PANELS.find((p) => p.id === params.get('panel')) ?? PANELS[0];
  const subtab = panel.subtabs.find((s) => s.id === params.get('subtab')) ?? panel.subtabs[0];
  const third = subtab.third.find((x) => x.id === params.get('thirdTab'))?.id ?? subtab.third[0]?.id ?? 'overview';
  return { panel, subtab, third };
}

/** The address after choosing a panel, sub-tab or third tab; other parameters stay. */
export function choose(params: URLSearchParams, level: 'panel' | 'subtab' | 'thirdTab', id: string): URLSearchParams {
  const next = new URLSearchParams(params);
  const cur = resolvePlace(params);
  if (level === 'panel') {
    const panel = PANELS.find((p) => p.id === id) ?? PANELS[0];
    next.set('panel', panel.id);
    next.set('subtab', panel.subtabs[0].id);
    next.set('thirdTab', panel.subtabs[0].third[0]?.id ?? 'overview');
  } else if (level === 'subtab') {
    const sub = cur.panel.subtabs.find((s) => s.id === id) ?? cur.panel.subtabs[0];
    next.set('panel', cur.panel.id);
    next.set('subtab', sub.id);
    next.set('thirdTab', sub.third[0]?.id ?? 'overview');
  } else {
    next.set('panel', cur.panel.id);
    next.set('subtab', cur.subtab.id);
    next.set('thirdTab', id);
  }
  return next;
}

type PresetPrefs = Pick<Preferences, 'backgroundSyncEnabled' | 'modelRoutingMode' | 'updateChannel' | 'notifications'>;
export interface Preset {
  id: string;
  label: string;
  description: string;
  airGapped: boolean;
  preferences: PresetPrefs;
}
export const PRESETS: readonly Preset[] = [
  {
    id: 'balanced',
    label: '本地优先',
    description: '默认本地优先，后台同步开启，更新保持提示模式。',
    airGapped: false,
    preferences: { backgroundSyncEnabled: true, modelRoutingMode: 'local-first', updateChannel: 'prompt', notifications: true },
  },
  {
    id: 'air-gapped',
    label: '飞行工作台',
    description: '切到仅本地，后台同步关闭，更新检查关闭。',
    airGapped: true,
    preferences: { backgroundSyncEnabled: false, modelRoutingMode: 'local-only', updateChannel: 'off', notifications: false },
  },
  {
    id: 'cloud-assist',
    label: '云端协作',
    description: '保留自动同步和云端优先，本地作为兜底，更新走静默下载。',
    airGapped: false,
    preferences: { backgroundSyncEnabled: true, modelRoutingMode: 'cloud-first', updateChannel: 'silent', notifications: true },
  },
];

/** The preset whose air-gapped flag and four preferences all equal the current ones. */
export function activePreset(s: Pick<ShellState, 'airGapped' | 'preferences'>): Preset | undefined {
  return PRESETS.find(
    (p) => p.airGapped === s.airGapped && (Object.keys(p.preferences) as (keyof PresetPrefs)[]).every((k) => s.preferences[k] === p.preferences[k]),
  );
}

export const ROUTING_MODES: ReadonlyArray<{ id: RoutingMode; label: string; description: string }> = [
  { id: 'local-first', label: '本地优先', description: '优先使用本地模型，云端只做补充。' },
  { id: 'cloud-first', label: '云端优先', description: '优先走云端模型，本地作为兜底。' },
  { id: 'local-only', label: '仅本地', description: '任何回答都只允许走本地模型。' },
];

/** Setting a feature to the global mode removes its override; any other mode stores it. */
export function withOverride(overrides: Record<string, RoutingMode> | undefined, global: RoutingMode, feature: string, mode: RoutingMode) {
  const next = { ...(overrides ?? {}) };
  if (mode === global) delete next[feature];
  else next[feature] = mode;
  return next;
}

export function formatSize(bytes: number): string {
  if (!(bytes > 0)) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let v = bytes;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v < 100 ? v.toFixed(1) : Math.round(v).toFixed(0)} ${units[i]}`;
}

const pad = (n: number) => String(n).padStart(2, '0');
export function formatTime(v: string | null | undefined): string {
  if (!v) return '尚未执行';
  const dateOnly = /^(\d{4})-(\d{2})-(\d{2})$/.exec(v);
  if (dateOnly) return `${dateOnly[1]}/${dateOnly[2]}/${dateOnly[3]}`;
  const d = new Date(v);
  if (Number.isNaN(d.getTime())) return v;
  return `${d.getFullYear()}/${pad(d.getMonth() + 1)}/${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}
export function formatDuration(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !(ms > 0)) return '尚未记录';
  if (ms < 1000) return `${Math.round(ms)} ms`;
  return `${(ms / 1000).toFixed(1)} s`;
}

const KIND_LABELS: Array<[keyof IndexStatus['sourceBreakdown'], string]> = [
  ['viewpoints', '观点'],
  ['annotations', '批注'],
  ['clips', '剪藏'],
  ['papers', '论文'],
  ['books', '图书'],
];
export const SOURCE_KINDS = KIND_LABELS;

/** The "索引诊断" card: a title and its notes, from the index status and the local model record. */
export function indexDiagnosis(status: IndexStatus, local: Record<string, unknown>): { title: string; notes: string[] } {
  if (status.sourceCount === 0)
    return { title: '当前索引为空', notes: ['还没有本地观点、批注、剪藏、论文或图书进入索引。', '先沉淀本地材料，再执行一次“重建索引”。'] };
  const notes: string[] = [];
  notes.push(
    status.vectorCount === status.sourceCount
      ? '来源数与向量数当前已对齐，索引覆盖面正常。'
      : '来源数与向量数当前未对齐，建议先重建索引，再检查缺口是否持续存在。',
  );
  const missing = KIND_LABELS.filter(([k]) => status.sourceBreakdown[k] === 0).map(([, l]) => l);
  if (missing.length > 0) notes.push(`当前索引里还没有这些来源：${missing.join(' / ')}。`);
  notes.push(`最近重建耗时：${formatDuration(status.rebuildDurationMs)}。`);
  const text = (v: unknown) => (typeof v === 'string' && v.trim() !== '' ? v : '');
  if (status.engine === 'sqlite-vec')
    return { title: 'sqlite-vec 已接管语义检索', notes: [...notes, '当前语义检索优先走 sqlite-vec 通道，适合继续观察向量覆盖率与重建耗时。'] };
  if (local.ortModelReady === true) {
    notes.push(`当前语义重排走 ORT 资产 · ${text(local.ortModelLabel)}。`);
    if (local.ortTokenizerReady !== true) notes.push('当前 tokenizer 仍未就绪，建议补齐 tokenizer 后再执行下一次重建。');
    return { title: '当前走 native-table + embedding 重排', notes };
  }
  if (local.supportsEmbeddings === true) {
    const model = text(local.embeddingModel) || text(local.model) || '未配置模型';
    notes.push(`当前语义重排走 ${text(local.embeddingProviderLabel)} · ${model}。`);
    return { title: '当前走 native-table + embedding 重排', notes };
  }
  notes.push('当前还没接入 sqlite-vec 或 embedding provider，桌面会回退到浏览器本地索引与内置向量。');
  return { title: '当前回退到浏览器本地索引', notes };
}

/** The baseline line under the three cards of "主权基线". */
export function baselineText(m: ShellState['migrationInfo']): string {
  if (!m.migrated) return '当前安装默认值与主权边界口径已经对齐，可直接继续调整语言、主题和更新策略。';
  const head = m.previousSchemaVersion === null ? '当前 shell state 来自旧版无 schema 配置。' : `已从 schema v${m.previousSchemaVersion} 升级到 v${m.schemaVersion}。`;
  const tail = m.appliedDefaults.length > 0 ? ` 自动补齐：${m.appliedDefaults.join(' / ')}。` : ' 当前未发现需要补齐的旧字段。';
  return head + tail;
}
