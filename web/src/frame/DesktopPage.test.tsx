import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { MemoryRouter, useLocation } from 'react-router-dom';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ThemeProvider } from '../theme/ThemeProvider';
import { DesktopShellProvider } from './DesktopShellProvider';
import { ShellAudioProvider } from '../audio/ShellAudioProvider';
import { AppRoutes } from '../App';
import { SHELL_MIRROR_KEY } from './shellState';
import { COLLAPSED_KEY } from './sections';

let where = '';
function Where() {
  const l = useLocation();
  where = l.pathname + l.search;
  return null;
}
const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });

describe('desktop page', () => {
  let root: Root;
  let host: HTMLDivElement;
  beforeEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    localStorage.clear();
    window.matchMedia = (() => ({ matches: false, addEventListener() {}, removeEventListener() {} })) as never;
    (globalThis as { ResizeObserver?: unknown }).ResizeObserver ??= class { observe() {} disconnect() {} };
    host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });
  const open = async (path: string) => {
    await act(async () =>
      root.render(
        <QueryClientProvider client={new QueryClient()}>
          <ThemeProvider>
            <DesktopShellProvider>
            <ShellAudioProvider>
              <MemoryRouter initialEntries={[path]}>
                <Where />
                <AppRoutes />
              </MemoryRouter>
            </ShellAudioProvider>
            </DesktopShellProvider>
          </ThemeProvider>
        </QueryClientProvider>,
      ),
    );
    await settle();
  };
  const q = (css: string) => host.querySelector<HTMLElement>(css);

  it.each([
    ['/', '/desktop/dashboard'],
    ['/desktop', '/desktop/dashboard'],
    ['/desktop/model-setup', '/desktop/settings?panel=ai-models'],
    ['/desktop/nowhere', '/desktop/dashboard'],
    ['/desktop/reader/abc', '/desktop/reader/abc'],
  ])('%s lands on %s', async (from, to) => {
    await open(from);
    expect(where).toBe(to);
  });

  it('the reader receives the route id', async () => {
    await open('/desktop/reader/abc');
    expect(q('[data-testid=drawer]')!.textContent).toContain('当前资源：abc');
  });

  it('the drawer opens once on the reader, and stays closed after it is closed', async () => {
    await open('/desktop/reader');
    expect(q('[title=收起面板]')).not.toBeNull();
    await act(async () => q('[title=收起面板]')!.click());
    await act(async () => q('[data-testid=nav-dashboard]')!.click());
    await act(async () => q('[data-testid=nav-reader]')!.click());
    expect(q('[title=展开面板]')).not.toBeNull();
  });

  it('Ctrl+K opens the palette; typing and Enter navigate and close it', async () => {
    await open('/desktop/dashboard');
    await act(async () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, cancelable: true })));
    const input = q('[data-testid=command-palette] input') as HTMLInputElement;
    expect(input.placeholder).toBe('搜索页面...');
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(input, '记忆');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    const labels = [...host.querySelectorAll('[data-testid=command-palette] button')].map((b) => b.textContent);
    expect(labels).toEqual(['记忆引擎']);
    await act(async () => input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    expect(where).toBe('/desktop/memory');
    expect(q('[data-testid=command-palette]')).toBeNull();
  });

  it('a search of spaces does nothing; text goes to the viewpoints', async () => {
    await open('/desktop/dashboard');
    const input = q('[data-testid=top-bar] input') as HTMLInputElement;
    const type = (v: string) =>
      act(async () => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, v);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    await type('   ');
    await act(async () => input.form!.requestSubmit());
    expect(where).toBe('/desktop/dashboard');
    await type(' a&b ');
    await act(async () => input.form!.requestSubmit());
    expect(where).toBe('/desktop/viewpoints?q=a%26b');
    expect(input.value).toBe('');
    // Search is not built yet, and the section says so with the query.
    expect(q('[data-testid=search-not-built]')?.textContent).toContain('搜索还没有做好');
    expect(q('[data-testid=search-not-built]')?.textContent).toContain('a&b');
  });

  it('the reader and playlists drawers count the local model, the recent clips and the viewpoints', async () => {
    const clips = Array.from({ length: 15 }, (_, i) => ({ id: `clip-${i}`, url: `https://example.org/${i}`, selectedText: `clip ${i}` }));
    localStorage.setItem('kv48-extension-clip-queue', JSON.stringify(clips));
    localStorage.setItem(SHELL_MIRROR_KEY, JSON.stringify({ aiProviders: { local: { enabled: true, detected: true, provider: 'lm-studio', providerLabel: 'LM Studio', endpoint: 'http://127.0.0.1:1234', model: 'm' } } }));
    await open('/desktop/reader');
    await settle();
    const card = (label: string) => q(`[data-drawer-card="${label}"]`)?.textContent ?? '';
    expect(card('本地模型')).toContain('LM Studio 已就绪，可直接流式回答。');
    expect(card('剪藏片段')).toContain('当前有 12 条最近剪藏，可注入块级研究与批注。');
    await act(async () => q('[data-testid=nav-playlists]')!.click());
    await settle();
    expect(card('本地素材')).toContain('可用于策展的素材：0 条观点 + 4 条剪藏。');
  });
  it('without a usable local model the reader drawer says where to set one up', async () => {
    await open('/desktop/reader');
    expect(q('[data-drawer-card="本地模型"]')?.textContent).toContain('尚未检测到本地模型，可在设置中配置 Ollama 或 LM Studio。');
  });

  it.each([
    ['/desktop/dashboard', [['最近观点', '桌面端当前有 0 条本地观点。'], ['批注队列', '桌面端当前有 0 条本地批注。'], ['本地图书', '桌面端当前已导入 0 本图书。'],
      ['扩展桥', '0 条剪藏待处理 / 0 个扩展已授权。'], ['本地论文', '桌面端当前已导入 0 条本地论文。']]],
    ['/desktop/memory', [['本地闪卡', '当前共有 0 张卡片，0 张待复习。'], ['观点来源', '0 条本地观点已纳入记忆引擎。'], ['批注来源', '0 条本地批注已纳入记忆引擎。'],
      ['导入来源', '0 篇论文与 0 本图书可直接生成闪卡。']]],
    ['/desktop/poster', [['海报候选', '当前有 0 条本地观点可直接生成海报。'], ['观点来源', '海报工坊优先消费本地观点的 provenance 与来源信息。'],
      ['导入联动', '由导入论文与图书沉淀出来的本地观点，也可直接进入海报工坊。']]],
    ['/desktop/chronicle/ada', [['研究笔记', '人物编年相关的本地观点共有 0 条。'], ['时间线', '当前人物：ada'], ['作品与观点', '代表作品与公开观点会汇入研究笔记。']]],
    ['/desktop/audio', [['研究朗读', '把阅读块、本地回答草稿加入Echovale队列，统一管理播放与缓存。'], ['本地回答', '图谱工作台生成的回答草稿也可以直接进入音频队列。'],
      ['阅读联动', '阅读块与研究摘要加入队列后，可在音频工作面继续播放和整理。']]],
    ['/desktop/playlists/pl9', [['当前书单', '正在编辑书单 pl9。'], ['本地素材', '可用于策展的素材：0 条观点 + 0 条剪藏。'], ['云端边界', '当前可把本地观点提升为远端书单项。']]],
    ['/desktop/settings', [['隐私优先', '云端通道已开启，可管理导出、云端清理与模型路由。'], ['模型配置', 'OpenAI 未启用 / Anthropic 未启用 / Local 未检测到']]],
    ['/desktop/workspaces', []],
  ])('the drawer of %s on an empty library', async (path, cards) => {
    await open(path as string);
    if (q('[title=展开面板]')) await act(async () => q('[title=展开面板]')!.click());
    await settle();
    const shown = [...host.querySelectorAll<HTMLElement>('[data-drawer-card]')].map((c) => [c.dataset.drawerCard, c.querySelector('.opacity-80')?.textContent]);
    expect(shown).toEqual(cards);
    // The first card is the highlighted one.
    if ((cards as unknown[]).length) expect(host.querySelector('[data-drawer-card]')!.className).toContain('border-[hsl(var(--primary))]');
  });

  it('air-gapped shows its lane, badge and sync chip', async () => {
    localStorage.setItem(SHELL_MIRROR_KEY, JSON.stringify({ airGapped: true }));
    await open('/desktop/dashboard');
    const bar = q('[data-testid=top-bar]')!.textContent!;
    expect(bar).toContain('Air-Gapped');
    expect(bar).toContain('远程请求已阻断');
    expect(q('[data-testid=sync-chip]')!.textContent).toBe('飞行模式');
  });

  it('a folded group is stored', async () => {
    await open('/desktop/dashboard');
    await act(async () => q('[data-testid=sidebar-group-utility]')!.click());
    expect(JSON.parse(localStorage.getItem(COLLAPSED_KEY)!)).toEqual(['utility']);
    expect(q('[data-testid=nav-memory]')).toBeNull();
  });

  it('the empty dashboard shows zero counters and its empty text', async () => {
    await open('/desktop/dashboard');
    expect(q('[data-testid="counter-本地论文"]')!.textContent).toContain('00');
    expect(q('[data-testid=recent-activity]')!.textContent).toContain('还没有本地内容。先在观点或深度阅读里写入一条记录。');
  });
});
