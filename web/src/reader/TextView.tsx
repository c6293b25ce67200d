// The plain text of the reader blocks, headings clamped to levels 2..4, with a table of
// contents beside it when the blocks hold at least two headings.
import type { PaperBlock } from './paperJobs';

const levelOf = (b: PaperBlock) => {
  const m = /^h([1-6])$/.exec(b.type);
  return m ? Number(m[1]) : null;
};
export const clampLevel = (level: number) => Math.min(4, Math.max(2, level));

export function TextView({ blocks }: { blocks: PaperBlock[] }) {
  const headings = blocks.filter((b) => levelOf(b) !== null);
  const focus = (id: string) => {
    const el = document.getElementById(`reader-block-${id}`);
    if (!el) return;
    el.scrollIntoView({ block: 'start' });
    el.focus({ preventScroll: true });
  };
  return (
    <div className="flex gap-6">
      {headings.length >= 2 && (
        <nav className="sticky top-0 hidden w-56 shrink-0 self-start text-xs lg:block" data-testid="text-toc">
          {headings.map((h) => (
            <button
              key={h.id}
              className="block w-full truncate py-0.5 text-left opacity-80 hover:opacity-100"
              style={{ paddingLeft: Math.max(0, levelOf(h)! - 1) * 12 }}
              onClick={() => focus(h.id)}
            >
              {h.text}
            </button>
          ))}
        </nav>
      )}
      <div data-paper-viewer="text" className="reader-text flex min-w-0 flex-1 flex-col gap-3">
        {blocks.map((b) => {
          const raw = levelOf(b);
          if (raw) {
            const level = clampLevel(raw);
            const H = `h${level}` as 'h2' | 'h3' | 'h4';
            return (
              <H key={b.id} id={`reader-block-${b.id}`} tabIndex={-1} style={{ marginLeft: (level - 2) * 12 }} className="font-semibold">
                {b.text}
              </H>
            );
          }
          return (
            <p key={b.id} id={`reader-block-${b.id}`} tabIndex={-1} className="leading-7">
              {b.text}
            </p>
          );
        })}
      </div>
    </div>
  );
}
