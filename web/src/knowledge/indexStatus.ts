// The search index status: the core's in the desktop program, else counted from the library in
// the page; the last one is kept in browser storage per database.
import * as lib from '../data/library';
import { hasNativeDesktopBridge, loadNativeRagIndexStatus, rebuildNativeRagIndex } from '../lib/commands';

export type IndexEngine = 'browser-fallback' | 'native-table' | 'sqlite-vec';
const ENGINES: IndexEngine[] = ['browser-fallback', 'native-table', 'sqlite-vec'];
export interface IndexStatus {
  engine: IndexEngine;
  sourceCount: number;
  vectorCount: number;
  embeddingDim: number;
  sourceBreakdown: { viewpoints: number; annotations: number; clips: number; papers: number; books: number };
  rebuildDurationMs: number | null;
  indexedAt: string | null;
}

export const indexStatusKey = (dbPath?: string) => (dbPath ? `kv48-desktop-rag-index-status:${dbPath}` : 'kv48-desktop-rag-index-status');
const count = (v: unknown) => Math.max(0, Math.round(v as number));

/** A stored or answered status, or null when its engine or counts are not readable. */
export function normalizeIndexStatus(v: unknown): IndexStatus | null {
  if (!v || typeof v !== 'object') return null;
  const r = v as Record<string, unknown>;
  if (!ENGINES.includes(r.engine as IndexEngine)) return null;
  if (![r.sourceCount, r.vectorCount, r.embeddingDim].every((n) => typeof n === 'number' && Number.isFinite(n))) return null;
  const b = (r.sourceBreakdown && typeof r.sourceBreakdown === 'object' ? r.sourceBreakdown : {}) as Record<string, unknown>;
  const part = (k: string) => (typeof b[k] === 'number' && Number.isFinite(b[k]) ? count(b[k]) : 0);
  const d = r.rebuildDurationMs;
  return {
    engine: r.engine as IndexEngine,
    sourceCount: count(r.sourceCount),
    vectorCount: count(r.vectorCount),
    embeddingDim: count(r.embeddingDim),
    sourceBreakdown: { viewpoints: part('viewpoints'), annotations: part('annotations'), clips: part('clips'), papers: part('papers'), books: part('books') },
    rebuildDurationMs: typeof d === 'number' && Number.isFinite(d) ? d : null,
    indexedAt: typeof r.indexedAt === 'string' ? r.indexedAt : null,
  };
}

function stored(dbPath?: string): IndexStatus | null {
  try {
    return normalizeIndexStatus(JSON.parse(window.localStorage.getItem(indexStatusKey(dbPath)) ?? 'null'));
  } catch {
    return null;
  }
}
function store(dbPath: string | undefined, s: IndexStatus) {
  try {
    window.localStorage.setItem(indexStatusKey(dbPath), JSON.stringify(s));
  } catch {
    // a storage error is ignored
  }
}

async function fallback(s: lib.StorageRef, rebuilt: boolean): Promise<IndexStatus> {
  const started = Date.now();
  const safe = <T>(p: Promise<T[]>) => p.catch(() => [] as T[]);
  const [viewpoints, annotations, clips, papers, books] = await Promise.all([
    safe(lib.listViewpoints(s)), safe(lib.listAnnotations(s)), safe(lib.listClips(s, 200)), safe(lib.listPapers(s, 200)), safe(lib.listBooks(s, 200)),
  ]);
  const breakdown = { viewpoints: viewpoints.length, annotations: annotations.length, clips: clips.length, papers: papers.length, books: books.length };
  const total = Object.values(breakdown).reduce((a, b) => a + b, 0);
  const before = stored(s.dbPath);
  const status: IndexStatus = {
    engine: 'browser-fallback',
    sourceCount: total,
    vectorCount: total,
    embeddingDim: 384,
    sourceBreakdown: breakdown,
    rebuildDurationMs: rebuilt ? Date.now() - started : (before?.rebuildDurationMs ?? null),
    indexedAt: rebuilt ? new Date().toISOString() : (before?.indexedAt ?? null),
  };
  store(s.dbPath, status);
  return status;
}

export async function loadIndexStatus(s: lib.StorageRef): Promise<IndexStatus> {
  if (hasNativeDesktopBridge()) {
    try {
      const v = normalizeIndexStatus(await loadNativeRagIndexStatus(s.dbPath));
      if (v) return v;
    } catch {
      // counted in the page instead
    }
  }
  return fallback(s, false);
}
export async function rebuildIndex(s: lib.StorageRef): Promise<IndexStatus> {
  if (hasNativeDesktopBridge()) {
    try {
      const v = normalizeIndexStatus(await rebuildNativeRagIndex(s.dbPath));
      if (v) return v;
    } catch {
      // counted in the page instead
    }
  }
  return fallback(s, true);
}
