import { graphemes, normalForm, paragraphs, sentences, words, changeRatio, diffTexts, alignSequences } from '../src/compare/diff';
Object.assign(window, { prof: { graphemes, normalForm, paragraphs, sentences, words, changeRatio, diffTexts, alignSequences } });
