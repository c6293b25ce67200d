// What the HTML view knows of an element of the reader HTML: figures, tables, equations and
// references that can be annotated and pinned, and the description of a link's target for its
// preview.
import type { Pin, PinKind } from './readerState';

export const FLOAT_SELECTOR = 'figure.ltx_figure, figure.ltx_table, table.ltx_equation, table.ltx_equationgroup';

const clean = (t: string | null | undefined) => (t ?? '').replace(/\s+/g, ' ').trim();
const cap = (t: string, n: number) => (t.length > n ? t.slice(0, n) : t);

export function floatKind(el: Element): 'figure' | 'table' | 'equation' {
  if (el.matches('figure.ltx_table')) return 'table';
  if (el.matches('table.ltx_equation, table.ltx_equationgroup')) return 'equation';
  return 'figure';
}
/** The element's own id in the reader HTML (kept in data-ltx-id), else its anchor. */
export const targetIdOf = (el: Element) => el.getAttribute('data-ltx-id') || el.id.replace(/^pl-/, '') || el.id;

function captionOf(el: Element): { label: string; caption: string } {
  const c = el.querySelector('figcaption, .ltx_caption');
  const label = clean(c?.querySelector('.ltx_tag')?.textContent).replace(/[:：.]$/, '');
  const caption = clean(c?.textContent);
  return { label, caption };
}
function texOf(el: Element): string {
  const a = el.querySelector('annotation[encoding="application/x-tex"]');
  if (a) return clean(a.textContent);
  const math = el.querySelector('math[alttext]');
  return clean(math?.getAttribute('alttext'));
}

/** The text an annotation of a float quotes: its caption, else the equation's tag and TeX, at most 300 characters. */
export function floatText(el: Element): string {
  const { caption } = captionOf(el);
  if (caption) return cap(caption, 300);
  const tag = clean(el.querySelector('.ltx_tag_equation')?.textContent);
  return cap(clean(`${tag} ${texOf(el)}`) || '（无题注）', 300);
}

/** A copy of the element's HTML without ids, anchors, the reader's buttons and translations. */
export function pinHtml(el: Element): string {
  const copy = el.cloneNode(true) as Element;
  copy.querySelectorAll('[data-paper-float-actions], button, [data-paper-translation]').forEach((n) => n.remove());
  for (const n of [copy, ...Array.from(copy.querySelectorAll('*'))]) {
    n.removeAttribute('id');
    n.removeAttribute('data-ltx-id');
  }
  return cap(copy.outerHTML, 60000);
}

const webImage = (el: Element) => {
  const src = el.querySelector('img')?.getAttribute('src') ?? '';
  return /^https?:\/\//i.test(src) || src.startsWith('data:image/') ? src : undefined;
};

export function pinOfElement(el: Element, now: string = new Date().toISOString()): Pin {
  const bib = el.closest('.ltx_bibitem');
  if (bib) {
    const targetId = targetIdOf(bib);
    const key = clean(bib.querySelector('.ltx_tag_bibitem, .ltx_tag')?.textContent);
    return { id: `bibliography:${targetId}`, kind: 'bibliography', label: cap(key || '参考文献', 200), createdAt: now, targetId, text: cap(clean(bib.textContent), 600) };
  }
  const kind: PinKind = floatKind(el);
  const targetId = targetIdOf(el);
  const { label, caption } = captionOf(el);
  const fallback = kind === 'figure' ? '图' : kind === 'table' ? '表' : '公式';
  const eqNumber = clean(el.querySelector('.ltx_tag_equation')?.textContent);
  return {
    id: `${kind}:${targetId}`,
    kind,
    label: cap(label || (kind === 'equation' ? eqNumber : '') || fallback, 200),
    createdAt: now,
    targetId,
    text: cap(kind === 'equation' ? texOf(el) || caption : caption, 600),
    imageUrl: kind === 'figure' ? webImage(el) : undefined,
    html: kind === 'figure' ? undefined : pinHtml(el),
  };
}

export interface LinkPreview {
  kind: string;
  label: string;
  text: string;
  links: Array<{ href: string; label: string }>;
  html?: string;
  imageUrl?: string;
  pinnable: Element | null;
}
const host = (href: string) => {
  try {
    return new URL(href).host.replace(/^www\./, '');
  } catch {
    return href;
  }
};

/** The preview of an internal link's target; labels fall back to the link's own text. */
export function describeTarget(target: Element, linkText: string): LinkPreview {
  const own = clean(linkText);
  const bib = target.closest('.ltx_bibitem');
  if (bib) {
    const key = clean(bib.querySelector('.ltx_tag_bibitem, .ltx_tag')?.textContent);
    const anchors = Array.from(bib.querySelectorAll('a[href]')).map((a) => a.getAttribute('href')!).filter((h) => /^https?:\/\//i.test(h));
    const rank = (h: string) => (/doi\.org/i.test(h) ? 0 : /arxiv\.org/i.test(h) ? 1 : 2);
    const links = [...new Set(anchors)].sort((a, b) => rank(a) - rank(b)).slice(0, 3).map((href) => ({ href, label: host(href) }));
    return { kind: '参考文献', label: key || own, text: cap(clean(bib.textContent), 600), links, pinnable: bib };
  }
  const float = target.closest(FLOAT_SELECTOR);
  if (float) {
    const k = floatKind(float);
    const { label, caption } = captionOf(float);
    if (k === 'figure') return { kind: '图', label: label || own, text: cap(caption, 500), links: [], imageUrl: webImage(float), pinnable: float };
    if (k === 'table') return { kind: '表', label: label || own, text: cap(caption, 500), links: [], html: pinHtml(float), pinnable: float };
    const number = clean(float.querySelector('.ltx_tag_equation')?.textContent);
    return { kind: '公式', label: number || own, text: texOf(float), links: [], html: pinHtml(float), pinnable: float };
  }
  const section = target.closest('section');
  if (section && (target === section || target.matches('h1, h2, h3, h4, h5, h6, .ltx_title'))) {
    const title = section.querySelector('h1, h2, h3, h4, h5, h6, .ltx_title');
    const para = section.querySelector('p, .ltx_para');
    return { kind: '章节', label: clean(title?.textContent) || own, text: cap(clean(para?.textContent), 260), links: [], pinnable: null };
  }
  const para = target.closest('p, .ltx_para');
  if (para) return { kind: '段落', label: own, text: cap(clean(para.textContent), 360), links: [], pinnable: null };
  return { kind: '引用位置', label: cap(clean(target.getAttribute('title')) || own, 160), text: cap(clean(target.textContent), 320), links: [], pinnable: null };
}
