// The document-wide rules of the theme, read back from the running page.
import { test, expect } from '../support/fixtures';
import { installFakeBridge } from '../support/fake-bridge';

test('colour variables, document rules and the named animations', async ({ page }) => {
  await installFakeBridge(page, { get_saved_auth: { ok: null } });
  await page.goto('/');
  await expect(page.locator('[data-screen="login"]')).toBeVisible();

  const theme = await page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    const vars = Object.fromEntries(
      ['--bg', '--card', '--border', '--text', '--text-secondary', '--muted', '--green'].map((v) => [
        v,
        // the minifier may write 0.5 as .5
        root.getPropertyValue(v).trim().replace(/([ ,(])\.(\d)/g, '$10.$2'),
      ]),
    );
    const frames = new Set<string>();
    const walk = (rules: CSSRuleList) => {
      for (const r of Array.from(rules)) {
        if (r instanceof CSSKeyframesRule) frames.add(r.name);
        if ('cssRules' in r && !(r instanceof CSSKeyframesRule)) walk((r as CSSGroupingRule).cssRules);
      }
    };
    for (const sheet of Array.from(document.styleSheets)) walk(sheet.cssRules);
    const body = getComputedStyle(document.body);
    const field = getComputedStyle(document.querySelector('input')!);
    const placeholder = getComputedStyle(document.querySelector('input')!, '::placeholder');
    return {
      vars,
      frames: [...frames].sort(),
      bodyBg: body.backgroundColor,
      bodyImage: body.backgroundImage,
      color: body.color,
      userSelect: body.userSelect,
      fieldSelect: field.userSelect,
      font: body.fontFamily,
      overflow: ['html', 'body', '#root'].map((s) => getComputedStyle(document.querySelector(s)!).overflow),
      sizes: ['html', 'body', '#root'].map((s) => {
        const r = document.querySelector(s)!.getBoundingClientRect();
        return [r.width, r.height];
      }),
      boxSizing: field.boxSizing,
      placeholderColor: placeholder.color,
      transition: [field.transitionDuration, getComputedStyle(document.querySelector('button')!).transitionDuration],
    };
  });

  expect(theme.vars).toEqual({
    '--bg': '#060b1f',
    '--card': 'rgba(14, 26, 58, 0.549)',
    '--border': 'rgba(125, 211, 252, 0.078)',
    '--text': '#f1f8ff',
    '--text-secondary': '#94b6da',
    '--muted': '#5c7ba4',
    '--green': '#38bdf8',
  });
  expect(theme.frames).toEqual(
    expect.arrayContaining(['fadeIn', 'glow', 'logo-breathe', 'pulse-teal', 'pulseRing', 'slideIn', 'spin']),
  );
  expect(theme.bodyBg).toBe('rgb(6, 11, 31)');
  expect(theme.bodyImage).toContain('rgba(37, 99, 235, 0.18)');
  expect(theme.color).toBe('rgb(241, 248, 255)');
  expect(theme.userSelect).toBe('none');
  expect(theme.fieldSelect).toBe('text');
  expect(theme.font).toMatch(/^Inter, -apple-system, BlinkMacSystemFont, sans-serif$/);
  expect(theme.overflow).toEqual(['hidden', 'hidden', 'hidden']);
  expect(theme.sizes).toEqual([[900, 580], [900, 580], [900, 580]]);
  expect(theme.boxSizing).toBe('border-box');
  expect(theme.placeholderColor).toBe('rgb(92, 123, 164)');
  expect(theme.transition).toEqual(['0.2s', '0.2s']);
});

test('the sign-in column fades in and the logo breathes with the set timings', async ({ page }) => {
  await installFakeBridge(page, { get_saved_auth: { ok: null } });
  await page.goto('/');
  const column = page.locator('.login-column');
  await expect(column).toHaveCSS('animation-name', 'fadeIn');
  await expect(column).toHaveCSS('animation-duration', '0.4s');
  const logo = page.locator('img[src="/logo.png"]');
  await expect(logo).toHaveCSS('width', '96px');
  // The glow breathes on a pre-drawn layer over the logo; the logo itself animates nothing.
  await expect(logo).toHaveCSS('animation-name', 'none');
  const glow = await logo.evaluate((img) => {
    const layer = getComputedStyle(img.parentElement!, '::after');
    return [layer.animationName, layer.animationDuration, layer.animationIterationCount, layer.backgroundImage];
  });
  expect(glow.slice(0, 3)).toEqual(['logo-breathe', '4s', '2']);
  expect(glow[3]).toMatch(/logo-glow.*\.png/);
  await expect(page.locator('.login-form')).toHaveCSS('width', '320px');
});

test('animations hold while the page is hidden and are off for reduced motion', async ({ page }) => {
  await installFakeBridge(page, { get_saved_auth: { ok: null } });
  await page.goto('/');
  await expect(page.locator('[data-screen="login"]')).toBeVisible();
  const running = () => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length);

  // A hidden page (the window in the tray) pauses every animation.
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  expect(await page.evaluate(() => document.documentElement.classList.contains('page-hidden'))).toBe(true);
  await expect.poll(running).toBe(0);
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  expect(await page.evaluate(() => document.documentElement.classList.contains('page-hidden'))).toBe(false);

  await page.emulateMedia({ reducedMotion: 'reduce' });
  await expect.poll(() => page.evaluate(() => document.getAnimations().length)).toBe(0);
});
