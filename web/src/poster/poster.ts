// The poster's rules: its themes, texts and links, the export records the core lists, and the
// record kept in browser storage where there is no desktop core.
import { newId } from '../lib/ids';

export interface PosterTheme {
  id: string;
  group: '深色' | '浅色';
  label: string;
  background: string;
  accent: string;
}
const DARK: Array<[string, string, number]> = [
  ['mint-grid', '薄荷网格', 160], ['amber-note', '琥珀札记', 38], ['violet-wave', '青紫波谱', 265], ['aurora-night', '极光夜幕', 190],
  ['coral-deep', '珊瑚深潜', 12], ['midnight-steel', '午夜钢蓝', 215], ['emerald-abyss', '翡翠深渊', 150], ['crimson-velvet', '绛红天鹅', 350],
  ['sapphire-dusk', '蓝宝暮光', 225], ['neon-cyber', '霓虹赛博', 300], ['olive-shadow', '橄榄暗影', 75], ['amethyst-glow', '紫晶微光', 280],
  ['bronze-ancient', '青铜古韵', 30], ['fuchsia-noir', '紫红黑色电影', 320], ['teal-obsidian', '青黑曜石', 180], ['lavender-twilight', '薰衣暮色', 255],
  ['peach-shadow', '蜜桃暗调', 20], ['steel-pine', '钢针松林', 165],
];
const LIGHT: Array<[string, string, number]> = [
  ['ivory-paper', '象牙纸页', 45], ['cloud-mist', '云雾灰蓝', 210], ['sunrise-gold', '日出暖金', 42], ['sage-green', '鼠尾草绿', 110],
  ['rose-blush', '玫瑰粉颊', 345], ['slate-neutral', '石板中性', 220], ['mint-cream', '薄荷奶油', 155], ['lavender-dream', '薰衣梦境', 260],
  ['peach-skin', '蜜桃肌肤', 22], ['sky-breeze', '天蓝微风', 200], ['amber-glow', '琥珀微光', 36], ['emerald-mist', '翡翠薄雾', 145],
  ['orchid-petal', '兰花粉瓣', 300], ['coral-reef', '珊瑚礁石', 10], ['slate-stone', '岩灰板岩', 215], ['indigo-soft', '柔靛蓝调', 235],
  ['tangerine-sorbet', '橘冰沙', 28], ['mint-lagoon', '薄荷礁湖', 170],
];
export const POSTER_THEMES: readonly PosterTheme[] = [
  ...DARK.map(([id, label, h]) => ({
    id, label, group: '深色' as const,
    background: `linear-gradient(145deg, hsl(${h} 45% 9%), hsl(${(h + 30) % 360} 40% 16%))`, accent: `hsl(${h} 80% 65%)`,
  })),
  ...LIGHT.map(([id, label, h]) => ({
    id, label, group: '浅色' as const,
    background: `linear-gradient(145deg, hsl(${h} 60% 97%), hsl(${(h + 20) % 360} 55% 90%))`, accent: `hsl(${h} 55% 38%)`,
  })),
];
export const themeById = (id: string) => POSTER_THEMES.find((t) => t.id === id) ?? POSTER_THEMES[0];

export interface PosterViewpoint {
  id: string;
  content: string;
  sourceType: string | null;
  sourceId: string | null;
  remote: boolean;
  /** A remote viewpoint's own source text and curator. */
  source?: string | null;
  savedBy?: string | null;
}

export const desktopLink = (id: string) => `Zeltoria://desktop/poster/${id}`;
export function sourceLine(v: PosterViewpoint): string {
  if (v.remote) return v.source || '云端观点';
  if (!v.sourceType) return '本地观点';
  return v.sourceId ? `${v.sourceType} · ${v.sourceId}` : v.sourceType;
}
export const curatorOf = (v: PosterViewpoint) => (v.remote && v.savedBy) || '桌面策展';
export const posterText = (v: PosterViewpoint) => ['「' + v.content + '」', '', sourceLine(v), '策展人：' + curatorOf(v), 'from Zeltoria Desktop'].join('\n');
/** Where a flashcard of the poster says it came from. */
export function cardSource(v: PosterViewpoint): { sourceType: string; sourceId: string } {
  if (!v.sourceType || v.sourceType === 'MANUAL') return { sourceType: 'MANUAL', sourceId: `viewpoint:${v.id}` };
  return { sourceType: v.sourceType, sourceId: v.sourceId || v.id };
}

