import { describe, expect, it } from 'vitest';
import { mirrorForm, normalizeShellState, overlayDesktopState, persistedForm, readMirror } from './shellState';
import { fuzzyMatch, readCollapsed, sectionRedirect } from './sections';

describe('shell state', () => {
  it('records the defaults it had to apply', () => {
    const s = normalizeShellState({ schemaVersion: 1, airGapped: true, syncStatus: 'synced', preferences: { themeMode: 'light' } });
    expect(s.syncStatus).toBe('offline');
    expect(s.preferences.themeMode).toBe('light');
    expect(s.migrationInfo).toEqual({
      schemaVersion: 2, previousSchemaVersion: 1, migrated: true,
      appliedDefaults: ['backgroundSyncEnabled', 'modelRoutingMode', 'noteExport', 'syncStatus:offline'],
    });
  });
  it('keeps six buckets in order, by id, and recomputes the used bytes', () => {
    const s = normalizeShellState({ storage: { dbPath: '  ', buckets: [{ id: 'cache', bytes: 10.4 }, { id: 'zzz', bytes: 5 }, { id: 'index', bytes: -3 }] } });
    expect(s.storage.buckets.map((b) => b.id)).toEqual(['database', 'index', 'cache', 'markdown', 'image-cache', 'pdf-r2-cache']);
    expect(s.storage.buckets[2].bytes).toBe(10);
    expect(s.storage.buckets[1].bytes).toBe(0);
    expect(s.storage.dbPath).toBe('~/Zeltoria/local/knowledge.sqlite');
    expect(s.storage.usedBytes).toBe(214 * 1024 * 1024 + 10);
  });
  it('lays the desktop answer over the mirror key by key', () => {
    const out = overlayDesktopState({ airGapped: true, preferences: { focusMode: true, themeMode: 'dark' } }, { preferences: { themeMode: 'light' } });
    expect(out).toEqual({ airGapped: true, preferences: { focusMode: true, themeMode: 'light' } });
  });
  it('blanks secrets in the desktop mirror only', () => {
    const s = normalizeShellState({ aiProviders: { openai: { apiKey: 'sk-1' } }, preferences: { noteExport: { notion: { token: 't' }, imageHost: { endpointUrl: 'https://img/key' } } } });
    const desktop = mirrorForm(s, true) as { aiProviders: { openai: { apiKey: string } }; preferences: { noteExport: { notion: { token: string }; imageHost: { endpointUrl: string } } } };
    expect(desktop.preferences.noteExport.imageHost.endpointUrl).toBe('');
    expect(desktop.aiProviders.openai.apiKey).toBe('');
    expect(desktop.preferences.noteExport.notion.token).toBe('');
    expect((mirrorForm(s, false) as typeof desktop).aiProviders.openai.apiKey).toBe('sk-1');
    expect(s.aiProviders.openai.apiKey).toBe('sk-1');
    expect(persistedForm(s)).not.toHaveProperty('runtime');
    expect(persistedForm(s)).not.toHaveProperty('migrationInfo');
  });
  it('reads a corrupt mirror as empty', () => {
    expect(readMirror({ getItem: () => '{nope' })).toEqual({});
  });
});

describe('sections', () => {
  it.each([
    ['model-setup', '/desktop/settings?panel=ai-models'],
    ['nope', '/desktop/dashboard'],
    [undefined, '/desktop/dashboard'],
    ['reader', null],
  ])('%s redirects to %s', (id, to) => expect(sectionRedirect(id)).toBe(to));
  it('a corrupt folded list is no folded group', () => {
    expect(readCollapsed({ getItem: () => '{"x"' })).toEqual([]);
    expect(readCollapsed({ getItem: () => '["utility","bogus"]' })).toEqual(['utility']);
  });
  it('palette matching', () => {
    expect(fuzzyMatch('记忆引擎', '记忆')).toBe(true);
    expect(fuzzyMatch('知识总览', '记忆')).toBe(false);
  });
});
