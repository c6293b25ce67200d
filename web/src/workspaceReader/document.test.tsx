import { afterEach, describe, expect, it } from 'vitest';
import { renderApp, type Rendered } from '../testing/renderApp';
import { addToBasket, basketTaskDetail, blockViewpointCount, isPdfFile, readWorkspaceDocument, workspaceNotes, workspaceReaderTrack } from './document';
import type { Annotation, Viewpoint } from '../data/records';

describe('workspace reader document', () => {
  it('makes the player track of a block put into the audio queue', () => {
    const t = workspaceReaderTrack(
      { workspaceId: 'wks 1', fileId: 'wfile_1', relativePath: 'notes/a.md', author: '' },
      { title: 'RAG · A', sourceType: 'WORKSPACE_BLOCK', sourceId: 'wfile_1:w2:rag', text: 'x'.repeat(300), blockId: 'w2' },
      1700,
    );
    expect(t).toMatchObject({
      id: 'workspace-wfile_1:w2:rag-1700', author: 'Workspace', duration: 50, size: 'metadata', status: 'queued', sourceType: 'WORKSPACE_BLOCK',
      sourceId: 'wfile_1:w2', sourceLabel: 'notes/a.md', sourceRoute: '/desktop/reader/wfile_1?workspaceId=wks%201&block=w2', generatedBy: 'workspace-audio',
    });
    expect(workspaceReaderTrack({ workspaceId: 'w', fileId: 'f', relativePath: '', author: 'Me' }, { title: 't', sourceType: 'EVIDENCE_BASKET', sourceId: 'f:basket:1', text: 'ab', blockId: null }, 1)).toMatchObject({
      author: 'Me', duration: 30, sourceId: 'f:document', sourceRoute: '/desktop/reader/f?workspaceId=w',
    });
  });

  it('keeps headings and quotes, reads every other block as a paragraph, and drops blocks without an id', () => {
    const d = readWorkspaceDocument(
      {
        workspaceFile: { workspaceId: 'w1', fileName: 'notes.md', relativePath: 'notes/notes.md', absolutePath: '/ws/notes/notes.md', fileKind: 'markdown' },
        title: 'Notes', author: 'Me',
        blocks: [{ blockId: 'w1', blockType: 'h2', text: 'Head' }, { blockId: 'w2', blockType: 'list', text: 'item' }, { blockId: 'w3', blockType: 'quote', text: 'q' }, { blockType: 'p', text: 'x' }],
      },
      'w1',
      'wfile_1',
    );
    expect(d.blocks).toEqual([{ id: 'w1', type: 'h2', text: 'Head' }, { id: 'w2', type: 'p', text: 'item' }, { id: 'w3', type: 'quote', text: 'q' }]);
    expect(isPdfFile(d)).toBe(false);
    expect(isPdfFile({ ...d, fileName: 'Paper.PDF' })).toBe(true);
    expect(isPdfFile({ ...d, fileKind: 'pdf', absolutePath: '' })).toBe(false);
  });
  it("shows the file's own annotations as yellow highlights numbered from 1, and counts a block's viewpoints", () => {
    const a = (id: string, targetId: string, blockId: string, note: string) =>
      ({ id, targetId, blockId, note, selectedText: `text ${id}`, author: '' }) as Annotation;
    const notes = workspaceNotes([a('x', 'wfile_1', 'w2', '高亮'), a('y', 'other', 'w2', 'n'), a('z', 'wfile_1', 'w3', '')], 'wfile_1');
    expect(notes.map((n) => [n.id, n.blockId, n.text, n.note, n.color, n.type, n.isPaid])).toEqual([
      ['1', 'w2', 'text x', '高亮', 'yellow', 'highlight', false],
      ['2', 'w3', 'text z', '', 'yellow', 'highlight', false],
    ]);
    const v = (sourceType: string, sourceId: string) => ({ sourceType, sourceId }) as Viewpoint;
    const vps = [v('WORKSPACE_FILE', 'wfile_1:w2'), v('WORKSPACE_FILE', 'wfile_1:w20'), v('READER_BLOCK', 'wfile_1:w2'), v('WORKSPACE_FILE', 'wfile_1:w2')];
    expect(blockViewpointCount(vps, 'wfile_1', 'w2')).toBe(2);
    expect(blockViewpointCount(vps, 'wfile_1', 'w9')).toBe(0);
  });
  it('keeps one basket entry per block', () => {
    const b = { id: 'w2', type: 'p' as const, text: 'two' };
    const basket = addToBasket(addToBasket([], b), { ...b, text: 'again' });
    expect(basket).toEqual([b]);
    expect(basketTaskDetail([...basket, { id: 'w5', type: 'p', text: 'five' }])).toBe('- w2: two\n- w5: five');
  });
});

describe('workspace file reader', () => {
  let app: Rendered;
  afterEach(() => app?.unmount());
  it('shows the failure page without a workspace id', async () => {
    app = await renderApp('/desktop/reader/wfile_abc');
    expect(app.q('[data-testid=workspace-reader-error]')!.textContent).toContain('缺少 workspaceId，无法打开该工作区文件。');
    expect(app.q('[data-testid=workspace-reader-rescan]')).toBeNull();
  });
});
