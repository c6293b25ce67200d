import { describe, expect, it } from 'vitest';
import { renderArticleMarkdown } from './markdown';

describe('article Markdown', () => {
  it('shows raw HTML as text', () => {
    const out = renderArticleMarkdown('hi <script>alert(1)</script>\n\n<img src=x onerror=alert(1)>');
    expect(out).not.toContain('<script');
    expect(out).not.toContain('<img');
    expect(out).toContain('&lt;script&gt;');
  });
  it('keeps tables and strike-through', () => {
    const out = renderArticleMarkdown('| a | b |\n|---|---|\n| 1 | ~~2~~ |');
    expect(out).toContain('<table>');
    expect(out).toContain('<del>2</del>');
  });
  it.each([
    ['[x](javascript:alert(1))', false],
    ['[x](data:text/html,hi)', false],
    ['[x](https://e.org)', true],
    ['[x](mailto:a@b.org)', true],
    ['[x](#sec)', true],
  ])('link %s kept: %s', (src, kept) => {
    expect(renderArticleMarkdown(src).includes('href=')).toBe(kept);
  });
  it('images only from the web', () => {
    expect(renderArticleMarkdown('![a](https://e.org/a.png)')).toContain('src="https://e.org/a.png"');
    expect(renderArticleMarkdown('![a](file:///etc/x.png)')).not.toContain('<img');
  });
});
