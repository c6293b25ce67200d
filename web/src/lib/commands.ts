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

// ---- local models and model assets
export const probeNativeLocalModels = <T = unknown>() => call<T>('desktop_probe_local_models');
export const inspectNativeOrtAssets = <T = unknown>() => call<T>('desktop_inspect_ort_assets');
export const scanNativeOrtRepository = <T = unknown>(rootPath: string) => call<T>('desktop_scan_ort_repository', { rootPath });
export const downloadNativeOrtRepository = <T = unknown>(repoId: string) => call<T>('desktop_download_ort_repository', { repoId });

// ---- note export, restore and posters
export const exportNativeMarkdown = <T = unknown>(exportPath?: string, target = 'markdown-files') => call<T>('desktop_export_markdown', { exportPath, target });
export const restoreNativeMarkdown = <T = unknown>(importPath: string) => call<T>('desktop_restore_markdown', { importPath });
export const checkNativeNoteTargetHealth = <T = unknown>(target: string) => call<T>('desktop_check_note_target_health', { target });
export const sendNativeNoteTargetTest = <T = unknown>(target: string) => call<T>('desktop_send_note_target_test', { target });
export const listNativeJoplinNotebooks = <T = unknown>() => call<T>('desktop_list_joplin_notebooks');
export const listNativeNotionPages = <T = unknown>() => call<T>('desktop_list_notion_pages');
export interface PosterPacket {
  exportPath?: string;
  title: string;
  quote: string;
  sourceLine: string;
  curatorLabel: string;
  themeId: string;
  shareUrl?: string;
  desktopUrl?: string;
  cloudShareUrl?: string;
  qrSvg?: string;
}
export const exportNativePosterPacket = <T = unknown>(p: PosterPacket) => call<T>('desktop_export_poster_packet', { ...p });
export const listNativePosterExports = <T = unknown>(exportPath?: string, limit = 8) => call<T>('desktop_list_poster_exports', { exportPath, limit });
export const cacheNativeAudioAsset = <T = unknown>(cachePath: string | undefined, trackId: string, audioBase64: string, mimeType: string) =>
  call<T>('desktop_cache_audio_asset', { cachePath, trackId, audioBase64, mimeType });
export const wipeNativeCloudData = <T = unknown>() => call<T>('desktop_wipe_cloud_data');

// ---- workspaces
type Db = string | undefined;
export const listNativeWorkspaces = <T = unknown>(dbPath?: Db) => call<T>('desktop_list_workspaces', { dbPath });
export const createNativeWorkspace = <T = unknown>(input: unknown, dbPath?: Db) => call<T>('desktop_create_workspace', { dbPath, input });
export const activateNativeWorkspace = <T = unknown>(id: string, dbPath?: Db) => call<T>('desktop_activate_workspace', { dbPath, id });
export const deleteNativeWorkspace = <T = unknown>(id: string, dbPath?: Db) => call<T>('desktop_delete_workspace', { dbPath, id });
export const scanNativeWorkspace = <T = unknown>(id: string, dbPath?: Db) => call<T>('desktop_scan_workspace', { dbPath, id });
export const pickNativeWorkspaceDirectory = <T = unknown>() => call<T>('desktop_pick_workspace_directory');
export const loadNativeWorkspaceWatcherStatus = <T = unknown>(dbPath?: Db) => call<T>('desktop_workspace_watcher_status', { dbPath });
export const listNativeWorkspaceFiles = <T = unknown>(workspaceId: string, fileKind?: string, limit = 500, dbPath?: Db) =>
  call<T>('desktop_list_workspace_files', { dbPath, workspaceId, fileKind, limit });
export const listNativeWorkspaceConflicts = <T = unknown>(workspaceId: string, limit = 500, dbPath?: Db) =>
  call<T>('desktop_list_workspace_conflicts', { dbPath, workspaceId, limit });
export const readNativeWorkspaceReaderDocument = <T = unknown>(workspaceId: string, fileId: string, dbPath?: Db) =>
  call<T>('desktop_read_workspace_reader_document', { dbPath, workspaceId, fileId });
export const createNativeWorkspaceAnnotation = <T = unknown>(
  a: { workspaceId: string; fileId: string; blockId: string; selectedText: string; note: string },
  dbPath?: Db,
) => call<T>('desktop_create_workspace_annotation', { dbPath, ...a });
export const createNativeWorkspaceViewpoint = <T = unknown>(v: { workspaceId: string; fileId: string; blockId: string; content: string }, dbPath?: Db) =>
  call<T>('desktop_create_workspace_viewpoint', { dbPath, ...v });
export const createNativeWorkspaceFlashcard = <T = unknown>(
  f: { workspaceId: string; fileId: string; blockId: string; front: string; back: string },
  dbPath?: Db,
) => call<T>('desktop_create_workspace_flashcard', { dbPath, ...f });
export const listNativeWorkspaceInbox = <T = unknown>(workspaceId: string, status?: string, limit = 200, dbPath?: Db) =>
  call<T>('desktop_list_workspace_inbox', { dbPath, workspaceId, status, limit });
export const updateNativeWorkspaceInboxItem = <T = unknown>(itemId: string, status: string, dbPath?: Db) =>
  call<T>('desktop_update_workspace_inbox_item', { dbPath, itemId, status });
export const runNativeWorkspaceQa = <T = unknown>(workspaceId: string, dbPath?: Db) => call<T>('desktop_run_workspace_qa', { dbPath, workspaceId });
export const listNativeWorkspaceQaIssues = <T = unknown>(workspaceId: string, status?: string, limit = 500, dbPath?: Db) =>
  call<T>('desktop_list_workspace_qa_issues', { dbPath, workspaceId, status, limit });
