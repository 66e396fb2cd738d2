// The style sheet in Debian's Chromium: the tokens read back as the design
// tables give them, and each component family computes its sizes, paddings,
// radii, borders, positions and layers, on hover and keyboard focus, with
// reduced motion and on both sides of each width rule. The fixture markup is
// inserted into the served page; no route exists for it.
import { expect, test, type Page } from '@playwright/test';
import { useStudioForTests, type RunningStudio } from './support/studio';

const running = useStudioForTests();

const FIXTURE = `
<div id="fixture" class="page-shell">
  <button id="primary" class="btn btn-primary">Primary</button>
  <button id="secondary" class="btn btn-secondary">Secondary</button>
  <button id="small" class="btn btn-ghost btn-sm">Small</button>
  <button id="tiny" class="btn btn-ghost btn-xs">Tiny</button>
  <button id="plain">Plain</button>
  <button id="icon" class="btn-icon">x</button>
  <section id="card" class="card"><label class="field"><span id="label" class="field-label">Label</span><input id="card-input" /></label></section>
  <section class="card card--flat"><input id="flat-input" /></section>
  <section id="tinted" class="card" data-tint="2">Tint</section>
  <span id="badge" class="badge badge--success">Ready</span>
  <div id="segmented" class="segmented-control"><button class="active">A</button><button>B</button></div>
  <div class="ds-select ds-select--open"><button class="ds-select__trigger">x</button><ul id="menu" class="ds-select__menu"><li><div id="option" class="ds-select__option" aria-selected="true">A</div></li></ul></div>
  <div id="tabs" class="browser-tabs"><div class="browser-tabs-scroll"><button id="tab" class="browser-tab active">Tab</button></div></div>
  <div id="picker" class="preset-picker"><button class="preset-picker-option">A</button><button class="preset-picker-option">B</button></div>
  <span id="spinner" class="spinner"></span>
  <span id="dot" class="status-dot running"></span>
  <div id="empty" class="empty-state">Empty</div>
  <table class="data-table"><thead><tr><th id="th">H</th></tr></thead><tbody><tr><td id="td">D</td></tr></tbody></table>
  <div id="kpi-host" class="project-dashboard"><div class="module-dash-main"><div id="kpi" class="kpi-band"><div class="kpi-cell"></div></div></div></div>
  <div id="dash" class="module-dash-body"><div class="module-dash-main"></div><aside class="module-dash-sidebar"></aside></div>
  <ul id="provider-grid" class="provider-catalog-grid"><li>a</li><li>b</li></ul>
  <div id="load-row" class="control-inline-row model-load-row"><button class="btn">Load</button></div>
  <div id="feed" class="notification-feed-menu"><div id="feed-panel" class="notification-feed-menu-panel"></div></div>
</div>
<div id="overlay" class="app-dialog-overlay"></div>
<div id="dialog" class="app-dialog-content">Dialog</div>
<div id="stack" class="notification-toast-stack"><div id="toast" class="notification-toast notification-toast--warning">T</div></div>
<div id="banner-host" class="notification-banner-host"><div id="banner" class="notification-banner notification-banner--warning">B</div></div>
`;

async function openFixture(page: Page, studio: RunningStudio) {
  await page.goto(studio.launchUrl);
  await expect(page).toHaveURL(`${studio.origin}/home`);
  await page.evaluate((markup) => {
    document.getElementById('fixture-root')?.remove();
    const root = document.createElement('div');
    root.id = 'fixture-root';
    // Over the page, so the fixture is in view for the pointer.
    root.style.cssText = 'position: fixed; inset: 0; overflow: auto; z-index: 5000; background: var(--color-app-bg)';
    root.innerHTML = markup;
    document.body.append(root);
  }, FIXTURE);
}

const style = (page: Page, selector: string, property: string, pseudo?: string) =>
  page.evaluate(({ selector, property, pseudo }) => getComputedStyle(document.querySelector(selector)!, pseudo ?? null).getPropertyValue(property), { selector, property, pseudo });

