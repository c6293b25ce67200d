// The chronicle against a real HTTP server on 127.0.0.1 speaking the remote service's protocol.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { libraryKey } from '../data/library';
import { defaultStorage } from '../frame/shellState';
import { REMOTE_SERVICE_KEY } from '../lib/remote';
import { renderApp, settle, type Rendered } from '../testing/renderApp';
import { activeEvent, appendToDraft, eventCitation, eventDraft, normalizePerson } from './chronicle';

const ADA = {
  id: 'ada', name: 'Ada Lovelace', title: 'Analyst', location: 'London', bio: 'Wrote the first program.', tags: ['math'],
  stats: { articles: 3, viewpoints: 5, playlists: 1, followers: 1200 },
  chronicle: { events: [{ year: 1833, text: 'Meets Babbage' }, { year: '1843', text: 'Publishes the Notes' }] },
  publications: [{ title: 'Notes', type: 'paper', reads: 12345 }],
  topViewpoints: [{ content: 'Machines may compose music', likes: 42 }],
};
const NOBODY = { id: 'quiet', name: 'No Events', chronicle: { events: [] } };

let server: Server;
let base = '';
beforeAll(async () => {
  server = createServer((req, res) => {
    const json = (status: number, v: unknown) => {
      res.writeHead(status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
      res.end(JSON.stringify(v));
    };
    if (req.url === '/api/persons') return json(200, [ADA, NOBODY]);
    if (req.url === '/api/persons/ada') return json(200, ADA);
    json(404, {});
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/api`;
});
afterAll(() => new Promise<void>((done) => server.close(() => done())));

describe('chronicle rules', () => {
  const ada = normalizePerson(ADA)!;
  it('reads years as text and drops events without one', () => {
    expect(ada.events).toEqual([{ year: '1833', text: 'Meets Babbage' }, { year: '1843', text: 'Publishes the Notes' }]);
    expect(normalizePerson({ name: 'no id' })).toBeNull();
    expect(activeEvent(ada, '1843')?.text).toBe('Publishes the Notes');
    expect(activeEvent(ada, '1900')?.year).toBe('1833'); // an unknown year takes the first event
  });
  it('drafts an event and appends after a blank line', () => {
    const d = eventDraft(ada, ada.events[1]);
    expect(d).toBe('人物：Ada Lovelace\n年份：1843\n事件：Publishes the Notes\n\n研究备注：');
    expect(appendToDraft(d, '作品线索：Notes（paper）')).toBe(`${d}\n\n作品线索：Notes（paper）`);
    expect(appendToDraft('  ', 'x')).toBe('x');
  });
  it('cites an event as person research', () => {
    expect(eventCitation(ada, ada.events[0], '2026-01-01T00:00:00Z')).toMatchObject({
      id: 'chronicle:ada:1833', kind: 'VIEWPOINT', title: 'Ada Lovelace · 1833', snippet: 'Meets Babbage', citation: 'Chronicle · Ada Lovelace/1833',
      sourceType: 'PERSON_RESEARCH', sourceId: 'ada:1833', targetId: null, blockId: '1833',
    });
  });
});

describe('chronicle section', () => {
  let app: Rendered;
  const ref = { dbPath: defaultStorage().dbPath };
  const stored = (kind: 'viewpoints' | 'flashcards') => JSON.parse(localStorage.getItem(libraryKey(kind, ref)) ?? '[]') as Array<Record<string, unknown>>;
  const until = async (check: () => boolean) => {
    for (let i = 0; i < 100 && !check(); i++) await settle();
    expect(check()).toBe(true);
  };
  beforeEach(() => localStorage.clear());
  afterEach(() => app?.unmount());

  it('is empty without a remote service', async () => {
    app = await renderApp('/desktop/chronicle');
    expect(app.q('[data-testid=chronicle-count]')!.textContent).toBe('0 thinkers');
  });

  it('lists only people with events and opens one', async () => {
    localStorage.setItem(REMOTE_SERVICE_KEY, base);
    app = await renderApp('/desktop/chronicle');
    await until(() => app.q('[data-testid=chronicle-count]')!.textContent === '1 thinkers');
    expect(app.q('[data-person-id=quiet]')).toBeNull();
    expect(app.q('[data-person-id=ada]')!.textContent).toContain('Analyst · London');
    await app.click('[data-person-id=ada]');
    expect(app.where()).toBe('/desktop/chronicle/ada');
  });

  it('takes the event of the route, resets the draft, and saves notes and a card', async () => {
    localStorage.setItem(REMOTE_SERVICE_KEY, base);
    app = await renderApp('/desktop/chronicle/ada?event=1843');
    await until(() => !!app.q('[data-testid=chronicle-draft]'));
    const draft = () => app.q<HTMLTextAreaElement>('[data-testid=chronicle-draft]')!.value;
    expect(draft()).toBe('人物：Ada Lovelace\n年份：1843\n事件：Publishes the Notes\n\n研究备注：');
    expect(app.q('[data-testid=chronicle-timeline]')!.textContent).toContain('paper · 12,345 reads');
    await app.click('[data-testid=chronicle-insert-viewpoint]');
    expect(draft().endsWith('\n\n观点摘录：Machines may compose music')).toBe(true);
    await app.click('[data-testid=chronicle-save]');
    await app.click('[data-testid=chronicle-save]');
    const notes = stored('viewpoints');
    expect(notes).toHaveLength(2); // saving twice writes two notes
    expect(notes[0]).toMatchObject({ isPrivate: true, sourceType: 'PERSON_RESEARCH', sourceId: 'ada:1843' });
    expect((notes[0].citations as Array<Record<string, unknown>>)[0]).toMatchObject({ id: 'chronicle:ada:1843', sourceType: 'PERSON_RESEARCH' });
    expect(app.toasts().some((t) => t.includes('人物研究笔记已写入本地观点'))).toBe(true);
    await app.click('[data-testid=chronicle-flashcard]');
    expect(stored('flashcards')[0]).toMatchObject({ front: 'Ada Lovelace 在 1843 的关键事件是什么？', source: 'Chronicle Research · Ada Lovelace', sourceId: 'ada:1843', level: 1, daysUntilReview: 0 });

    await app.click('[data-event-year="1833"]');
    expect(app.where()).toBe('/desktop/chronicle/ada?event=1833');
    expect(draft()).toBe('人物：Ada Lovelace\n年份：1833\n事件：Meets Babbage\n\n研究备注：');
  });
});
