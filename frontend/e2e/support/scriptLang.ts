// Which text of a screen in a script Latin fonts lack is not marked as such:
// every text node and field value holding Myanmar letters must sit under
// lang="my" and be drawn in a font stack that leads with a Myanmar font.
// Each finding reads `<element> lang=<lang> font=<first font>: <text>`.
import type { Page } from '@playwright/test';

export async function unmarkedMyanmarText(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const myanmar = /[\u1000-\u109F]/;
    const found = new Set<string>();
    const check = (element: Element, text: string) => {
      const lang = element.closest('[lang]')?.getAttribute('lang') ?? '';
      const font = getComputedStyle(element).fontFamily.split(',')[0]?.trim() ?? '';
      if (lang.split('-')[0] === 'my' && font === '"Noto Sans Myanmar"') return;
      const name = `${element.tagName.toLowerCase()}${element.className && typeof element.className === 'string' ? `.${element.className.trim().split(/\s+/).join('.')}` : ''}`;
      found.add(`${name} lang=${lang || '(none)'} font=${font}: ${text.trim().slice(0, 40)}`);
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.nodeValue ?? '';
      if (myanmar.test(text) && node.parentElement && !node.parentElement.closest('script, style')) check(node.parentElement, text);
    }
    for (const field of document.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>('textarea, input')) {
      if (myanmar.test(field.value)) check(field, field.value);
    }
    return [...found];
  });
}
