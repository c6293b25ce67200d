// One thin wrapper per core command the interface calls: positional parameters in, the
// camelCase argument object out. Undefined parameters are left out so the core's defaults apply.
import { invokeDesktopCommand } from './bridge';

export { hasNativeDesktopBridge, invokeDesktopCommand, subscribeNativeDesktopEvent, BRIDGE_UNAVAILABLE } from './bridge';

type Args = Record<string, unknown>;

/** Drops undefined values; null stays (it means "none" to the core). */
export function compactArgs(args: Args): Args {
  const out: Args = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out;
}

function call<T>(cmd: string, args: Args = {}): Promise<T> {
  return invokeDesktopCommand<T>(cmd, compactArgs(args));
}

export interface StoragePaths {
  dbPath?: string;
  cachePath?: string;
  exportPath?: string;
}

// ---- shell state, storage, paths and updates
export const loadNativeDesktopShellState = <T = unknown>() => call<T>('desktop_load_shell_state');
export const persistNativeDesktopShellState = (state: unknown) => call<unknown>('desktop_save_shell_state', { state });
export const scanNativeDesktopStorage = <T = unknown>(s: StoragePaths) =>
  call<T>('desktop_scan_storage', { dbPath: s.dbPath, cachePath: s.cachePath, exportPath: s.exportPath });
export const getNativeAppVersion = () => call<string>('desktop_get_app_version');
export const checkNativeForUpdate = () => call<unknown>('desktop_check_for_update');
export const installNativeUpdate = () => call<unknown>('desktop_download_and_install_update');
export const openNativeDesktopPath = <T = unknown>(path: string) => call<T>('desktop_open_path', { path });
export const deleteNativeDesktopPaths = (paths: string[]) => call<unknown>('desktop_delete_paths', { paths });
export const openNativeWorkspacePath = (path: string) => call<unknown>('desktop_open_workspace_path', { path });

// ---- library records
export const listNativeViewpoints = <T = unknown>(dbPath?: string) => call<T[]>('list_viewpoints', { dbPath });
export const createNativeViewpoint = <T = unknown>(
  input: { content: string; isPrivate?: boolean; sourceType?: string | null; sourceId?: string | null; citations?: unknown[] },
  dbPath?: string,
) =>
  call<T>('create_viewpoint', {
    content: input.content,
    isPrivate: input.isPrivate,
    sourceType: input.sourceType,
    sourceId: input.sourceId,
    citations: input.citations,
    dbPath,
  });
export const replaceNativeViewpoints = (records: unknown[], dbPath?: string) => call<unknown>('replace_viewpoints', { records, dbPath });
export const listNativeAnnotations = <T = unknown>(dbPath?: string) => call<T[]>('list_annotations', { dbPath });
export interface NativeAnnotationInput {
  targetType: string;
  targetId: string;
  blockId: string;
  selectedText: string;
  note: string;
  sourceType?: string | null;
  sourceId?: string | null;
  citations?: unknown[];
  type?: string;
  isPaid?: boolean;
  price?: number;
  highlightColor?: string | null;
}
export const createNativeAnnotation = <T = unknown>(a: NativeAnnotationInput, dbPath?: string) =>
  call<T>('create_annotation', {
    targetType: a.targetType,
    targetId: a.targetId,
    blockId: a.blockId,
    selectedText: a.selectedText,
    note: a.note,
    sourceType: a.sourceType,
    sourceId: a.sourceId,
    citations: a.citations,
    annotationType: a.type,
    isPaid: a.isPaid,
    price: a.price,
    highlightColor: a.highlightColor,
    dbPath,
  });
export const replaceNativeAnnotations = (records: unknown[], dbPath?: string) => call<unknown>('replace_annotations', { records, dbPath });
export const listNativeLocalPapers = <T = unknown>(dbPath?: string, limit = 8) => call<T[]>('list_local_papers', { dbPath, limit });
export const listNativeLocalBooks = <T = unknown>(dbPath?: string, limit = 8) => call<T[]>('list_local_books', { dbPath, limit });
export const listNativeLocalArticles = <T = unknown>(dbPath?: string, limit = 8) => call<T[]>('list_local_articles', { dbPath, limit });
export const replaceNativeLocalPapers = (records: unknown[], dbPath?: string) => call<unknown>('replace_local_papers', { records, dbPath });
export const replaceNativeLocalBooks = (records: unknown[], dbPath?: string) => call<unknown>('replace_local_books', { records, dbPath });
export const replaceNativeLocalArticles = (records: unknown[], dbPath?: string) => call<unknown>('replace_local_articles', { records, dbPath });
export const readNativeLocalArticleMarkdown = (markdownKey: string, dbPath?: string) =>
  call<string>('read_local_article_markdown', { markdownKey, dbPath });
