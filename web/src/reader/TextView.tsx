// The plain text of the reader blocks, headings clamped to levels 2..4, with a table of
// contents beside it when the blocks hold at least two headings. Reference and appendix
// sections fold from their heading or from the table-of-contents overlay; footnotes, captions
// and reference entries show their parts.
import { useEffect, useRef, type ReactNode } from 'react';
import type { PaperBlock } from './paperJobs';
import { blockKinds, headingLevel } from './readerNav';
import { blockDisplay, isReferenceBlock } from './blockDisplay';
import { readSelection, TEXT_BLOCK, type HtmlTextSelection } from './htmlMarks';
import { linkPersons, type KnownPerson } from './deepLinks';

type OnPerson = (person: KnownPerson, at: DOMRect) => void;

/** A block's text with its known persons (only remote payloads name them) linked. */
function BlockText({ block, onPerson }: { block: PaperBlock; onPerson?: OnPerson }) {
  const persons = Array.isArray(block.persons) ? (block.persons as KnownPerson[]) : null;
  if (!persons) return <>{block.text}</>;
  return (
    <>
      {linkPersons(block.text, persons).map((piece, i) =>
        typeof piece === 'string' ? (
          piece
        ) : (
          <span
            key={i} role="link" tabIndex={0} className="paper-person cursor-pointer underline decoration-dotted" data-person-id={piece.person.id} title={`查看 ${piece.person.name} 的档案`}
            onClick={(e) => onPerson?.(piece.person, e.currentTarget.getBoundingClientRect())}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                onPerson?.(piece.person, e.currentTarget.getBoundingClientRect());
              }
            }}
          >
            {piece.text}
          </span>
        ),
      )}
    </>
  );
}

/** A text selection of the text view: the block covering most of it and the quote. */
export interface TextSelection extends HtmlTextSelection {
  blockId: string;
}

export const clampLevel = (level: number) => Math.min(4, Math.max(2, level));

/** Which blocks a folded section hides: everything after its heading up to the next level-2 heading. */
export function hiddenBlocks(blocks: PaperBlock[], folded: ReadonlySet<string>): Set<string> {
  const hidden = new Set<string>();
  let hiding = false;
  for (const b of blocks) {
    if (headingLevel(b) === 2) {
      hiding = folded.has(b.id);
      continue;
    }
    if (hiding) hidden.add(b.id);
  }
  return hidden;
}

/** How many blocks each section heading's fold hides (its blocks up to the next level-2 heading). */
export function sectionSizes(blocks: PaperBlock[]): Map<string, number> {
  const sizes = new Map<string, number>();
  let current: string | null = null;
  for (const b of blocks) {
    if (headingLevel(b) === 2) {
      current = b.id;
      sizes.set(b.id, 0);
    } else if (current) sizes.set(current, sizes.get(current)! + 1);
  }
  return sizes;
}

/** What starts folded: a paper's references and appendices; nothing of an article. */
export function initialFolds(blocks: PaperBlock[], isPaper: boolean): Set<string> {
  if (!isPaper) return new Set();
  const kinds = blockKinds(blocks);
  return new Set(blocks.flatMap((b, i) => (headingLevel(b) === 2 && kinds[i] !== 'body' ? [b.id] : [])));
}

/** A block's own content: footnotes with their label, captions with label and title, reference entries with details and links. */
function BlockBody({ block, inReferences, onPerson }: { block: PaperBlock; inReferences: boolean; onPerson?: OnPerson }) {
  const d = blockDisplay(block, inReferences);
  if (d.kind === 'footnote')
    return (
      <>
        <span className="mr-1 text-xs opacity-60" data-footnote-label="">{d.label ? `脚注 ${d.label}` : '脚注'}</span>
        {d.text}
      </>
    );
  if (d.kind === 'caption')
    return (
      <>
        {d.label && <span className="mr-1 font-semibold" data-caption-label="">{d.label}</span>}
        <span data-caption-title="">{d.title}</span>
      </>
    );
  if (d.kind === 'reference')
    return (
      <span className="flex flex-col" data-reference-entry="">
        <span>{d.title}</span>
        {d.details && <span className="text-xs opacity-70" data-reference-details="">{d.details}</span>}
        {d.links.length > 0 && (
          <span className="flex gap-2 text-xs">
            {d.links.map((l) => (
              <a key={l.label} className="underline" href={l.url} target="_blank" rel="noreferrer noopener" data-reference-link={l.label}>{l.label}</a>
            ))}
          </span>
        )}
      </span>
    );
  return <BlockText block={block} onPerson={onPerson} />;
}

export function focusBlock(id: string, flash = false): boolean {
  const el = document.getElementById(`reader-block-${id}`);
  if (!el) return false;
  el.scrollIntoView({ block: 'start' });
  el.focus({ preventScroll: true });
  if (flash) {
    el.classList.remove('paper-flash');
    void el.offsetWidth;
    el.classList.add('paper-flash');
    setTimeout(() => el.classList.remove('paper-flash'), 2600);
  }
  return true;
}

/** What a mouse-up with a modifier asks of a selection: Alt highlights, Ctrl or Cmd keeps a viewpoint. */
export function modifierAction(e: { altKey: boolean; ctrlKey: boolean; metaKey: boolean }): 'highlight' | 'viewpoint' | null {
  if (e.altKey) return 'highlight';
  if (e.ctrlKey || e.metaKey) return 'viewpoint';
  return null;
}
/** A double-click on a block: Ctrl or Cmd keeps it as a viewpoint, Alt or Shift highlights it, else it is focused. */
export function doubleClickAction(e: { altKey: boolean; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }): 'highlight' | 'viewpoint' | 'focus' {
  if (e.ctrlKey || e.metaKey) return 'viewpoint';
  if (e.altKey || e.shiftKey) return 'highlight';
  return 'focus';
}

