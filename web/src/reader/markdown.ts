// Article Markdown to safe HTML: raw HTML in the source is shown as text, tables and
// strike-through are kept, and the result passes the reader's sanitiser rules for links.
import DOMPurify from 'dompurify';
import { Marked } from 'marked';
import { safeHref, safeSrc } from './sanitize';

const escapeHtml = (t: string) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

const md = new Marked({ gfm: true, breaks: false });
md.use({
  renderer: {
    html({ text }) {
      return escapeHtml(text);
    },
  },
});

export function renderArticleMarkdown(source: string): string {
  const html = md.parse(source, { async: false }) as string;
  const out = DOMPurify.sanitize(html, {
    ALLOWED_TAGS: ['p', 'br', 'hr', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'strong', 'em', 'del', 's', 'code', 'pre', 'blockquote',
      'ul', 'ol', 'li', 'a', 'img', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'input'],
    ALLOWED_ATTR: ['href', 'src', 'alt', 'title', 'align', 'type', 'checked', 'disabled'],
    RETURN_DOM_FRAGMENT: true,
  }) as DocumentFragment;
  // Links only to the web, mail or this document; images only from the web.
  for (const a of Array.from(out.querySelectorAll('a'))) {
    const href = a.getAttribute('href');
    if (!href || !safeHref(href)) a.removeAttribute('href');
    else if (!href.startsWith('#')) {
      a.setAttribute('target', '_blank');
      a.setAttribute('rel', 'noreferrer noopener');
    }
  }
  for (const img of Array.from(out.querySelectorAll('img'))) if (!safeSrc(img.getAttribute('src') ?? '')) img.remove();
  for (const input of Array.from(out.querySelectorAll('input'))) if (input.getAttribute('type') !== 'checkbox') input.remove();
  const box = document.createElement('div');
  box.append(out);
  return box.innerHTML;
}