const token = (page: Page, name: string) => page.evaluate((name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim(), name);

const columns = async (page: Page, selector: string) => (await style(page, selector, 'grid-template-columns')).trim().split(/\s+/).length;

test('the tokens read back as the design tables give them', async ({ page }) => {
  const studio = running();
  await openFixture(page, studio);
  const tokens: [string, string][] = [
    ['--color-app-bg', '#f5f1eb'],
    ['--color-accent', '#1e4637'],
    ['--color-text-primary', '#3d3a36'],
    ['--color-accent-focus-ring', '#1e463724'],
    ['--color-sky-hue', '228'],
    ['--space-1', '4px'],
    ['--space-8', '40px'],
    ['--radius-3', '8px'],
    ['--radius-lg', '16px'],
    ['--radius-pill', '999px'],
    ['--text-body-sm-size', '13px'],
    ['--text-overline-lh', '14px'],
    ['--control-height', '36px'],
    ['--z-toast', '1200'],
    ['--z-banner', '1150'],
    ['--z-modal', '1001'],
    ['--duration-spinner', '.6s'],
    ['--title-bar-height', '40px'],
    ['--settings-page-max-width', '880px'],
    ['--bp-workbench', '960px'],
    ['--tab-well-pad-block', '16px'],
  ];
  const read = await Promise.all(tokens.map(([name]) => token(page, name)));
  expect(Object.fromEntries(tokens.map(([name], i) => [name, read[i]]))).toEqual(Object.fromEntries(tokens));
  expect(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe('light');
});

test('component families compute their sizes, layers, hover and focus styles', async ({ page }) => {
  const studio = running();
  await page.setViewportSize({ width: 1280, height: 900 });
  await openFixture(page, studio);
  const rows: [string, string, string][] = [
    ['#primary', 'min-height', '36px'],
    ['#primary', 'padding', '8px 16px'],
    ['#primary', 'border-radius', '8px'],
    ['#primary', 'background-color', 'rgb(30, 70, 55)'],
    ['#primary', 'font-size', '13px'],
    ['#small', 'min-height', '30px'],
    ['#small', 'padding', '0px 12px'],
    ['#tiny', 'min-height', '24px'],
    ['#icon', 'width', '30px'],
    ['#icon', 'border-radius', '6px'],
    ['#card', 'border-radius', '16px'],
    ['#card', 'padding', '16px'],
    ['#card', 'border-top-width', '1px'],
    ['#card-input', 'background-color', 'rgb(247, 244, 239)'],
    ['#card-input', 'padding-top', '7.5px'],
    ['#card-input', 'min-height', '36px'],
    ['#flat-input', 'background-color', 'rgb(247, 244, 239)'],
    ['#label', 'text-transform', 'uppercase'],
    ['#label', 'font-size', '12px'],
    ['#badge', 'border-radius', '999px'],
    ['#badge', 'padding', '2px 8px'],
    ['#badge', 'font-size', '11px'],
    ['#segmented', 'border-radius', '10px'],
    ['#segmented', 'padding', '4px'],
    ['#menu', 'position', 'absolute'],
    ['#menu', 'z-index', '1101'],
    ['#option', 'background-color', 'rgb(232, 240, 236)'],
    ['#tab', 'min-height', '30px'],
    ['#tab', 'z-index', '1'],
    ['#spinner', 'width', '16px'],
    ['#spinner', 'animation-name', 'spin'],
    ['#dot', 'width', '8px'],
    ['#empty', 'max-width', '368px'],
    ['#th', 'padding', '8px 12px'],
    ['#td', 'vertical-align', 'top'],
    ['#overlay', 'position', 'fixed'],
    ['#overlay', 'z-index', '1000'],
    ['#dialog', 'z-index', '1001'],
    ['#dialog', 'border-radius', '8px'],
    ['#dialog', 'padding', '20px'],
    ['#stack', 'position', 'fixed'],
    ['#stack', 'right', '16px'],
    ['#stack', 'bottom', '16px'],
    ['#stack', 'z-index', '1200'],
    ['#stack', 'flex-direction', 'column-reverse'],
    ['#stack', 'pointer-events', 'none'],
    ['#toast', 'pointer-events', 'auto'],
    ['#toast', 'padding', '12px'],
    ['#toast', 'border-radius', '6px'],
    ['#banner-host', 'z-index', '1150'],
    ['#banner-host', 'top', '40px'],
    ['#banner', 'min-height', '44px'],
    ['#feed-panel', 'border-radius', '10px'],
    ['#feed-panel', 'padding', '12px'],
  ];
  const actual = await Promise.all(rows.map(([selector, property]) => style(page, selector, property)));
  expect(rows.map(([selector, property], i) => `${selector} ${property}: ${actual[i]}`)).toEqual(rows.map(([selector, property, value]) => `${selector} ${property}: ${value}`));

  // A toast and a banner of one tone share the soft background.
  expect(await style(page, '#toast', 'background-color')).toBe(await style(page, '#banner', 'background-color'));
  // The tinted card takes its tint and the accent border at 14 %.
  expect(await style(page, '#tinted', 'border-top-color')).toBe('rgba(30, 70, 55, 0.14)');
  expect(await columns(page, '#picker')).toBe(2);

  // The scrim covers the page as it should; set it aside for the pointer.
  await page.evaluate(() => ['overlay', 'dialog'].forEach((id) => (document.getElementById(id)!.style.visibility = 'hidden')));
  await page.locator('#secondary').hover();
  // Colours change over a transition; wait for it to settle.
  await expect.poll(() => style(page, '#secondary', 'border-top-color')).toBe('rgba(30, 70, 55, 0.22)');
  await page.locator('#primary').focus();
  await expect.poll(() => style(page, '#primary', 'box-shadow')).toContain('0px 0px 0px 3px');
  expect(await style(page, '#primary', 'outline-style')).toBe('none');
  await page.locator('#plain').focus();
  expect(await style(page, '#plain', 'outline-width')).toBe('2px');
  expect(await style(page, '#plain', 'outline-offset')).toBe('2px');
});

test('reduced motion stills the spinner, the toasts and the transitions', async ({ page }) => {
  const studio = running();
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await openFixture(page, studio);
  expect(await style(page, '#spinner', 'animation-name')).toBe('none');
  expect(await style(page, '#toast', 'animation-name')).toBe('none');
  expect(await style(page, '#dialog', 'animation-name')).toBe('none');
  expect(await token(page, '--transition')).toMatch(/^0s/);
});

test('the width rules switch on both sides of each threshold', async ({ page }) => {
  const studio = running();
  await openFixture(page, studio);
  const at = async (width: number) => {
    await page.setViewportSize({ width, height: 800 });
    return {
      kpi: await columns(page, '#kpi'),
      dash: await columns(page, '#dash'),
      providers: await columns(page, '#provider-grid'),
      tabWell: await token(page, '--tab-well-pad-block'),
      loadRow: await style(page, '#load-row', 'flex-direction'),
    };
  };
  expect(await at(1100)).toMatchObject({ kpi: 5 });
  expect(await at(1099)).toMatchObject({ kpi: 2 });
  expect(await at(961)).toMatchObject({ dash: 2, providers: 2 });
  expect(await at(960)).toMatchObject({ dash: 1, providers: 1 });
  expect(await at(769)).toMatchObject({ tabWell: '16px' });
  expect(await at(768)).toMatchObject({ tabWell: '12px' });
  expect(await at(481)).toMatchObject({ loadRow: 'row' });
  expect(await at(480)).toMatchObject({ loadRow: 'column' });
});
