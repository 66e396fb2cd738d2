import { describe, expect, it } from 'vitest';
import { validateProjectSearch } from './projectSearch';

describe('validateProjectSearch', () => {
  it.each([
    ['an empty search', {}, {}],
    ['text ids', { chapter: 'c1', threadId: 't', worldEntry: 'w' }, { chapter: 'c1', threadId: 't', worldEntry: 'w' }],
    ['a numeric chapter id as text', { chapter: 12 }, { chapter: '12' }],
    ['choices in their sets', { rail: 'batch', mode: 'draft', inspector: 'run', panel: 'models', memoryTab: 'world' },
      { rail: 'batch', mode: 'draft', inspector: 'run', panel: 'models', memoryTab: 'world' }],
    ['the old decision memory tab as absent', { memoryTab: 'decision', chapter: 'c' }, { chapter: 'c' }],
    ['unknown keys dropped', { chapter: 'c', utm: 'x' }, { chapter: 'c' }],
  ])('accepts %s', (_name, raw, expected) => {
    expect(validateProjectSearch(raw)).toEqual(expected);
  });

  it.each([
    ['a rail of world', { rail: 'world' }, /rail/],
    ['an unknown inspector', { inspector: 'debug' }, /inspector/],
    ['an object as chapter', { chapter: { id: 1 } }, /chapter/],
    ['a boolean mode', { mode: true }, /mode/],
  ])('refuses %s', (_name, raw, message) => {
    expect(() => validateProjectSearch(raw)).toThrow(message);
  });
});
