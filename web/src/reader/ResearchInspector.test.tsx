import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { useState } from 'react';
import { renderApp, type Rendered } from '../testing/renderApp';
import * as lib from '../data/library';
import { defaultStorage } from '../frame/shellState';
import { ResearchInspector, useResearchDesk } from './ResearchInspector';
import type { PaperBlock } from './paperJobs';

const BLOCKS: PaperBlock[] = [
  { id: 'h0', type: 'h1', text: 'Title' },
  { id: 'p1', type: 'p', text: 'Local-first software keeps the data on the device of its owner.' },
  { id: 'p2', type: 'quote', text: 'Sync is an optimisation, not a requirement.' },
] as PaperBlock[];

function Harness() {
  const [opened, setOpened] = useState(0);
  const desk = useResearchDesk('R1', BLOCKS, () => setOpened((n) => n + 1));
  return (
    <div data-opened={opened}>
      {BLOCKS.map((b) => <p key={b.id} id={`reader-block-${b.id}`}>{b.text}</p>)}
      <button data-testid="inject-selection" onClick={() => desk.injectSelection('p1', 'keeps the data')}>inject</button>
      <ResearchInspector desk={desk} T="PAPER" blocks={BLOCKS} />
    </div>
  );
}

// The browser store the shell uses outside the desktop program.
const store: lib.StorageRef = { dbPath: defaultStorage().dbPath };

describe('research inspector', () => {
  let app: Rendered;
  // jsdom lays nothing out and has no scrolling.
  beforeAll(() => {
    Element.prototype.scrollIntoView ??= function () {};
  });
  beforeEach(() => localStorage.clear());
  afterEach(() => app?.unmount());

  it('starts without a focused block and lists the annotatable blocks on the shelf', async () => {
    app = await renderApp('/desktop/reader/R1', <Harness />);
    expect(app.q('[data-testid=desk-no-focus]')!.textContent).toBe('先聚焦一个正文块，再开始研究。');
    expect(app.all('[data-shelf-block]').map((e) => e.dataset.shelfBlock)).toEqual(['p1', 'p2']);
  });

  it('a focused block shows its empty ledger; the workbench writes a local annotation with the block citation', async () => {
    app = await renderApp('/desktop/reader/R1', <Harness />);
    await app.click(app.all('[data-testid=shelf-use]')[0]);
    expect(app.q('[data-testid=focused-text]')!.textContent).toContain('p1 · Local-first');
    expect(app.q('[data-testid=focused-ledger]')!.textContent).toContain('当前正文块还没有本地批注。');
    await app.click('[data-testid=desk-tab-annotate]');
    expect((app.q('[data-testid=workbench-block]') as HTMLInputElement).value).toBe('p1');
    expect(app.q<HTMLButtonElement>('[data-testid=workbench-write]')!.disabled).toBe(true);
    await app.type('[data-testid=workbench-note]', 'owners keep their data');
    await app.click('[data-testid=workbench-write]');
    const [a] = await lib.listAnnotations(store);
    expect(a).toMatchObject({ targetType: 'PAPER', targetId: 'R1', blockId: 'p1', note: 'owners keep their data', sourceType: 'READER_WORKBENCH', sourceId: 'R1:p1' });
    expect(a.citations.map((c) => c.citation)).toContain('Reader Block · R1/p1');
    expect(app.toasts().join()).toContain('本地 annotation 已写入桌面队列');
    // The queue tab opens and lists the new annotation; it becomes a flashcard and a viewpoint.
    expect(app.q(`[data-queue-annotation="${a.id}"]`)).not.toBeNull();
    await app.click('[data-testid=annotation-flashcard]');
    const cards = await lib.listFlashcards(store);
    expect(cards[0]).toMatchObject({ front: 'R1/p1 的批注重点是什么？', back: 'owners keep their data' });
    await app.click('[data-testid=annotation-to-viewpoint]');
    const [v] = await lib.listViewpoints(store);
    expect(v.content).toBe('owners keep their data\n\nSources:\nAnnotation · READER_WORKBENCH/R1:p1\nReader Block · R1/p1');
  });

  it('a block becomes a flashcard of level 1 due today', async () => {
    app = await renderApp('/desktop/reader/R1', <Harness />);
    await app.click(app.all('[data-testid=shelf-use]')[1]);
    await app.click('[data-testid=focused-flashcard]');
    const [c] = await lib.listFlashcards(store);
    expect(c).toMatchObject({ front: 'R1/p2 的关键段落是什么？', back: 'Sync is an optimisation, not a requirement.', level: 1 });
    expect(app.toasts().join()).toContain('正文块已写入本地闪卡');
  });

  it('an injected selection fills the workbench and its note once', async () => {
    app = await renderApp('/desktop/reader/R1', <Harness />);
    await app.click('[data-testid=inject-selection]');
    await app.click('[data-testid=inject-selection]');
    expect(app.q('[data-testid=desk-snippet]')!.textContent).toBe('p1 · p');
    expect((app.q('[data-testid=workbench-selected]') as HTMLTextAreaElement).value).toBe('keeps the data');
    expect((app.q('[data-testid=workbench-note]') as HTMLTextAreaElement).value).toBe('选区引用：keeps the data');
    expect(app.q('[data-opened]')!.getAttribute('data-opened')).toBe('2');
  });

  it('the focused-block composer opens the graph workbench on the block text', async () => {
    app = await renderApp('/desktop/reader/R1', <Harness />);
    await app.click(app.all('[data-testid=shelf-use]')[1]);
    await app.click('[data-testid=focused-graph]');
    expect(app.where()).toBe('/desktop/graph?q=Sync+is+an+optimisation%2C+not+a+requirement.&kind=ANNOTATION&from=reader&resource=R1&block=p2');
  });

  it('an address with a block focuses it and opens the research tab', async () => {
    app = await renderApp('/desktop/reader/R1?block=p2&from=rag', <Harness />);
    expect(app.q('[data-testid=focused-text]')!.textContent).toContain('p2 · Sync');
    expect(app.q('[data-opened]')!.getAttribute('data-opened')).toBe('1');
  });
});
