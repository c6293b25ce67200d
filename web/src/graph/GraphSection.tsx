// The graph section: the local retrieval workbench. It runs the local knowledge query, filters
// and groups the hits, shows the context pack and the model-free draft, and keeps the draft as a
// private viewpoint.
import { useNavigate, useSearchParams } from 'react-router-dom';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { recordRoute } from '../frame/recordRoutes';
import type { Citation } from '../data/records';
import type { IndexStatus } from '../knowledge/indexStatus';
import { globalRouting } from '../models/routing';
import { KINDS, kindLabel, returnRoute, sourceContext, sourceGroups, type KindFilter } from './graph';
import type { GraphController } from './controller';

const btn = 'rounded border px-2 py-0.5 text-xs disabled:opacity-50';
const QUICK = ['本地优先', 'Transformer', '批注', '剪藏'];

export function engineLine(index: IndexStatus | null, local: Record<string, unknown>): string {
  const engine = index?.engine ?? 'browser-fallback';
  if (engine === 'sqlite-vec') return `当前索引引擎：sqlite-vec · ${index!.vectorCount}/${index!.sourceCount}，语义检索优先走 vec 通道。`;
  if (local.supportsEmbeddings === true)
    return `当前索引引擎：${engine} · ${String(local.embeddingProviderLabel ?? '')} · ${String(local.embeddingModel || '') || '未配置 embedding model'} 做语义重排。`;
  return `当前索引引擎：${engine}，本地检索会回退到内置 FTS + 本地向量索引。`;
}