export interface PosterExport {
  id: string;
  title: string;
  quotePreview: string;
  themeId: string;
  path: string;
  exportedAt: string;
  bundleFiles: string[];
  shareUrl: string;
  desktopUrl: string;
  cloudShareUrl: string | null;
}
export function readPosterExport(v: unknown): PosterExport | null {
  if (!v || typeof v !== 'object') return null;
  const r = v as Record<string, unknown>;
  const keys = ['id', 'title', 'quotePreview', 'themeId', 'path', 'exportedAt'] as const;
  if (keys.some((k) => typeof r[k] !== 'string')) return null;
  return {
    id: r.id as string,
    title: r.title as string,
    quotePreview: r.quotePreview as string,
    themeId: r.themeId as string,
    path: r.path as string,
    exportedAt: r.exportedAt as string,
    bundleFiles: Array.isArray(r.bundleFiles) ? r.bundleFiles.filter((f): f is string => typeof f === 'string') : [],
    shareUrl: typeof r.shareUrl === 'string' ? r.shareUrl : '',
    desktopUrl: typeof r.desktopUrl === 'string' ? r.desktopUrl : '',
    cloudShareUrl: typeof r.cloudShareUrl === 'string' ? r.cloudShareUrl : null,
  };
}

// ---- the browser's own records (no desktop core) -----------------------------------------------

export const POSTER_EXPORTS_KEY = 'kv48-desktop-poster-exports';
export const exportsKey = (exportPath: string) => (exportPath ? `${POSTER_EXPORTS_KEY}:${exportPath}` : POSTER_EXPORTS_KEY);
export function readStoredExports(raw: string | null): PosterExport[] {
  try {
    const list = JSON.parse(raw ?? '[]');
    return Array.isArray(list) ? list.map(readPosterExport).filter((x): x is PosterExport => !!x) : [];
  } catch {
    return [];
  }
}
export const latestFirst = (list: PosterExport[], limit: number) => [...list].sort((a, b) => b.exportedAt.localeCompare(a.exportedAt)).slice(0, limit);

export function posterSlug(title: string, quote: string): string {
  const s = (title.trim() || quote.trim())
    .toLowerCase()
    .replace(/[^a-z0-9\u4e00-\u9fa5]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return [...s].slice(0, 48).join('') || 'poster';
}
export const BUNDLE_FILES = ['poster.svg', 'poster-qr.svg', 'poster.txt', 'poster.json', 'index.html'];
/** The record of a packet prepared in the browser, and the stored list with it in front (12 kept). */
export function browserExport(
  stored: PosterExport[],
  p: { exportPath: string; title: string; quote: string; themeId: string; shareUrl: string; desktopUrl: string; cloudShareUrl: string | null },
  now = new Date(),
): { record: PosterExport; list: PosterExport[] } {
  const iso = now.toISOString();
  const path = `${p.exportPath}/poster-${posterSlug(p.title, p.quote)}-${iso.slice(0, 10)}`;
  const record: PosterExport = {
    id: 'poster-export-' + newId(now.getTime()),
    title: p.title,
    quotePreview: [...p.quote].slice(0, 96).join(''),
    themeId: p.themeId,
    path,
    exportedAt: iso,
    bundleFiles: [...BUNDLE_FILES],
    shareUrl: p.shareUrl,
    desktopUrl: p.desktopUrl,
    cloudShareUrl: p.cloudShareUrl,
  };
  return { record, list: [record, ...stored.filter((r) => r.path !== path)].slice(0, 12) };
}
export const entryPage = (path: string) => path.replace(/[/\\]+$/, '') + '/index.html';
