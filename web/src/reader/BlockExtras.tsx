// What the text view shows under a block: its notes (paid ones locked until unlocked), the
// buttons that open the composer on it, its search hits, and the inline interaction rail.
import { useState } from 'react';
import type { PaperBlock } from './paperJobs';
import type { ReaderNote } from './payload';
import { markColor } from './colors';

export const PAID_TEASER = '这里是创作者的深度批注解析，包含独到的工程洞见与实战经验分享…';
export type NoteDisplay =
  | { kind: 'locked'; price: number; author: string }
  | { kind: 'unlocked'; note: string }
  | { kind: 'note'; note: string; color: string | null }
  | { kind: 'chip'; label: '观点' | '划线' };
/** The chip of a note on a quote block: its kind, with the price of a paid note. */
export function quoteChip(n: ReaderNote): string {
  const label = n.type === 'viewpoint' ? '存为观点' : '批注';
  return n.isPaid ? `${label} · ¥${n.price}` : label;
}
/** How one note of a block is shown in the text view. */
export function noteDisplay(n: ReaderNote): NoteDisplay {
  if (n.isPaid && !n.isUnlocked) return { kind: 'locked', price: n.price, author: n.author || '创作者' };
  if (n.isPaid && n.note) return { kind: 'unlocked', note: n.note };
  if (!n.isPaid && n.note) return { kind: 'note', note: n.note, color: n.color };
  return { kind: 'chip', label: n.type === 'viewpoint' ? '观点' : '划线' };
}

const btn = 'rounded border px-2 text-xs';
const noteStyle = (color: string | null) => {
  const c = markColor(color);
  return c ? { background: c.bg, borderLeft: `2px solid ${c.line}` } : undefined;
};
export function BlockExtras({ block, notes, showNotes, inline, counts, onCompose, onFocus, onHighlight, onViewpoint, onNote }: {
  block: PaperBlock;
  notes: ReaderNote[];
  showNotes: boolean;
  inline: boolean;
  counts: { ann: number; vp: number; rag: { count: number; query: string } | null };
  onCompose: (viewpoint: boolean) => void;
  onFocus: () => void;
  onHighlight: () => void;
  onViewpoint: () => void;
  /** Opens a note's detail dialog. */
  onNote?: (n: ReaderNote) => void;
}) {
  const [open, setOpen] = useState(true);
  const quote = block.type === 'quote';
  const paragraph = block.type === 'p' || block.type === 'paragraph';
  if (!quote && !paragraph) return null;
  return (
    <div className="flex flex-col gap-1 text-xs" data-block-extras={block.id}>
      {showNotes && quote && notes.length > 0 && (
        <div className="flex flex-wrap gap-1">
          {notes.map((n) => (
            <button key={n.id} className="rounded-full border px-2" onClick={() => onNote?.(n)} data-block-note="quote-chip">{quoteChip(n)}</button>
          ))}
        </div>
      )}
      {showNotes && !quote &&
        notes.map((n) => {
          const d = noteDisplay(n);
          if (d.kind === 'locked')
            return (
              <div key={n.id} className="rounded border border-dashed p-2" data-block-note="locked">
                <p className="opacity-70">{PAID_TEASER}</p>
                <div className="flex items-center gap-2">
                  <span>{`付费批注 · ¥${d.price}`}</span>
                  <span className="opacity-70">{`${d.author} 的深度解析`}</span>
                  <button className="ml-auto rounded border px-2" onClick={() => onNote?.(n)} data-testid="block-note-unlock">解锁</button>
                </div>
              </div>
            );
          if (d.kind === 'unlocked')
            return (
              <div key={n.id} className="cursor-pointer rounded border p-2" onClick={() => onNote?.(n)} data-block-note="unlocked">
                <div className="opacity-60">已解锁批注</div>
                <p>{d.note}</p>
              </div>
            );
          if (d.kind === 'note')
            return (
              <div key={n.id} className="cursor-pointer rounded p-2" style={noteStyle(d.color)} onClick={() => onNote?.(n)} data-block-note="note">
                <div className="opacity-60">批注</div>
                <p>{d.note}</p>
              </div>
            );
          return <button key={n.id} className="self-start rounded-full border px-2" onClick={() => onNote?.(n)} data-block-note="chip">{d.label}</button>;
        })}
      <div className="flex flex-wrap items-center gap-1">
        {paragraph && <button className={btn} onClick={() => onCompose(false)} data-testid="block-compose">写批注</button>}
        {quote && <button className={btn} onClick={() => onCompose(true)} data-testid="block-compose-viewpoint">存为观点</button>}
        {counts.rag && <span className="rounded border px-1" data-block-rag={block.id}>{`${counts.rag.count} RAG · ${[...counts.rag.query].slice(0, 24).join('')}`}</span>}
      </div>
      {inline && (
        <div className="flex flex-wrap items-center gap-1 rounded border p-1" data-inline-rail={block.id}>
          <span className="font-medium">Desktop Inline</span>
          <button className={btn} title={open ? '折叠正文块内联交互条' : '展开正文块内联交互条'} onClick={() => setOpen((o) => !o)}>{open ? '−' : '+'}</button>
          {open && (
            <>
              <span>{`${counts.ann} ann`}</span>
              <span>{`${counts.vp} vp`}</span>
              {counts.rag && <span>{`${counts.rag.count} rag`}</span>}
              <button className={btn} onClick={onFocus} data-testid="inline-focus">正文内聚焦</button>
              <button className={btn} onClick={onHighlight} data-testid="inline-highlight">正文内高亮</button>
              <button className={btn} onClick={onViewpoint} data-testid="inline-viewpoint">正文内观点</button>
            </>
          )}
        </div>
      )}
    </div>
  );
}
