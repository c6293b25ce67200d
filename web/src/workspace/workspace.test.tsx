import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { renderApp, type Rendered } from '../testing/renderApp';
import {
  confidenceText,
  filterFiles,
  listedKind,
  nameFromPath,
  nodeRoute,
  nodeTask,
  openQuestions,
  playerTrack,
  readableFiles,
  readerRouteOf,
  sizeText,
  snapshotFiles,
  viewOf,
  type GraphNode,
  type WorkspaceFile,
} from './model';

const file = (p: Partial<WorkspaceFile>): WorkspaceFile => ({
  id: 'f1',
  workspaceId: 'w 1',
  fileKind: 'markdown',
  fileName: 'a.md',
  relativePath: 'notes/a.md',
  size: 100,
  indexStatus: 'indexed',
  ...p,
});

describe('workspace rules', () => {
  it('the conflict filter keeps conflicted files of any kind and lists without a kind', () => {
    const files = [file({ id: 'a', fileKind: 'pdf', conflictStatus: 'duplicate_id' }), file({ id: 'b' }), file({ id: 'c', fileKind: 'image', conflictStatus: 'x' })];
    expect(filterFiles(files, 'conflict', '').map((f) => f.id)).toEqual(['a', 'c']);
    expect(listedKind('conflict')).toBeUndefined();
    expect(listedKind('all')).toBeUndefined();
    expect(listedKind('pdf')).toBe('pdf');
    expect(filterFiles(files, 'all', '  NOTES/A ').map((f) => f.id)).toEqual(['a', 'b', 'c']);
    expect(filterFiles([file({ title: 'Sparse Readers' })], 'markdown', 'sparse')).toHaveLength(1);
  });

  it('readable files, sizes and reader routes', () => {
    const files = [file({ id: 'a' }), file({ id: 'b', fileKind: 'image' }), file({ id: 'c', fileKind: 'pdf', indexStatus: 'deleted' }), file({ id: 'd', fileKind: 'text' })];
    expect(readableFiles(files).map((f) => f.id)).toEqual(['a', 'd']);
    expect(sizeText(100)).toBe('1 KB');
    expect(sizeText(0)).toBe('1 KB');
    expect(sizeText(10 * 1024 + 600)).toBe('11 KB');
    expect(readerRouteOf('f1', 'w 1', file({ linkedEntityType: 'LOCAL_ARTICLE', linkedEntityId: 'art-9' }))).toBe('/desktop/reader/art-9?workspaceId=w%201');
    expect(readerRouteOf('f7', 'w 1', undefined)).toBe('/desktop/reader/f7?workspaceId=w%201');
  });

  it('a picked folder names an unnamed workspace by its last segment', () => {
    expect(nameFromPath('C:\\Notes\\Research\\', '')).toBe('Research');
    expect(nameFromPath('/home/a/notes', 'Mine')).toBe('Mine');
    expect(nameFromPath('/', ' ')).toBe('Local Workspace');
  });

  it('tab ids: files and unknown ids show the file list', () => {
    expect(viewOf(null)).toBe('workspace');
    expect(viewOf('files')).toBe('files');
    expect(viewOf('bogus')).toBe('files');
    expect(viewOf('merge')).toBe('merge');
  });

  it('merge snapshots: file cards with "-" for a missing hash, raw JSON otherwise', () => {
    const cards = snapshotFiles({ files: [{ id: 'a', relativePath: 'x.md', title: 'X', contentHash: 'h' }, 'junk', { id: 'b', relativePath: 'y.md' }] });
    expect(cards?.map((c) => c.heading)).toEqual(['Primary', 'Candidate']);
    expect(cards?.[1].rows).toEqual([['Path', 'y.md'], ['Title', '-'], ['Hash', '-'], ['ID', 'b']]);
    expect(snapshotFiles({ files: ['a', 1] })).toBeNull();
    expect(snapshotFiles({ other: 1 })).toBeNull();
  });

  it('confidence as a whole percentage', () => {
    expect(confidenceText(0.7)).toBe('70%');
    expect(confidenceText(0.004)).toBe('0%');
  });

  it('open questions of a dossier', () => {
    const md = '# D\r\n## Notes\n- not this\n## Open Questions\n- [X]  Who cites it?\n- Plain item \n\n- [ ] \n## Next\n- after';
    expect(openQuestions(md)).toEqual(['Who cites it?', 'Plain item']);
    expect(openQuestions('# D\n- x')).toEqual([]);
  });

  it('graph node tasks and routes', () => {
    const n: GraphNode = { id: 'n1', workspaceId: 'w', nodeKind: 'block', entityId: 'b3', title: 'B', metadata: { fileId: 'f2', blockId: 'p4', dossierId: 7 } };
    expect(nodeTask(n)).toEqual({ workspaceId: 'w', taskKind: 'verify', title: '跟进图谱节点 · B', detail: 'block:b3', sourceType: 'GRAPH_NODE', sourceId: 'n1', fileId: 'f2', blockId: 'p4' });
    expect(nodeRoute(n)).toBe('/desktop/reader/f2?workspaceId=w&block=p4');
    expect(nodeTask({ ...n, nodeKind: 'dossier', entityId: 'd1', metadata: {} })).toMatchObject({ dossierId: 'd1' });
    expect(nodeRoute({ ...n, nodeKind: 'task', metadata: null })).toBeNull();
    expect(nodeTask({ ...n, nodeKind: 'task' }).taskKind).toBe('review');
  });

  it('a workspace track becomes a player track', () => {
    const t = playerTrack({ id: 't1', workspaceId: 'w', status: 'pending', sourceType: 'DOSSIER', sourceId: 'd1', title: 'T', text: 'short' }, null);
    expect(t).toMatchObject({ id: 'workspace-audio-t1', author: 'Workspace Audio', status: 'queued', progress: 0, size: '--', sourceLabel: 'd1' });
    expect(t.duration).toBe(60);
    expect(playerTrack({ id: 't', workspaceId: 'w', status: 'ready', sourceType: 'X', sourceId: 's', title: 'T', durationSeconds: 12, audioRelativePath: 'a.txt' }, '/r').duration).toBe(30);
  });
});

