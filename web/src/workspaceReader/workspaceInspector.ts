// The research half of the workspace file reader: the local draft answer written without a
// model, and the texts its writes send to the workspace commands.
import type { Citation } from '../data/records';
import type { AudioTrack } from '../audio/queue';

export const NEED_BLOCK = '请先选择一个 block。';

/** The local answer draft of a block: its text, then the first three hits. */
export function localDraft(blockText: string, hits: Citation[]): string {
  const lines = ['## 本地回答草稿', '', blockText.trim()];
  if (hits.length) {
    lines.push('', '### 相关引用');
    for (const h of hits.slice(0, 3)) lines.push(`- ${h.title}: ${h.snippet.replace(/\s+/g, ' ').trim()}`);
  }
  return lines.join('\n');
}

/** The workbench annotation's note: the note, else "批注". */
export const workbenchNote = (note: string) => note.trim() || '批注';

export const FLASHCARD_FRONTS = {
  block: (title: string) => `《${title}》这一段的关键信息是什么？`,
  audio: '这段音频的核心内容是什么？',
  viewpoint: '如何理解这条观点？',
} as const;

/** The block an audio item of the file was made from ("{fileId}:{block}"), else the given one. */
export function audioBlock(t: Pick<AudioTrack, 'sourceId'>, fileId: string, fallback: string): string {
  const rest = t.sourceId?.startsWith(`${fileId}:`) ? t.sourceId.slice(fileId.length + 1) : '';
  const block = rest.split(':')[0];
  return block && block !== 'document' && block !== 'basket' ? block : fallback;
}
