import { beforeEach, describe, expect, it } from 'vitest';
import { libraryKey } from '../data/library';
import { engineLine } from '../graph/GraphSection';
import { indexStatusKey, loadIndexStatus, normalizeIndexStatus, rebuildIndex } from './indexStatus';

const ok = { engine: 'native-table', sourceCount: 3.6, vectorCount: -2, embeddingDim: 384, sourceBreakdown: { viewpoints: 2 }, rebuildDurationMs: Infinity, indexedAt: null };

describe('index status', () => {
  beforeEach(() => localStorage.clear());
  it('reads a status with its counts rounded and floored, and refuses an unknown engine', () => {
    expect(normalizeIndexStatus(ok)).toEqual({
      engine: 'native-table', sourceCount: 4, vectorCount: 0, embeddingDim: 384,
      sourceBreakdown: { viewpoints: 2, annotations: 0, clips: 0, papers: 0, books: 0 }, rebuildDurationMs: null, indexedAt: null,
    });
    expect(normalizeIndexStatus({ ...ok, engine: 'unknown' })).toBeNull();
    expect(normalizeIndexStatus({ ...ok, vectorCount: '3' })).toBeNull();
  });
  it('counts the browser library, keeps it per database, and stamps a rebuild', async () => {
    const s = { dbPath: '/tmp/x.sqlite' };
    localStorage.setItem(libraryKey('viewpoints', s), JSON.stringify([{ id: 'v', content: 'c', createdAt: '2026-01-01T00:00:00Z' }]));
    const loaded = await loadIndexStatus(s);
    expect(loaded).toMatchObject({ engine: 'browser-fallback', sourceCount: 1, vectorCount: 1, embeddingDim: 384, indexedAt: null });
    expect(JSON.parse(localStorage.getItem(indexStatusKey(s.dbPath))!).sourceCount).toBe(1);
    const rebuilt = await rebuildIndex(s);
    expect(rebuilt.indexedAt).not.toBeNull();
    expect(typeof rebuilt.rebuildDurationMs).toBe('number');
    expect((await loadIndexStatus(s)).indexedAt).toBe(rebuilt.indexedAt); // the stamp stays
    expect(indexStatusKey()).toBe('kv48-desktop-rag-index-status');
  });
  it('names the engine and the re-ranking model on the workbench', () => {
    const vec = { ...normalizeIndexStatus(ok)!, engine: 'sqlite-vec' as const, vectorCount: 7, sourceCount: 9 };
    expect(engineLine(vec, {})).toBe('当前索引引擎：sqlite-vec · 7/9，语义检索优先走 vec 通道。');
    expect(engineLine(normalizeIndexStatus(ok), { supportsEmbeddings: true, embeddingProviderLabel: 'Ollama Embeddings', embeddingModel: '' }))
      .toBe('当前索引引擎：native-table · Ollama Embeddings · 未配置 embedding model 做语义重排。');
    expect(engineLine(null, {})).toBe('当前索引引擎：browser-fallback，本地检索会回退到内置 FTS + 本地向量索引。');
  });
});
