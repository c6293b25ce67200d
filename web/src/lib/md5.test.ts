import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { md5Hex } from './md5';

describe('md5Hex', () => {
  it.each([
    ['', 'd41d8cd98f00b204e9800998ecf8427e'],
    ['abc', '900150983cd24fb0d6963f7d28e17f72'],
    ['The quick brown fox jumps over the lazy dog', '9e107d9d372bb6826bd81d3542a419d6'],
  ])('%j', (text, want) => expect(md5Hex(text)).toBe(want));

  // Lengths around the 56- and 64-byte padding boundaries, and text beyond ASCII, against Node's.
  it('agrees with Node at every padding boundary and on UTF-8 text', () => {
    const texts = [...Array.from({ length: 140 }, (_, n) => 'x'.repeat(n)), '林语堂 ada@example.org', 'é\u{1F600}'];
    for (const t of texts) expect(md5Hex(t), JSON.stringify(t)).toBe(createHash('md5').update(t, 'utf8').digest('hex'));
  });
});
