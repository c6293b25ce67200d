import { describe, expect, it } from 'vitest';
import { markColor } from './colors';

describe('mark colours', () => {
  it.each([
    ['yellow', { bg: 'rgb(251 191 36 / 0.2)', line: 'rgb(251 191 36 / 0.5)' }],
    ['orange', { bg: 'rgb(251 146 60 / 0.2)', line: 'rgb(251 146 60 / 0.5)' }],
    ['primary', { bg: 'hsl(var(--primary) / 0.24)', line: 'hsl(var(--primary) / 0.6)' }],
    ['secondary', { bg: 'hsl(var(--secondary) / 0.24)', line: 'hsl(var(--secondary) / 0.6)' }],
    ['violet', { bg: 'rgb(167 139 250 / 0.15)', line: 'rgb(167 139 250 / 0.4)' }],
    ['#123456', { bg: 'rgb(167 139 250 / 0.15)', line: 'rgb(167 139 250 / 0.4)' }],
    [null, null],
  ])('%s', (color, want) => expect(markColor(color)).toEqual(want));
});
