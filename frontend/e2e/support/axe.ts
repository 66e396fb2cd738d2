// The accessibility check the browser tests keep: axe-core's default rules,
// every impact, run on the screen as it stands. Each violation reads
// "<rule> (<impact>): <element>".
import AxeBuilder from '@axe-core/playwright';
import type { Page } from '@playwright/test';

export async function axeViolations(page: Page): Promise<string[]> {
  // A toast fading in or out reads paler than it is. With reduced motion a toast that starts to leave while axe reads
  // the page stays opaque until it goes; the finite animations already running end first (spinners run on).
  await page.emulateMedia({ reducedMotion: 'reduce' });
  try {
    await page.evaluate(() =>
      Promise.all(document.getAnimations().filter((animation) => animation.effect?.getComputedTiming().iterations !== Infinity).map((animation) => animation.finished.catch(() => undefined))),
    );
    const result = await new AxeBuilder({ page }).analyze();
    return result.violations.flatMap((violation) => violation.nodes.map((node) => `${violation.id} (${violation.impact ?? 'unrated'}): ${node.target.join(' ')}`));
  } finally {
    await page.emulateMedia({ reducedMotion: null });
  }
}
