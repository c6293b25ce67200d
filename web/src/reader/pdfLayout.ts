// Layout rules of the PDF view: zoom, the page box and the page under the top.
export const PDF_GAP = 16;
export type Zoom = 'fit' | number;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
export function fitScale(viewportWidth: number, widestPage: number): number {
  return clamp((viewportWidth - 2 * PDF_GAP) / Math.max(1, widestPage), 0.25, 2);
}
export function scaleOf(zoom: Zoom, viewportWidth: number, widestPage: number): number {
  return zoom === 'fit' ? fitScale(viewportWidth, widestPage) : clamp(zoom, 0.25, 4);
}
export function stepZoom(current: number, direction: 1 | -1): number {
  return clamp(direction > 0 ? current * 1.2 : current / 1.2, 0.25, 4);
}
export function zoomLabel(zoom: Zoom, scale: number): { label: string; title: string } {
  if (zoom === 'fit') return { label: '适合宽度', title: '当前：适合宽度，点击切到 100%' };
  const pct = Math.round(scale * 100);
  return { label: `${pct}%`, title: `当前：${pct}%，点击恢复适合宽度` };
}
/** What the page box accepts: digits only, at most four. */
export function pageBoxInput(text: string): string {
  return text.replace(/\D/g, '').slice(0, 4);
}
export function pageBoxTarget(text: string, pageCount: number): number | null {
  const n = Number.parseInt(text, 10);
  if (!Number.isFinite(n) || pageCount < 1) return null;
  return clamp(n, 1, pageCount);
}
/** Top offsets of every page at a scale, with the gaps and margin. */
export function pageTops(heights: number[], scale: number): number[] {
  const tops: number[] = [];
  let y = PDF_GAP;
  for (const h of heights) {
    tops.push(y);
    y += h * scale + PDF_GAP;
  }
  return tops;
}
/** The first page whose bottom is below the top plus min(200, 30 % of the viewport). */
export function currentPage(heights: number[], scale: number, scrollTop: number, viewportHeight: number): number {
  const line = scrollTop + Math.min(200, 0.3 * viewportHeight);
  const tops = pageTops(heights, scale);
  for (let i = 0; i < heights.length; i++) if (tops[i] + heights[i] * scale > line) return i + 1;
  return Math.max(1, heights.length);
}