// The whole interface renders per case; on a machine under load that can take seconds.
describe('workspace section in the page', { timeout: 30000 }, () => {
  const W = window as unknown as Record<string, unknown>;
  let app: Rendered | null = null;
  afterEach(() => {
    app?.unmount();
    app = null;
    delete W.__ZELTO__;
  });

  it('without the desktop program it shows one notice and calls nothing', async () => {
    app = await renderApp('/desktop/workspaces');
    expect(app.q('[data-testid=workspace-browser-notice]')?.textContent).toBe('Web 端只能查看同步后的索引状态；本机目录读写需要 Desktop。');
  });

  it('deletes a workspace only when DELETE is typed in upper case', async () => {
    const calls: Array<[string, Record<string, unknown>]> = [];
    let workspaces = [{ id: 'w1', name: 'Notes', rootPath: '/n', isActive: true, status: 'available' }];
    W.__ZELTO__ = {
      core: {
        invoke: async (c: string, a: Record<string, unknown> = {}) => {
          calls.push([c, a]);
          if (c === 'desktop_list_workspaces') return workspaces;
          if (c === 'desktop_delete_workspace') return (workspaces = []), true;
          if (c === 'desktop_load_shell_state') return {};
          if (c === 'desktop_workspace_watcher_status') return { running: true, watchedWorkspaceCount: 1 };
          return [];
        },
      },
    };
    app = await renderApp('/desktop/workspaces');
    expect(app.q('[data-testid=workspace-active-name]')?.textContent).toBe('Notes');
    await app.click('[data-testid=workspace-delete]');
    expect(app.q('[data-testid=workspace-delete-dialog]')).not.toBeNull();
    await app.type('[data-testid=workspace-delete-confirm]', 'delete');
    expect(calls.some(([c]) => c === 'desktop_delete_workspace')).toBe(false);
    await app.type('[data-testid=workspace-delete-confirm]', 'DELET');
    expect(calls.some(([c]) => c === 'desktop_delete_workspace')).toBe(false);
    await app.type('[data-testid=workspace-delete-confirm]', 'DELETE');
    expect(calls.filter(([c]) => c === 'desktop_delete_workspace')).toEqual([['desktop_delete_workspace', { id: 'w1' }]]);
    expect(app.q('[data-testid=workspace-message]')?.textContent).toBe('已删除工作区 "Notes"。');
    expect(app.q('[data-testid=workspace-active-name]')?.textContent).toBe('尚未激活工作区');
    // The filters send "all" as the status; the file list is asked without a kind.
    await act(async () => {});
    const inbox = calls.find(([c]) => c === 'desktop_list_workspace_inbox');
    expect(inbox?.[1]).toMatchObject({ workspaceId: 'w1', status: 'all', limit: 200 });
    expect(calls.find(([c]) => c === 'desktop_list_workspace_files')?.[1]).not.toHaveProperty('fileKind');
  });
});
