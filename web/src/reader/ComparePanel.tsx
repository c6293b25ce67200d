// Comparing the open paper with other papers of the library through the local model: the user
// picks the papers and the aspects; the answer is a table of one-sentence findings per aspect and
// paper, whose citations of the open paper jump back into it.
import { useRef, useState } from 'react';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { getNativePaper, hasNativeDesktopBridge } from '../lib/commands';
import { chunksFromBlocks, companionError, type Chunk } from './companion';
import { comparePapers, paperKeys, type CompareExcerpt, type ComparePaper, type CompareTable } from './compare';
import type { PaperBlock } from './paperJobs';

export const DEFAULT_ASPECTS = '研究问题、方法、数据、结论';
export const splitAspects = (text: string) => text.split(/[、,，;；\n]/).map((a) => a.trim()).filter(Boolean);

/** Another paper's chunks: its local parse when there is one, else its title and abstract. */
async function paperChunks(p: { id: string; title: string; abstractText: string }): Promise<Chunk[]> {
  if (hasNativeDesktopBridge()) {
    try {
      const parsed = await getNativePaper<{ blocks?: PaperBlock[] }>(p.id);
      const chunks = parsed?.blocks?.length ? chunksFromBlocks(parsed.blocks) : [];
      if (chunks.length) return chunks;
    } catch {
      // the abstract follows
    }
  }
  return chunksFromBlocks([{ id: 'abstract', type: 'p', text: [p.title, p.abstractText].filter(Boolean).join('\n') }]);
}

export function ComparePanel({ R, title, loadOwn, onReveal }: { R: string; title: string; loadOwn: () => Promise<Chunk[]>; onReveal: (c: Chunk) => void }) {
  const shell = useDesktopShell();
  const local = shell.aiProviders.local as Record<string, unknown>;
  const others = shell.localPapers.filter((p) => p.id !== R);
  const [picked, setPicked] = useState<string[]>([]);
  const [aspects, setAspects] = useState(DEFAULT_ASPECTS);
  const [result, setResult] = useState<{ papers: ComparePaper[]; table: CompareTable; excerpts: CompareExcerpt[] } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const run = useRef<AbortController | null>(null);

  const compare = async () => {
    if (running) return;
    const ctl = new AbortController();
    run.current = ctl;
    setRunning(true);
    setError(null);
    try {
      const chosen = others.filter((p) => picked.includes(p.id));
      const lists = [await loadOwn(), ...(await Promise.all(chosen.map(paperChunks)))];
      const names = [title || R, ...chosen.map((p) => p.title || p.id)];
      const papers: ComparePaper[] = paperKeys(lists).map(({ key, paper }, i) => ({ key, name: names[i], chunks: paper }));
      const r = await comparePapers({ papers, aspects: splitAspects(aspects), local, signal: ctl.signal });
      if (!ctl.signal.aborted) setResult({ papers, ...r });
    } catch (e) {
      if (!ctl.signal.aborted) setError(companionError(e));
    } finally {
      if (run.current === ctl) run.current = null;
      setRunning(false);
    }
  };
  const byKey = new Map(result?.excerpts.map((e) => [e.key, e]) ?? []);

  return (
    <details className="rounded border p-2 text-xs" data-testid="compare-panel">
      <summary className="cursor-pointer font-medium">多篇对比</summary>
      <div className="mt-2 flex flex-col gap-2">
        {others.length === 0 ? (
          <p className="opacity-70">本地文库里还没有别的论文可以对比。</p>
        ) : (
          <div className="flex max-h-32 flex-col gap-1 overflow-y-auto">
            {others.map((p) => (
              <label key={p.id} className="flex items-center gap-1">
                <input type="checkbox" checked={picked.includes(p.id)} onChange={(e) => setPicked((cur) => (e.target.checked ? [...cur, p.id] : cur.filter((x) => x !== p.id)))} data-compare-paper={p.id} />
                <span className="truncate">{p.title || p.id}</span>
              </label>
            ))}
          </div>
        )}
        <input className="rounded border bg-transparent px-2 py-1" value={aspects} onChange={(e) => setAspects(e.target.value)} placeholder="对比维度，用顿号分隔" data-testid="compare-aspects" />
        <div className="flex gap-2">
          <button className="rounded border px-2 disabled:opacity-50" disabled={running || picked.length === 0} onClick={() => void compare()} data-testid="compare-run">{running ? '对比中…' : '开始对比'}</button>
          {running && <button className="rounded border px-2" onClick={() => { run.current?.abort(); run.current = null; setRunning(false); }}>停止</button>}
        </div>
        {error && <p className="text-[hsl(var(--destructive))]" data-testid="compare-error">{error}</p>}
        {result && (
          <table className="w-full border-collapse" data-testid="compare-table">
            <thead>
              <tr>
                <th className="border p-1 text-left">维度</th>
                {result.papers.map((p) => <th key={p.key} className="border p-1 text-left" title={p.name}>{`[${p.key}] ${p.name}`}</th>)}
              </tr>
            </thead>
            <tbody>
              {Object.entries(result.table).map(([aspect, row]) => (
                <tr key={aspect} data-compare-aspect={aspect}>
                  <td className="border p-1 font-medium">{aspect}</td>
                  {result.papers.map((p) => (
                    <td key={p.key} className="border p-1 align-top" data-compare-cell={`${aspect}:${p.key}`}>
                      <span>{row[p.key].text}</span>
                      {row[p.key].cites.map((c) => {
                        const ex = byKey.get(c);
                        const own = ex?.paper === 'P1';
                        return (
                          <button key={c} className="ml-1 rounded border px-1 disabled:opacity-60" disabled={!own} title={ex ? `${ex.chunk.label}：${[...ex.chunk.text].slice(0, 80).join('')}` : c}
                            onClick={() => ex && own && onReveal(ex.chunk)} data-compare-cite={c}>{ex?.chunk.label ?? c}</button>
                        );
                      })}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </details>
  );
}
