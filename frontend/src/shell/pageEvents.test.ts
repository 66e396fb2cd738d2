// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { dispatchChapterProposalsChanged, onChapterProposalsChanged } from './pageEvents';

describe('chapter proposals changed', () => {
  it('reaches only the screens of the same project, until they stop listening', () => {
    const target = new EventTarget();
    const reloads: string[] = [];
    const stop = onChapterProposalsChanged('/books/a', () => reloads.push('a'), target);
    onChapterProposalsChanged('/books/b', () => reloads.push('b'), target);
    dispatchChapterProposalsChanged('/books/a', target);
    stop();
    dispatchChapterProposalsChanged('/books/a', target);
    expect(reloads).toEqual(['a']);
  });
});
