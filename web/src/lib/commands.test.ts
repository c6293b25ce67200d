import { afterEach, describe, expect, it, vi } from 'vitest';
import * as cmd from './commands';

type Call = [string, Record<string, unknown>];
function fakeBridge(answer: (c: string, a: Record<string, unknown>) => unknown = () => null) {
  const calls: Call[] = [];
  const invoke = vi.fn(async (c: string, a: Record<string, unknown> = {}) => {
    calls.push([c, a]);
    return answer(c, a);
  });
  (window as unknown as Record<string, unknown>).__ZELTO__ = { core: { invoke } };
  return calls;
}
afterEach(() => {
  delete (window as unknown as Record<string, unknown>).__ZELTO__;
  delete (window as unknown as Record<string, unknown>).__ZELTO_INTERNALS__;
});

describe('command client', () => {
  it('rejects without a bridge and reaches nothing', async () => {
    expect(cmd.hasNativeDesktopBridge()).toBe(false);
    await expect(cmd.listNativeViewpoints()).rejects.toThrow('Native desktop bridge is unavailable.');
  });

  it('works through the internal bridge object alone', async () => {
    const invoke = vi.fn(async () => '1.0.3');
    (window as unknown as Record<string, unknown>).__ZELTO_INTERNALS__ = { invoke };
    await expect(cmd.getNativeAppVersion()).resolves.toBe('1.0.3');
    expect(invoke).toHaveBeenCalledWith('desktop_get_app_version', {});
  });

  it.each<[string, () => Promise<unknown>, Call]>([
    [
      'annotation keys are camelCase, type goes as annotationType',
      () =>
        cmd.createNativeAnnotation(
          { targetType: 'PAPER', targetId: 'p1', blockId: 'b1', selectedText: 's', note: 'n', type: 'highlight', isPaid: false, highlightColor: 'yellow' },
          '/db',
        ),
      ['create_annotation', { targetType: 'PAPER', targetId: 'p1', blockId: 'b1', selectedText: 's', note: 'n', annotationType: 'highlight', isPaid: false, highlightColor: 'yellow', dbPath: '/db' }],
    ],
    ['undefined keys are omitted, limit defaults', () => cmd.listNativeLocalPapers(), ['list_local_papers', { limit: 8 }]],
    ['flashcards default to 18', () => cmd.listNativeFlashcards('/db'), ['list_flashcards', { dbPath: '/db', limit: 18 }]],
    ['parse sends the request record', () => cmd.parseNativePaper({ key: 'k', path: '/a.pdf' }), ['desktop_paper_engine_parse', { request: { key: 'k', path: '/a.pdf' } }]],
    ['bilingual asks for Chinese', () => cmd.generateNativePaperBilingual('k'), ['desktop_paper_engine_bilingual', { key: 'k', langOut: 'zh' }]],
    ['inbox with a workspace alone sends it and the limit', () => cmd.listNativeWorkspaceInbox('w1'), ['desktop_list_workspace_inbox', { workspaceId: 'w1', limit: 200 }]],
    ['dossier file ids default to an empty list', () => cmd.generateNativeResearchDossier({ workspaceId: 'w', title: 't', query: 'q' }), ['desktop_generate_research_dossier', { input: { workspaceId: 'w', title: 't', query: 'q', fileIds: [] } }]],
    ['automation runs are dry by default', () => cmd.runNativeWorkspaceAutomationRule('r'), ['desktop_run_workspace_automation_rule', { ruleId: 'r', dryRun: true }]],
    ['shell state is saved under state', () => cmd.persistNativeDesktopShellState({ a: 1 }), ['desktop_save_shell_state', { state: { a: 1 } }]],
  ])('%s', async (_name, run, expected) => {
    const calls = fakeBridge();
    await run();
    expect(calls).toEqual([expected]);
  });

  it('fills the scheduling fields of a created card', async () => {
    fakeBridge(() => ({ id: 'c', front: 'f', back: 'b', createdAt: 't' }));
    const card = await cmd.createNativeFlashcard({ front: 'f', back: 'b' });
    expect(card).toMatchObject({ ease: 2.5, rep: 0, interval: 0 });
  });

  it('passes the core error text through unchanged', async () => {
    (window as unknown as Record<string, unknown>).__ZELTO__ = { core: { invoke: () => Promise.reject('引擎忙') } };
    await expect(cmd.cancelNativePaperEngineJob()).rejects.toBe('引擎忙');
  });

  it('a failed subscription yields a harmless unsubscribe', async () => {
    const off = await cmd.subscribeNativeDesktopEvent('paper-engine-done', () => {});
    expect(() => {
      off();
      off();
    }).not.toThrow();
  });
});
