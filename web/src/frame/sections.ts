// The section registry that drives the sidebar, the top bar, the drawer and the palette.
export type GroupId = 'workspace' | 'utility' | 'system';
export interface SectionInfo {
  id: string;
  label: string;
  short: string;
  subtitle: string;
  group: GroupId;
  drawerTitle: string;
  drawerDescription: string;
}
export const SECTIONS: readonly SectionInfo[] = [
  { id: 'dashboard', label: '知识总览', short: 'Hub', subtitle: '个人知识库 / 队列 / 最近活动', group: 'workspace', drawerTitle: '总览抽屉', drawerDescription: '查看同步、队列和最近活动。' },
  { id: 'reader', label: '深度阅读', short: 'Read', subtitle: '文章 / 论文 / 批注 / 本地问答', group: 'workspace', drawerTitle: '阅读抽屉', drawerDescription: '查看当前阅读对象的研究、批注、剪藏和引用。' },
  { id: 'workspaces', label: '工作区 / 本地文件', short: 'Files', subtitle: '本地目录 / Markdown / PDF / 电子书', group: 'system', drawerTitle: '工作区抽屉', drawerDescription: '检查当前本地目录、文件索引和扩展保存目标。' },
  { id: 'viewpoints', label: '观点', short: 'Ideas', subtitle: '沉淀 / 来源 / 检索', group: 'workspace', drawerTitle: '观点检查器', drawerDescription: '按来源筛选观点，检查沉淀路径和同步状态。' },
  { id: 'playlists', label: '书单', short: 'List', subtitle: '策展 / 编者按 / 素材', group: 'workspace', drawerTitle: '策展抽屉', drawerDescription: '管理书单素材、编者按和远端边界。' },
  { id: 'chronicle', label: '人物编年', short: 'Life', subtitle: '档案 / 时间线 / 研究笔记', group: 'workspace', drawerTitle: '研究抽屉', drawerDescription: '围绕人物档案、作品和研究笔记组织线索。' },
  { id: 'graph', label: '知识图谱', short: 'RAG', subtitle: '检索 / 回答 / 引用', group: 'utility', drawerTitle: '图谱抽屉', drawerDescription: '检索本地资料，生成回答与引用。' },
  { id: 'audio', label: 'Echovale', short: 'Audio', subtitle: '研究朗读 / 队列 / 播放', group: 'utility', drawerTitle: '音频抽屉', drawerDescription: '管理研究朗读队列、播放状态和本地音频缓存。' },
  { id: 'memory', label: '记忆引擎', short: 'Deck', subtitle: '闪卡 / 复习 / 本地记忆', group: 'utility', drawerTitle: '记忆抽屉', drawerDescription: '从本地观点、批注、论文和图书里组织复习卡片。' },
  { id: 'poster', label: '海报工坊', short: 'Poster', subtitle: '本地观点 / 海报预览 / 文案', group: 'utility', drawerTitle: '海报抽屉', drawerDescription: '挑选本地观点，生成海报预览和分享文案。' },
  { id: 'settings', label: '设置', short: 'Ctrl', subtitle: '模型 / 存储 / 隐私优先', group: 'system', drawerTitle: '主权抽屉', drawerDescription: '管理模型、存储、同步与隐私优先选项。' },
];
export const GROUPS: ReadonlyArray<{ id: GroupId; label: string }> = [
  { id: 'workspace', label: '工作区' },
  { id: 'utility', label: '工具' },
  { id: 'system', label: '系统' },
];
export const COLLAPSED_KEY = 'desktop:sidebar:collapsed';
export const sectionById = (id: string | undefined) => SECTIONS.find((s) => s.id === id);

/** Where the desktop page sends a section id: null when it stays. */
export function sectionRedirect(id: string | undefined): string | null {
  if (id === 'model-setup') return '/desktop/settings?panel=ai-models';
  return sectionById(id) ? null : '/desktop/dashboard';
}

export function readCollapsed(storage: Pick<Storage, 'getItem'> | undefined): GroupId[] {
  try {
    const v = JSON.parse(storage?.getItem(COLLAPSED_KEY) ?? '[]');
    return Array.isArray(v) ? v.filter((g): g is GroupId => GROUPS.some((x) => x.id === g)) : [];
  } catch {
    return [];
  }
}

// Palette order: 工作区, 系统, 工具.
export const PALETTE: ReadonlyArray<{ heading: string; ids: string[] }> = [
  { heading: '工作区', ids: ['dashboard', 'reader', 'viewpoints', 'playlists', 'chronicle'] },
  { heading: '系统', ids: ['workspaces', 'settings'] },
  { heading: '工具', ids: ['graph', 'audio', 'memory', 'poster'] },
];
/** A loose subsequence match, as a palette's fuzzy filter does. */
export function fuzzyMatch(label: string, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const l = label.toLowerCase();
  let i = 0;
  for (const ch of l) if (ch === q[i]) i++;
  return i === q.length;
}
