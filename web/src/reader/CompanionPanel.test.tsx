import { describe, expect, it } from 'vitest';
import { answerHtml } from './CompanionPanel';
import type { Chunk, Turn } from './companion';

const chunk = (key: string, text: string): Chunk => ({ key, anchorId: 'b1', label: key, section: 's', sectionKey: 's', text, source: 'text', locator: null, order: 0 });

describe('companion answers', () => {
  it('render Markdown safely: citations become buttons, images and raw HTML go, links only to the web', () => {
    const t: Turn = {
      id: 't', question: 'q', routed: false, status: 'answered', createdAt: '', keys: ['k1', 'k2'], labels: ['§1 ¶1', '图注'],
      text: '**Yes** [C1][C2] <script>alert(1)</script> ![x](https://img/x.png) [ok](https://a.org) [bad](javascript:alert(1)) [C9]',
    };
    const box = document.createElement('div');
    box.innerHTML = answerHtml(t, new Map([['k1', chunk('k1', 'the first chunk text')]]));
    const cites = [...box.querySelectorAll<HTMLButtonElement>('button[data-cite]')];
    expect(cites.map((b) => [b.dataset.cite, b.textContent, b.title])).toEqual([
      ['1', '§1 ¶1', '跳到原文：the first chunk text'],
      ['2', '图注', '这个位置在当前正文中已找不到'],
    ]);
    expect(box.querySelector('script')).toBeNull();
    expect(box.querySelector('img')).toBeNull();
    expect(box.textContent).toContain('<script>');
    expect([...box.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual(['https://a.org', null]);
    expect(box.textContent).not.toContain('C9');
  });
});
