import { describe, expect, it } from 'vitest';
import { linkPersons, parseLocate } from './deepLinks';

describe('locate query', () => {
  it.each([
    ['html:S2.p1', { kind: 'html', id: 'S2.p1' }],
    ['block:b%3A7', { kind: 'block', id: 'b:7' }],
    ['block:', null],
    ['page:3', null],
    ['html:%E0%A4%A', null],
    [null, null],
  ])('%s', (value, want) => expect(parseLocate(value)).toEqual(want));
});

describe('person links of a block', () => {
  const ada = { id: 'p1', name: 'Ada Lovelace', aliases: ['Lovelace', 'A', 'the'] };
  const lin = { id: 'p2', name: '林语堂' };
  it('longest names first, never overlapping, Latin names on word boundaries only', () => {
    const pieces = linkPersons('Ada Lovelace met Lovelaces; Lovelace wrote.', [ada]);
    expect(pieces).toEqual(['', { text: 'Ada Lovelace', person: ada }, ' met Lovelaces; ', { text: 'Lovelace', person: ada }, ' wrote.'].filter((p) => p !== ''));
  });
  it('CJK names match inside CJK text, short names and stop words never', () => {
    expect(linkPersons('我读林语堂的书', [lin, ada])).toEqual(['我读', { text: '林语堂', person: lin }, '的书']);
    expect(linkPersons('A the B', [ada])).toEqual(['A the B']);
  });
  it('a block without persons is one plain piece', () => {
    expect(linkPersons('plain', undefined)).toEqual(['plain']);
  });
});
