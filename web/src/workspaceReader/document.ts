import { type AudioTrack } from '../audio/queue';
import type { Annotation, Viewpoint } from '../data/records';
import type { ReaderNote } from '../reader/payload';

// A workspace file as the reader shows it: the core's reader document read into blocks, and the
// evidence basket's rules.
type Raw = Record<string, unknown>;
const isObj = (v: unknown): v is Raw => !!v && typeof v === 'object' && !Array.isArray(v);
const str = (v: unknown) => (typeof v === 'string' ? v : '');

export interface WorkspaceBlock {
  id: string;
  type: 'h2' | 'quote' | 'p';
  text: string;
}
export interface WorkspaceDocument {
  workspaceId: string;
  fileId: string;
  fileName: string;
  relativePath: string;
  absolutePath: string;
  fileKind: string;
  title: string;
  author: string;
  blocks: WorkspaceBlock[];
}

export function readWorkspaceDocument(raw: unknown, workspaceId: string, fileId: string): WorkspaceDocument {
  const r = isObj(raw) ? raw : {};
  const f = isObj(r.workspaceFile) ? r.workspaceFile : {};
  const blocks = (Array.isArray(r.blocks) ? r.blocks : []).filter(isObj).map((b) => {
    const t = str(b.blockType);
    return { id: str(b.blockId), type: (t === 'h2' || t === 'quote' ? t : 'p') as WorkspaceBlock['type'], text: str(b.text) };
  });
  return {
    workspaceId: str(f.workspaceId) || workspaceId,
    fileId,
    fileName: str(f.fileName),
    relativePath: str(f.relativePath),
    absolutePath: str(f.absolutePath),
    fileKind: str(f.fileKind),
    title: str(r.title),
    author: str(r.author),
    blocks: blocks.filter((b) => b.id !== ''),
  };
}

export const isPdfFile = (d: Pick<WorkspaceDocument, 'absolutePath' | 'fileKind' | 'fileName'>) =>
  d.absolutePath !== '' && (d.fileKind === 'pdf' || d.fileName.toLowerCase().endsWith('.pdf'));

export const addToBasket = (basket: WorkspaceBlock[], b: WorkspaceBlock) => (basket.some((x) => x.id === b.id) ? basket : [...basket, b]);
export const basketTaskDetail = (basket: WorkspaceBlock[]) => basket.map((b) => `- ${b.id}: ${b.text}`).join('\n');
export const docTitle = (d: Pick<WorkspaceDocument, 'title' | 'fileName'>) => d.title || d.fileName;

/** The player's track of a text the reader put into the workspace audio queue. */
export function workspaceReaderTrack(
  d: Pick<WorkspaceDocument, 'workspaceId' | 'fileId' | 'relativePath' | 'author'>,
  k: { title: string; sourceType: string; sourceId: string; text: string; blockId: string | null },
  ms: number,
): AudioTrack {
  const route = `/desktop/reader/${d.fileId}?workspaceId=${encodeURIComponent(d.workspaceId)}` + (k.blockId ? `&block=${encodeURIComponent(k.blockId)}` : '');
  return {
    id: `workspace-${k.sourceId}-${ms}`,
    title: k.title,
    author: d.author || 'Workspace',
    duration: Math.max(30, Math.ceil([...k.text].length / 6)),
    size: 'metadata',
    status: 'queued',
    progress: 0,
    failureReason: null,
    sourceType: k.sourceType,
    sourceId: `${d.fileId}:${k.blockId || 'document'}`,
    sourceLabel: d.relativePath,
    sourceRoute: route,
    transcript: k.text.trim(),
    generatedAt: null,
    generatedBy: 'workspace-audio',
    audioBytes: null,
    audioDataUrl: null,
    audioMimeType: null,
    audioFilePath: null,
  };
}

/** The file's local annotations as the reader shows them: numbered from 1, yellow highlights. */
export function workspaceNotes(annotations: Annotation[], fileId: string): ReaderNote[] {
  return annotations
    .filter((a) => a.targetId === fileId)
    .map((a, i) => ({
      id: String(i + 1), blockId: a.blockId, locator: null, text: a.selectedText, note: a.note, type: 'highlight', color: 'yellow',
      isPaid: false, price: 0, isUnlocked: false, author: a.author,
    }));
}

/** The viewpoints written from one block of the file. */
export const blockViewpointCount = (viewpoints: Viewpoint[], fileId: string, blockId: string) =>
  viewpoints.filter((v) => v.sourceType === 'WORKSPACE_FILE' && v.sourceId === `${fileId}:${blockId}`).length;
