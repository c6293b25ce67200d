import { describe, expect, it } from 'vitest';
import type { Citation } from '../data/records';
import { audioBlock, localDraft, workbenchNote } from './workspaceInspector';

const hit = (title: string, snippet: string) => ({ id: title, kind: 'WORKSPACE_FILE', title, snippet, citation: title }) as Citation;

describe('the workspace reader draft', () => {
  it('is the block text, then the first three hits', () => {
    expect(localDraft(' Block text ', [hit('A', 'one\n two'), hit('B', 'b'), hit('C', 'c'), hit('D', 'd')])).toBe(
      '## 本地回答草稿\n\nBlock text\n\n### 相关引用\n- A: one two\n- B: b\n- C: c',
    );
    expect(localDraft('Only', [])).toBe('## 本地回答草稿\n\nOnly');
  });
  it('a workbench annotation without a note is noted "批注"', () => {
    expect(workbenchNote('  ')).toBe('批注');
    expect(workbenchNote(' n ')).toBe('n');
  });
});

describe('the audio items of a workspace file', () => {
  it.each([
    ['wfile_1:b2', 'b2'],
    ['wfile_1:b2:rag', 'b2'],
    ['wfile_1:document', 'w1'],
    ['wfile_1:basket:1700000000000', 'w1'],
    ['wfile_2:b2', 'w1'],
    [null, 'w1'],
  ])('%s is written on block %s', (sourceId, block) => expect(audioBlock({ sourceId }, 'wfile_1', 'w1')).toBe(block));
});