export function TextView({ blocks, folded, onFold, onJump, onTextSelection, onPerson, onModifierSelection, onBlockDoubleClick, blockExtras }: {
  blocks: PaperBlock[];
  folded?: ReadonlySet<string>;
  /** Folds or unfolds a references or appendix section from its heading. */
  onFold?: (headingId: string) => void;
  onJump?: () => void;
  onTextSelection?: (sel: TextSelection) => void;
  onPerson?: OnPerson;
  /** A selection released with Alt or Ctrl/Cmd held: written at once, without the selection bar. */
  onModifierSelection?: (kind: 'highlight' | 'viewpoint', sel: TextSelection) => void;
  onBlockDoubleClick?: (kind: 'highlight' | 'viewpoint' | 'focus', block: PaperBlock) => void;
  /** Shown below a block: its notes, its buttons, the inline rail. */
  blockExtras?: (block: PaperBlock) => ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  const modified = useRef(false);
  const onMouseUp = (e: React.MouseEvent) => {
    const kind = modifierAction(e);
    if (!kind || !onModifierSelection || !box.current) return;
    const sel = document.getSelection();
    if (!sel || sel.isCollapsed || sel.rangeCount === 0) return;
    const read = readSelection(box.current, sel.getRangeAt(0), TEXT_BLOCK);
    const blockId = read && document.getElementById(read.nodeId)?.getAttribute('data-block-id');
    if (!read || !blockId || read.exact.trim().length < 2) return;
    // The settled selection that follows must not open the bar as well.
    modified.current = true;
    onModifierSelection(kind, { ...read, blockId });
  };
  // Like the other views, a selection settles 350 ms after its last change.
  useEffect(() => {
    if (!onTextSelection) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onChange = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        const sel = document.getSelection();
        if (modified.current) {
          modified.current = false;
          return;
        }
        if (!sel || sel.isCollapsed || sel.rangeCount === 0 || !box.current) return;
        const read = readSelection(box.current, sel.getRangeAt(0), TEXT_BLOCK);
        const blockId = read && document.getElementById(read.nodeId)?.getAttribute('data-block-id');
        if (read && blockId) onTextSelection({ ...read, blockId });
      }, 350);
    };
    document.addEventListener('selectionchange', onChange);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('selectionchange', onChange);
    };
  }, [onTextSelection]);
  const headings = blocks.filter((b) => headingLevel(b) !== null);
  const hidden = folded && folded.size > 0 ? hiddenBlocks(blocks, folded) : null;
  const kinds = blockKinds(blocks);
  const sizes = sectionSizes(blocks);
  return (
    <div className="flex gap-6">
      {headings.length >= 2 && (
        <nav className="sticky top-0 hidden w-56 shrink-0 self-start text-xs lg:block" data-testid="text-toc">
          {headings.map((h) => (
            <button
              key={h.id}
              className="block w-full truncate py-0.5 text-left opacity-80 hover:opacity-100"
              style={{ paddingLeft: Math.max(0, headingLevel(h)! - 1) * 12 }}
              onClick={() => {
                onJump?.();
                focusBlock(h.id);
              }}
            >
              {h.text}
            </button>
          ))}
        </nav>
      )}
      <div ref={box} data-paper-viewer="text" className="reader-text flex min-w-0 flex-1 flex-col gap-3" onMouseUp={onMouseUp}>
        {blocks.map((b, i) => {
          if (hidden?.has(b.id)) return null;
          const raw = headingLevel(b);
          if (raw) {
            const level = clampLevel(raw);
            const H = `h${level}` as 'h2' | 'h3' | 'h4';
            const heading = (
              <H key={b.id} id={`reader-block-${b.id}`} data-block-id={b.id} tabIndex={-1} style={{ marginLeft: (level - 2) * 12 }} className="font-semibold">
                {b.text}
              </H>
            );
            const kind = raw === 2 ? kinds[i] : 'body';
            if (kind === 'body' || !onFold) return heading;
            const isFolded = !!folded?.has(b.id);
            return (
              <div key={b.id} className="flex flex-col gap-1" data-section-fold={kind}>
                {heading}
                <div className="flex items-center gap-2 text-xs">
                  <button className="rounded border px-2" onClick={() => onFold(b.id)} aria-expanded={!isFolded} data-testid="section-fold-toggle">{isFolded ? '展开' : '折叠'}</button>
                  {isFolded && <span className="opacity-70" data-section-hidden="">{`${kind === 'references' ? '参考文献' : '附录'} · 隐藏 ${sizes.get(b.id) ?? 0} 段`}</span>}
                </div>
              </div>
            );
          }
          const extras = blockExtras?.(b);
          const dbl = onBlockDoubleClick && ((e: React.MouseEvent) => onBlockDoubleClick(doubleClickAction(e), b));
          const Tag = b.type === 'quote' ? 'blockquote' : isReferenceBlock(b, kinds[i] === 'references') ? 'div' : 'p';
          const body = (
            <Tag key={b.id} id={`reader-block-${b.id}`} data-block-id={b.id} tabIndex={-1} className={b.type === 'quote' ? 'border-l-2 pl-3 italic leading-7' : 'leading-7'} onDoubleClick={dbl}>
              <BlockBody block={b} inReferences={kinds[i] === 'references'} onPerson={onPerson} />
            </Tag>
          );
          if (!extras) return body;
          return (
            <div key={b.id} className="flex flex-col gap-1" data-block-wrap={b.id}>
              {body}
              {extras}
            </div>
          );
        })}
      </div>
    </div>
  );
}
