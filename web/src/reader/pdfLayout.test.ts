import { describe, expect, it } from 'vitest';
import { currentPage, fitScale, pageBoxInput, pageBoxTarget, scaleOf, stepZoom, zoomLabel } from './pdfLayout';

describe('PDF layout', () => {
  it('fit width stays between a quarter and double', () => {
    expect(fitScale(632, 600)).toBe(1);
    expect(fitScale(10000, 100)).toBe(2);
    expect(fitScale(40, 600)).toBe(0.25);
    expect(scaleOf(9, 800, 600)).toBe(4);
  });
  it('zoom steps by 1.2 inside its limits', () => {
    expect(stepZoom(1, 1)).toBeCloseTo(1.2);
    expect(stepZoom(0.26, -1)).toBe(0.25);
    expect(stepZoom(3.9, 1)).toBe(4);
  });
  it('the toggle names what a click does', () => {
    expect(zoomLabel('fit', 1.3)).toEqual({ label: '适合宽度', title: '当前：适合宽度，点击切到 100%' });
    expect(zoomLabel(1.44, 1.44)).toEqual({ label: '144%', title: '当前：144%，点击恢复适合宽度' });
  });
  it.each([
    ['12a3', '123'],
    ['123456', '1234'],
    ['-5', '5'],
  ])('page box keeps digits of %s', (input, kept) => expect(pageBoxInput(input)).toBe(kept));
  it('page box targets are clamped to the document', () => {
    expect(pageBoxTarget('0', 5)).toBe(1);
    expect(pageBoxTarget('99', 5)).toBe(5);
    expect(pageBoxTarget('', 5)).toBeNull();
  });
  it('the current page is the first whose bottom passes the reading line', () => {
    const heights = [1000, 1000, 1000];
    expect(currentPage(heights, 1, 0, 800)).toBe(1);
    // page 1 ends at 1016; the line is scrollTop + 200
    expect(currentPage(heights, 1, 815, 800)).toBe(1);
    expect(currentPage(heights, 1, 817, 800)).toBe(2);
    expect(currentPage(heights, 1, 99999, 800)).toBe(3);
  });
});
