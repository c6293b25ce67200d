// The reader's highlight colours and the look of their marks: the colour at 20 % behind the
// text and a 2 px line at 50 %; theme colours at 24 % and 60 %; any other colour in violet.

export const HIGHLIGHT_COLORS = [
  { name: 'yellow', label: '黄色', hex: '#fbbf24', rgb: '251 191 36' },
  { name: 'green', label: '绿色', hex: '#34d399', rgb: '52 211 153' },
  { name: 'blue', label: '蓝色', hex: '#60a5fa', rgb: '96 165 250' },
  { name: 'pink', label: '粉色', hex: '#f472b6', rgb: '244 114 182' },
  { name: 'orange', label: '橙色', hex: '#fb923c', rgb: '251 146 60' },
] as const;
export const DEFAULT_HIGHLIGHT = 'yellow';

export interface MarkColor {
  bg: string;
  line: string;
}
/** The mark colours of a note's colour; none for a note without one (the style sheet's own). */
export function markColor(color: string | null | undefined): MarkColor | null {
  if (!color) return null;
  const known = HIGHLIGHT_COLORS.find((c) => c.name === color);
  if (known) return { bg: `rgb(${known.rgb} / 0.2)`, line: `rgb(${known.rgb} / 0.5)` };
  if (color === 'primary' || color === 'secondary') return { bg: `hsl(var(--${color}) / 0.24)`, line: `hsl(var(--${color}) / 0.6)` };
  return { bg: 'rgb(167 139 250 / 0.15)', line: 'rgb(167 139 250 / 0.4)' };
}

/** The composer's choice: the toolbar's five and the theme's primary colour. */
export const COMPOSER_COLORS: readonly { name: string; label: string; swatch: string }[] = [
  ...HIGHLIGHT_COLORS.map((c) => ({ name: c.name, label: c.label, swatch: c.hex })),
  { name: 'primary', label: '主题', swatch: 'hsl(var(--primary, 258 90% 76%))' },
];
