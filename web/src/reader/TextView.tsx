// The plain text of the reader blocks, headings clamped to levels 2..4.
import type { PaperBlock } from './paperJobs';

const levelOf = (b: PaperBlock) => {
  const m = /^h([1-6])$/.exec(b.type);
  return m ? Math.min(4, Math.max(2, Number(m[1]))) : null;
};

export function TextView({ blocks }: { blocks: PaperBlock[] }) {
  return (
    <div data-paper-viewer="text" className="reader-text flex flex-col gap-3">
      {blocks.map((b) => {
        const level = levelOf(b);
        if (level) {
          const H = `h${level}` as 'h2' | 'h3' | 'h4';
          return (
            <H key={b.id} id={`reader-block-${b.id}`} style={{ marginLeft: (level - 2) * 12 }} className="font-semibold">
              {b.text}
            </H>
          );
        }
        return (
          <p key={b.id} id={`reader-block-${b.id}`} className="leading-7">
            {b.text}
          </p>
        );
      })}
    </div>
  );
}