export const listNativeFlashcards = <T = unknown>(dbPath?: string, limit = 18) => call<T[]>('list_flashcards', { dbPath, limit });

type Card = Record<string, unknown>;
// The core's card may lack the scheduling fields; the interface always sees them.
function withSchedule<T>(card: T): T {
  if (!card || typeof card !== 'object') return card;
  const c = card as Card;
  return { ...c, ease: c.ease ?? 2.5, rep: c.rep ?? 0, interval: c.interval ?? 0 } as T;
}
export interface NativeFlashcardInput {
  front: string;
  back: string;
  source?: string;
  sourceType?: string | null;
  sourceId?: string | null;
  level?: number;
  daysUntilReview?: number;
}
export const createNativeFlashcard = async <T = Card>(f: NativeFlashcardInput, dbPath?: string) =>
  withSchedule(
    await call<T>('create_flashcard', {
      front: f.front,
      back: f.back,
      source: f.source,
      sourceType: f.sourceType,
      sourceId: f.sourceId,
      level: f.level,
      daysUntilReview: f.daysUntilReview,
      dbPath,
    }),
  );
export const reviewNativeFlashcard = async <T = Card>(flashcardId: string, remembered: boolean, dbPath?: string) =>
  withSchedule(await call<T>('review_flashcard', { flashcardId, remembered, dbPath }));
export const getNativeDueFlashcardsSummary = <T = unknown>(dbPath?: string) => call<T>('get_due_flashcards_summary', { dbPath });

// ---- search and index
export const queryNativeLocalKnowledge = <T = unknown>(query: string, dbPath?: string, limit = 6, scope?: string, workspaceId?: string) =>
  call<T>('query_local_knowledge', { query, dbPath, limit, scope, workspaceId });
export const embedNativeTexts = <T = unknown>(texts: string[]) => call<T>('embed_texts', { texts });
export const loadNativeRagIndexStatus = <T = unknown>(dbPath?: string) => call<T>('rag_index_status', { dbPath });
export const rebuildNativeRagIndex = <T = unknown>(dbPath?: string) => call<T>('rebuild_rag_index', { dbPath });

// ---- browser-extension bridge
export const loadNativeExtensionBridgeStatus = <T = unknown>(dbPath?: string) => call<T>('desktop_extension_bridge_status', { dbPath });
export async function authorizeNativeExtension<T = unknown>(extensionId: string): Promise<T> {
  try {
    return await call<T>('authorize_extension', { extensionId });
  } catch (error) {
    console.error('[authorizeNativeExtension] invoke error:', error);
    throw error;
  }
}
export const listNativeExtensionClips = <T = unknown>(dbPath?: string, limit = 8) => call<T[]>('list_extension_clips', { dbPath, limit });
export const promoteNativeExtensionClipToViewpoint = <T = unknown>(clipId: string, isPrivate: boolean, dbPath?: string) =>
  call<T>('promote_extension_clip_to_viewpoint', { clipId, isPrivate, dbPath });
export const promoteNativeExtensionClipToAnnotation = <T = unknown>(
  clipId: string,
  target: { targetType: string; targetId: string; blockId: string },
  dbPath?: string,
) => call<T>('promote_extension_clip_to_annotation', { clipId, ...target, dbPath });
export const promoteNativeExtensionClipToFlashcard = <T = unknown>(clipId: string, dbPath?: string) =>
  call<T>('promote_extension_clip_to_flashcard', { clipId, dbPath });

// ---- paper engine
export interface ParseRequest {
  key?: string;
  path?: string;
  url?: string;
  force?: boolean;
}
export const getNativePaperEngineStatus = <T = unknown>() => call<T>('desktop_paper_engine_status');
export const prepareNativePaperEngine = () => call<string | null>('desktop_paper_engine_prepare');
export const parseNativePaper = <T = unknown>(request: ParseRequest) => call<T>('desktop_paper_engine_parse', { request: compactArgs({ ...request }) });
export const getNativePaper = <T = unknown>(key: string) => call<T | null>('desktop_paper_engine_get', { key });
export const generateNativePaperBilingual = <T = unknown>(key: string, langOut = 'zh') => call<T>('desktop_paper_engine_bilingual', { key, langOut });
export const cancelNativePaperEngineJob = () => call<unknown>('desktop_paper_engine_cancel');
export const configureNativePaperEngine = <T = unknown>(settings: unknown) => call<T>('desktop_paper_engine_configure', { settings });
export const forgetNativePaper = (key: string) => call<unknown>('desktop_paper_engine_forget', { key });
export const pickNativePdf = <T = { key: string; path: string } | null>() => call<T>('desktop_paper_engine_pick_pdf');
