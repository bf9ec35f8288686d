// Corrupt or foreign values in the page's stored preferences: the page starts on its
// defaults for the broken key, shows a full screen (never a blank one) and throws nothing.
import type { Page } from '@playwright/test';
import { test, expect } from '../support/fixtures';
import { installFakeBridge } from '../support/fake-bridge';
import { openDashboard, settingsOf } from './dashboard.support';

const SETTINGS = 'tarvexvpn-settings';
const FAVORITES = 'tarvexvpn-favorites';
const LAST_SERVER = 'tarvexvpn-last-server-id';
const SPLIT = 'tarvexvpn-split-tunnel';

// Each case seeds some keys with damaged text; the rest stay empty.
const CASES: [string, Record<string, string>][] = [
  ['settings: not JSON', { [SETTINGS]: '{"killSwitch": tr' }],
  ['settings: JSON null', { [SETTINGS]: 'null' }],
  ['settings: an array', { [SETTINGS]: '[1,2,3]' }],
  ['settings: a string', { [SETTINGS]: '"dark"' }],
  ['settings: wrong types', { [SETTINGS]: '{"killSwitch":"yes","autoConnect":1,"dnsProvider":7,"language":"xx","theme":{}}' }],
  ['settings: a prototype key', { [SETTINGS]: '{"__proto__":{"killSwitch":true},"constructor":5}' }],
  ['favourites: an object', { [FAVORITES]: '{"de-1":true}' }],
  ['favourites: mixed values', { [FAVORITES]: '[null,1,{},"de-1",["x"]]' }],
  ['favourites: not JSON', { [FAVORITES]: '[de-1' }],
  ['last server: unknown id', { [LAST_SERVER]: 'no-such-server' }],
  ['last server: control bytes', { [LAST_SERVER]: '\u0000\u001b[2J' }],
  ['split tunnel: apps not a list', { [SPLIT]: '{"enabled":"on","mode":5,"apps":"chrome"}' }],
  ['split tunnel: broken apps', { [SPLIT]: '{"apps":[null,1,{"id":5},{"name":"x"}]}' }],
  ['everything broken at once', { [SETTINGS]: '}', [FAVORITES]: '{', [LAST_SERVER]: '', [SPLIT]: '[' }],
  ['a very long value', { [SETTINGS]: JSON.stringify({ customDns: 'x'.repeat(20_000) }) }],
];

// Uncaught errors of the page (the scripted bridge's own console notes are not the page's).
function collectErrors(page: Page): string[] {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  return errors;
}

async function expectFullScreen(page: Page, screen: string) {
  const shown = page.locator(`[data-screen="${screen}"]`);
  await expect(shown).toBeVisible();
  expect((await shown.innerText()).trim().length).toBeGreaterThan(20);
  // The screens lay out through display: contents, so the page root carries the size.
  const box = await page.locator('#root').boundingBox();
  expect(box?.height ?? 0).toBeGreaterThan(300);
}

for (const [name, storage] of CASES) {
  test(`${name}: the dashboard and settings open on defaults`, async ({ page }) => {
    const errors = collectErrors(page);
    await openDashboard(page, {}, { storage });
    await expectFullScreen(page, 'dashboard');
    await expect(page.getByTestId('main-button')).toBeVisible();

    await page.getByTestId('open-settings').click();
    await expect(page.getByTestId('settings')).toBeVisible();
    if (storage[SETTINGS] !== undefined && !name.includes('long')) {
      for (const toggle of ['toggle-autoconnect', 'toggle-killswitch', 'toggle-autowifi'])
        await expect(page.getByTestId(toggle)).toHaveAttribute('data-on', 'false');
      await expect(page.getByTestId('version-line')).toHaveText('TarvexVPN · v0.1.16');
    }
    // A change is stored as a whole, well-formed record.
    await page.getByTestId('toggle-killswitch').click();
    const settings = await settingsOf(page);
    expect(typeof settings).toBe('object');
    expect(typeof settings.killSwitch).toBe('boolean');
    expect(errors).toEqual([]);
  });
}

for (const [name, storage] of CASES) {
  test(`${name}: the sign-in screen is shown whole`, async ({ page }) => {
    const errors = collectErrors(page);
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem('seeded')) return;
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      sessionStorage.setItem('seeded', '1');
    }, storage);
    await installFakeBridge(page, { get_saved_auth: { ok: null } });
    await page.goto('/');
    await expectFullScreen(page, 'login');
    await expect(page.locator('button[type="submit"]')).toBeVisible();
    expect(errors).toEqual([]);
  });
}
