export const PRODUCT_NAME = 'Tal Mosk Studio';

/** The title bar's text: the product name alone, or the product name and the page's title. */
export function titleBarText(title: string): string {
  return title === PRODUCT_NAME ? PRODUCT_NAME : `${PRODUCT_NAME} · ${title}`;
}
