import { describe, expect, it } from 'vitest';
import { anchorReaderHtml, filterStyle, sanitizeReaderHtml } from './sanitize';
import { availableViews, firstView, payloadOfPaper, readTime } from './views';

describe('reader HTML sanitising', () => {
  const dirty = `<html><body><p>outside</p><article>
    <h1 id="t" onclick="alert(1)">Title</h1>
    <script>alert(1)</script><iframe src="https://x"></iframe><form action="/x"><input></form>
    <a href="javascript:alert(1)">js</a><a href="#s1">in</a><a href="https://e.org">web</a><a href="mailto:a@b">m</a><a href="file:///etc/passwd">f</a>
    <img src="http://127.0.0.1:9/a.png" srcset="x 2x"><img src="data:image/svg+xml,<svg onload=alert(1)>">
    <span style="position:fixed;color:red;background-image:url(javascript:x);width:10px">s</span>
    <svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg>
  </article></body></html>`;
  const out = sanitizeReaderHtml(dirty);
  it('takes the article and drops active content', () => {
    expect(out).not.toContain('outside');
    for (const bad of ['<script', '<iframe', '<form', '<input', 'onclick', 'javascript:', 'srcset', 'file:', 'data:image', 'position'])
      expect(out).not.toContain(bad);
  });
  it('keeps web, mail and in-document links and allowed styles', () => {
    for (const good of ['href="#s1"', 'href="https://e.org"', 'href="mailto:a@b"', 'src="http://127.0.0.1:9/a.png"', 'color: red', 'width: 10px'])
      expect(out).toContain(good);
  });
  it.each([
    ['position: relative; display: grid', 'position: relative; display: grid'],
    ['position: absolute; display: run-in', ''],
    ['--ltx-fg-color: #f00; --evil: 1', '--ltx-fg-color: #f00'],
    ['fill: url(https://evil.example/x); margin-top: 1em', 'margin-top: 1em'],
    ['width: 1px !important', ''],
  ])('style %s', (input, kept) => expect(filterStyle(input)).toBe(kept));
  it('prefixes ids and anchors unanchored text', () => {
    const box = document.createElement('div');
    box.innerHTML = '<section id="s1"><p>in</p></section><p>a <a href="#s1">x</a></p><span class="ltx_note_mark">1</span>';
    anchorReaderHtml(box);
    expect(box.querySelector('section')!.id).toBe('pl-s1');
    expect(box.querySelector('section')!.getAttribute('data-ltx-id')).toBe('s1');
    expect(box.querySelector('a')!.getAttribute('href')).toBe('#pl-s1');
    expect(box.querySelector('section p')!.id).toBe('');
    expect(box.querySelectorAll('[id^="ph-"]').length).toBe(2);
    expect(box.querySelector('.ltx_note_mark')!.getAttribute('aria-label')).toBe('查看脚注');
  });
});

describe('reader views', () => {
  const paper = (p: Partial<{ htmlUrl: string; pdfUrl: string }>, blocks = [{ id: 'b', type: 'p', text: 'one two' }]) =>
    payloadOfPaper({ key: 'k', meta: { pages: 1, engine: 'builtin', warnings: [] }, htmlUrl: '', structureUrl: '', pdfUrl: '', blocks, ...p });
  it('offers only the views the paper has', () => {
    expect(availableViews(paper({}))).toEqual(['text']);
    expect(availableViews(paper({ htmlUrl: 'http://h/x.html', pdfUrl: 'http://h/t/source.pdf' }))).toEqual(['html', 'pdf', 'text']);
    expect(availableViews(paper({ pdfUrl: 'http://h/t/doc' }, []))).toEqual([]);
  });
  it('uses a remembered view only when it is there', () => {
    expect(firstView(['html', 'text'], 'pdf')).toBe('html');
    expect(firstView(['html', 'pdf'], 'pdf')).toBe('pdf');
  });
  it('title falls back to the key; reading time at least a minute', () => {
    expect(paper({}).title).toBe('k');
    expect(readTime([{ id: 'a', type: 'p', text: Array(1000).fill('w').join(' ') }])).toBe('3 min');
    expect(readTime([])).toBe('1 min');
  });
});
