// Reader HTML comes from converters and outside sites: it is sanitised before it is shown.
// Links stay only for web, mail and in-document targets; styles keep a small layout vocabulary.
import DOMPurify from 'dompurify';

const FORBID_TAGS = [
  'script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'link', 'meta', 'base', 'form', 'input',
  'button', 'textarea', 'select', 'option', 'noscript', 'template', 'audio', 'video', 'source', 'track', 'canvas', 'annotation-xml',
];
const FORBID_ATTR = ['srcset', 'formaction', 'xlink:href', 'srcdoc', 'action', 'background'];

const WEB = /^https?:\/\//i;
export function safeHref(v: string): boolean {
  const t = v.trim();
  return WEB.test(t) || t.startsWith('#') || /^mailto:/i.test(t);
}
export function safeSrc(v: string): boolean {
  return WEB.test(v.trim());
}

const DISPLAY = ['inline', 'inline-block', 'block', 'table', 'table-row', 'table-cell', 'flex', 'inline-flex', 'grid', 'contents', 'none'];
const SIDES = (p: string) => [p, `${p}-top`, `${p}-right`, `${p}-bottom`, `${p}-left`];
const PROPS = new Set([
  'width', 'max-width', 'min-width', 'height', 'max-height', 'min-height', 'aspect-ratio',
  ...SIDES('padding'), ...SIDES('margin'),
  'text-align', 'vertical-align', 'list-style-type', 'font-size', 'font-weight', 'font-style', 'color', 'background-color',
  ...SIDES('border'), 'border-color', 'border-width', 'border-style',
  ...['top', 'right', 'bottom', 'left'].flatMap((s) => [`border-${s}-color`, `border-${s}-width`, `border-${s}-style`]),
  'stroke', 'fill', 'opacity', 'bottom', 'top', 'left', 'right',
  ...['fg-color', 'bg-color', 'stroke-color', 'fill-color', 'fo-width', 'fo-height', 'fo-depth'].map((v) => `--ltx-${v}`),
]);
const VALUE = /^[A-Za-z0-9#.,%()+\-\s/]*$/;

/** Keeps the declarations of a style attribute that the reader allows. */
export function filterStyle(style: string): string {
  const kept: string[] = [];
  for (const decl of style.split(';')) {
    const i = decl.indexOf(':');
    if (i < 0) continue;
    const prop = decl.slice(0, i).trim().toLowerCase();
    const value = decl.slice(i + 1).trim();
    if (!value || !VALUE.test(value)) continue;
    const v = value.toLowerCase();
    if (prop === 'position' ? v === 'relative' || v === 'static' : prop === 'display' ? DISPLAY.includes(v) : PROPS.has(prop)) kept.push(`${prop}: ${value}`);
  }
  return kept.join('; ');
}

let hooked = false;
function installHooks() {
  if (hooked) return;
  hooked = true;
  DOMPurify.addHook('uponSanitizeAttribute', (_node, data) => {
    const name = data.attrName;
    if (name.startsWith('on')) data.keepAttr = false;
    else if (name === 'href') data.keepAttr = safeHref(data.attrValue);
    else if (name === 'src') data.keepAttr = safeSrc(data.attrValue);
    else if (name === 'style') {
      const s = filterStyle(data.attrValue);
      if (s) data.attrValue = s;
      else data.keepAttr = false;
    }
    if (data.keepAttr) data.forceKeepAttr = undefined;
  });
}

/** Sanitises reader HTML into a fragment-ready string; the article element wins over the body. */
export function sanitizeReaderHtml(html: string): string {
  installHooks();
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const root = doc.querySelector('article') ?? doc.body;
  return DOMPurify.sanitize(root ? root.innerHTML : '', {
    FORBID_TAGS,
    FORBID_ATTR,
    ALLOW_DATA_ATTR: true,
    ADD_ATTR: ['data-ltx-id'],
  }) as string;
}

/** Gives ids a reader prefix (old id kept in data-ltx-id) and unanchored text holders "ph-N" anchors. */
export function anchorReaderHtml(container: HTMLElement): void {
  for (const el of Array.from(container.querySelectorAll<HTMLElement>('[id]'))) {
    el.setAttribute('data-ltx-id', el.id);
    el.id = `pl-${el.id}`;
  }
  for (const a of Array.from(container.querySelectorAll<HTMLAnchorElement>('a[href^="#"]'))) {
    const target = a.getAttribute('href')!.slice(1);
    if (target) a.setAttribute('href', `#pl-${target}`);
  }
  let n = 0;
  for (const el of Array.from(container.querySelectorAll<HTMLElement>('*'))) {
    if (el.id || el.closest('[id]')) continue;
    const direct = Array.from(el.childNodes).some((c) => c.nodeType === 3 && c.textContent!.trim() !== '');
    if (direct) el.id = `ph-${++n}`;
  }
  for (const mark of Array.from(container.querySelectorAll<HTMLElement>('.ltx_note_mark'))) {
    mark.setAttribute('role', 'button');
    mark.setAttribute('tabindex', '0');
    mark.setAttribute('aria-label', '查看脚注');
  }
}