export const applyNativeWorkspaceQaFix = <T = unknown>(issueId: string, dbPath?: Db) => call<T>('desktop_apply_workspace_qa_fix', { dbPath, issueId });
export const listNativeWorkspaceReviewItems = <T = unknown>(workspaceId: string, limit = 300, dbPath?: Db) =>
  call<T>('desktop_list_workspace_review_items', { dbPath, workspaceId, limit });
export const listNativeWorkspaceOrganizationSuggestions = <T = unknown>(workspaceId: string, status?: string, limit = 200, dbPath?: Db) =>
  call<T>('desktop_list_workspace_organization_suggestions', { dbPath, workspaceId, status, limit });
export const applyNativeWorkspaceOrganizationSuggestion = <T = unknown>(suggestionId: string, dbPath?: Db) =>
  call<T>('desktop_apply_workspace_organization_suggestion', { dbPath, suggestionId });
export const generateNativeResearchDossier = <T = unknown>(
  input: { workspaceId: string; title: string; query: string; fileIds?: string[] },
  dbPath?: Db,
) => call<T>('desktop_generate_research_dossier', { dbPath, input: { ...input, fileIds: input.fileIds ?? [] } });
export const listNativeResearchDossiers = <T = unknown>(workspaceId: string, limit = 100, dbPath?: Db) =>
  call<T>('desktop_list_research_dossiers', { dbPath, workspaceId, limit });
export const readNativeResearchDossier = <T = unknown>(dossierId: string, dbPath?: Db) => call<T>('desktop_read_research_dossier', { dbPath, dossierId });
export const rebuildNativeWorkspaceGraph = <T = unknown>(workspaceId: string, dbPath?: Db) => call<T>('desktop_rebuild_workspace_graph', { dbPath, workspaceId });
export const listNativeWorkspaceGraphNodes = <T = unknown>(workspaceId: string, nodeKind?: string, limit = 300, dbPath?: Db) =>
  call<T>('desktop_list_workspace_graph_nodes', { dbPath, workspaceId, nodeKind, limit });
export const listNativeWorkspaceGraphEdges = <T = unknown>(workspaceId: string, limit = 500, dbPath?: Db) =>
  call<T>('desktop_list_workspace_graph_edges', { dbPath, workspaceId, limit });
export const confirmNativeWorkspaceGraphEdge = <T = unknown>(edgeId: string, status = 'confirmed', dbPath?: Db) =>
  call<T>('desktop_confirm_workspace_graph_edge', { dbPath, edgeId, status });
export const enqueueNativeWorkspaceAudio = <T = unknown>(input: unknown, dbPath?: Db) => call<T>('desktop_enqueue_workspace_audio', { dbPath, input });
export const listNativeWorkspaceAudioTracks = <T = unknown>(workspaceId: string, status?: string, limit = 200, dbPath?: Db) =>
  call<T>('desktop_list_workspace_audio_tracks', { dbPath, workspaceId, status, limit });
export const openNativeWorkspaceAudioSource = <T = unknown>(trackId: string, dbPath?: Db) => call<T>('desktop_open_workspace_audio_source', { dbPath, trackId });
export const listNativeWorkspaceResearchTasks = <T = unknown>(workspaceId: string, status?: string, limit = 300, dbPath?: Db) =>
  call<T>('desktop_list_workspace_research_tasks', { dbPath, workspaceId, status, limit });
export const createNativeWorkspaceResearchTask = <T = unknown>(input: unknown, dbPath?: Db) => call<T>('desktop_create_workspace_research_task', { dbPath, input });
export const updateNativeWorkspaceResearchTask = <T = unknown>(taskId: string, input: unknown, dbPath?: Db) =>
  call<T>('desktop_update_workspace_research_task', { dbPath, taskId, input });
export const archiveNativeWorkspaceResearchTask = <T = unknown>(taskId: string, dbPath?: Db) =>
  call<T>('desktop_archive_workspace_research_task', { dbPath, taskId });
export const listNativeWorkspaceMergeConflicts = <T = unknown>(workspaceId: string, status?: string, limit = 200, dbPath?: Db) =>
  call<T>('desktop_list_workspace_merge_conflicts', { dbPath, workspaceId, status, limit });
export interface MergeResolution {
  action: string;
  note?: string | null;
  dryRun?: boolean;
}
export const resolveNativeWorkspaceMergeConflict = <T = unknown>(conflictId: string, resolution: MergeResolution, dbPath?: Db) =>
  call<T>('desktop_resolve_workspace_merge_conflict', { dbPath, conflictId, resolution });
export const listNativeWorkspaceAutomationRules = <T = unknown>(workspaceId: string, dbPath?: Db) =>
  call<T>('desktop_list_workspace_automation_rules', { dbPath, workspaceId });
export const updateNativeWorkspaceAutomationRule = <T = unknown>(ruleId: string, input: unknown, dbPath?: Db) =>
  call<T>('desktop_update_workspace_automation_rule', { dbPath, ruleId, input });
export const runNativeWorkspaceAutomationRule = <T = unknown>(ruleId: string, dryRun = true, dbPath?: Db) =>
  call<T>('desktop_run_workspace_automation_rule', { dbPath, ruleId, dryRun });
export const listNativeWorkspaceActivityLog = <T = unknown>(workspaceId: string, limit = 200, dbPath?: Db) =>
  call<T>('desktop_list_workspace_activity_log', { dbPath, workspaceId, limit });