export function GraphSection({ ctl }: { ctl: GraphController }) {
  const shell = useDesktopShell();
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const { typed, setTyped, history, kind, setKind, result, loading, saving, index, ask, keep, queueDraft } = ctl;
  const hits = result.hits;
  const shown = kind === 'ALL' ? hits : hits.filter((h) => h.kind === kind);
  const cited = hits.filter((h) => result.answerCitations.includes(h.citation));
  const context = sourceContext(params);
  const back = returnRoute(context);
  const routing = globalRouting(shell);
  const local = shell.aiProviders.local as Record<string, unknown>;
  const on = (p: unknown) => ((p as { enabled?: boolean })?.enabled ? 'ON' : 'OFF');
  const open = (h: Citation) => {
    const to = recordRoute(h, shell.localAnnotations);
    if (to) navigate(to);
  };
  const draftBlank = !result.answerDraft.trim();

  return (
    <div className="grid grid-cols-[minmax(0,1fr)_minmax(0,24rem)] gap-4" data-testid="section-graph">
      <div className="flex min-w-0 flex-col gap-3">
        <section className="rounded-xl border p-4 text-sm">
          <div className="text-xs opacity-60">知识图谱</div>
          <div className="mt-1 flex gap-1 text-xs">{['论文', '标签', '观点'].map((c) => <span key={c} className="rounded border px-2">{c}</span>)}</div>
          <p className="mt-1 opacity-70">按标签、引用和来源查看本地知识关系。</p>
        </section>
        <section className="flex flex-col gap-2 rounded-xl border p-4 text-sm" data-testid="graph-search">
          <div className="flex items-center gap-2">
            <div>
              <div className="text-xs opacity-60">混合检索</div>
              <h2 className="font-semibold">本地 RAG 检索</h2>
            </div>
            <span className="ml-auto rounded bg-[hsl(var(--muted))] px-2 text-xs" data-testid="graph-total">{`${result.totalCandidates} hits`}</span>
          </div>
          <div className="text-xs opacity-70" data-testid="graph-engine">
            {engineLine(index, local)}
          </div>
          <input value={typed} onChange={(e) => setTyped(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && ask()}
            placeholder="问一个只查本地数据的问题，例如：本地优先、Transformer、批注" className="rounded border bg-transparent px-2 py-1" data-testid="graph-question" />
          <div className="flex flex-wrap gap-2">
            <button className={btn} onClick={() => ask()} data-testid="graph-ask">{loading ? '检索中...' : '开始检索'}</button>
            <button className={btn} disabled={saving || draftBlank} onClick={() => void keep()} data-testid="graph-keep">{saving ? '沉淀中...' : '沉淀为本地观点'}</button>
            <button className={btn} disabled={draftBlank} onClick={queueDraft} data-testid="graph-audio">加入Echovale队列</button>
          </div>
          <div className="flex flex-wrap gap-1">
            {QUICK.map((q) => <button key={q} className={btn} onClick={() => ask(q)}>{q}</button>)}
            {history.map((q) => <button key={q} className={btn} onClick={() => ask(q)} data-testid="graph-history">{`最近检索 · ${q}`}</button>)}
          </div>
        </section>
        {context && (
          <section className="rounded-xl border p-3 text-sm" data-testid="graph-context">
            <div className="font-medium">检索来源</div>
            <div>{context.from === 'reader' ? `来自深度阅读` + (context.resource ? ` · ${context.resource}` : '') + (context.block ? ` / ${context.block}` : '') : '来自图谱工作台'}</div>
            {back && <button className={btn} onClick={() => navigate(back)} data-testid="graph-back">返回深度阅读</button>}
          </section>
        )}
        <div className="flex flex-wrap gap-1" data-testid="graph-kinds">
          {(['ALL', ...KINDS] as KindFilter[]).map((k) => (
            <button key={k} aria-pressed={kind === k} className={`${btn} ${kind === k ? 'bg-[hsl(var(--muted))]' : ''}`} onClick={() => setKind(k)} data-kind={k}>
              {`${k === 'ALL' ? '全部' : kindLabel(k)} · ${k === 'ALL' ? hits.length : hits.filter((h) => h.kind === k).length}`}
            </button>
          ))}
        </div>
        <div className="grid grid-cols-3 gap-2">
          {sourceGroups(hits).slice(0, 6).map((g) => (
            <div key={g.key} className="rounded-xl border p-3 text-xs" data-testid="graph-group">
              <div className="opacity-60">命中分组</div>
              <div className="font-medium">{g.label}</div>
              <div>{`${g.count} 条命中`}</div>
              <div className="mt-1 font-medium">{g.lead.title}</div>
              <p className="line-clamp-3">{g.lead.snippet}</p>
              <button className={btn} disabled={!recordRoute(g.lead, shell.localAnnotations)} onClick={() => open(g.lead)}>打开代表命中</button>
            </div>
          ))}
        </div>
        {shown.length === 0 ? (
          <p className="rounded-xl border p-4 text-sm opacity-70" data-testid="graph-empty">
            {result.query.trim() ? '当前查询还没有命中本地观点、批注或剪藏片段。先沉淀一些内容再来检索。' : '输入一个问题，桌面端会先从本地观点、批注和剪藏片段里生成上下文包。'}
          </p>
        ) : (
          <ul className="flex flex-col gap-2" data-testid="graph-hits">
            {shown.map((h) => (
              <li key={h.id + h.citation} className="rounded-xl border p-3 text-sm" data-hit-id={h.id}>
                <div className="flex items-center gap-2">
                  <span className="font-medium">{h.title}</span>
                  <span className="rounded border px-1 text-xs">{kindLabel(h.kind)}</span>
                  <button className={`${btn} ml-auto`} disabled={!recordRoute(h, shell.localAnnotations)} onClick={() => open(h)}>打开来源</button>
                </div>
                <div className="text-xs opacity-60">{h.citation}</div>
                <p className="mt-1">{h.snippet}</p>
              </li>
            ))}
          </ul>
        )}
      </div>
      <aside className="flex flex-col gap-3 rounded-xl border p-4 text-sm" data-testid="graph-answer">
        <h3 className="font-semibold">回答预览</h3>
        <div>
          <div className="font-medium">本地 RAG 检索</div>
          <p className="text-xs opacity-70">优先从本地观点、批注和剪藏片段生成上下文包。</p>
        </div>
        <div>
          <div className="font-medium">模型路由</div>
          <p className="text-xs" data-testid="graph-routing">{`OpenAI ${on(shell.aiProviders.openai)} / Anthropic ${on(shell.aiProviders.anthropic)} / Local ${local.detected === true ? 'READY' : 'OFFLINE'}`}</p>
          <p className="text-xs opacity-70">{routing.label}</p>
        </div>
        <div>
          <div className="font-medium">上下文包</div>
          <pre className="whitespace-pre-wrap text-xs" data-testid="graph-pack">{result.contextPack || '尚未生成本地上下文包。'}</pre>
        </div>
        <div>
          <div className="font-medium">本地回答草稿</div>
          <pre className="whitespace-pre-wrap text-xs" data-testid="graph-draft">{result.answerDraft || '当前还没有回答草稿。先让本地检索命中一些观点、批注或剪藏片段。'}</pre>
          <div className="mt-1 flex flex-wrap gap-1">
            {result.answerCitations.map((c) => {
              const h = hits.find((x) => x.citation === c);
              return <button key={c} className={btn} disabled={!h || !recordRoute(h, shell.localAnnotations)} onClick={() => h && open(h)}>{c}</button>;
            })}
          </div>
        </div>
        <div>
          <div className="font-medium">引用分组</div>
          {cited.length === 0 ? <p className="text-xs opacity-70">当前回答草稿还没有形成分组后的引用摘要。</p> : sourceGroups(cited).map((g) => (
            <div key={g.key} className="mt-1 rounded border p-2 text-xs">
              <div>{g.label} <span className="opacity-60">{`${g.count} 条引用`}</span></div>
              <button className={btn} disabled={!recordRoute(g.lead, shell.localAnnotations)} onClick={() => open(g.lead)}>打开代表来源</button>
              <div className="font-medium">{g.lead.title}</div>
              <p>{g.lead.snippet}</p>
            </div>
          ))}
        </div>
        <div>
          <div className="font-medium">引用结构</div>
          {cited.length === 0 ? <p className="text-xs opacity-70">当前回答草稿还没有形成可回跳的引用结构。</p> : cited.map((h) => (
            <div key={h.id + h.citation} className="mt-1 rounded border p-2 text-xs">
              <div className="font-medium">{h.title}</div>
              <div className="opacity-60">{h.citation}</div>
              <button className={btn} disabled={!recordRoute(h, shell.localAnnotations)} onClick={() => open(h)}>打开来源</button>
              <p>{h.snippet}</p>
            </div>
          ))}
        </div>
      </aside>
    </div>
  );
}
