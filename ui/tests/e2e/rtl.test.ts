// Right to left: in Arabic every value that is not Arabic text (numbers, rates, dates,
// addresses, e-mail, DNS servers, names, versions, the core's own texts) sits in an isolated
// element with its own direction, and reads in its own order on screen. The screenshots of
// the dashboard, the server list and the settings go to artifacts/ui-screens/ (the README's
// copies in docs/ are refreshed from there).
import type { Page } from '@playwright/test';
import { test, expect } from '../support/fixtures';
import ar from '../../src/i18n/locales/ar';
import { ARTIFACTS, LONG_USER, entry, openDashboard } from './dashboard.support';

const ARABIC_TEXTS = new Set(Object.values(ar).map((text) => text.trim()));

type Loose = { text: string; parent: string };

// Text nodes holding letters or digits but no Arabic letter, that are not the Arabic table's
// own words, and that are not inside a <bdi> or an element with a dir attribute of its own.
// For each isolating element found, its computed unicode-bidi must really isolate.
async function looseValues(page: Page): Promise<{ loose: Loose[]; notIsolating: string[]; checked: number }> {
  return page.evaluate((tableTexts) => {
    const table = new Set(tableTexts);
    const loose: Loose[] = [];
    const notIsolating = new Set<string>();
    let checked = 0;
    const walker = document.createTreeWalker(document.getElementById('root')!, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const text = n.textContent ?? '';
      const parent = n.parentElement!;
      if (parent.closest('svg, style, script') || !parent.getClientRects().length) continue;
      if (!/[\p{L}\p{N}]/u.test(text) || /\p{Script=Arabic}/u.test(text)) continue;
      if (table.has(text.trim())) continue;
      checked++;
      const isolating = parent.closest('bdi, [dir]:not(html)');
      if (!isolating) {
        loose.push({ text: text.trim(), parent: parent.outerHTML.slice(0, 120) });
        continue;
      }
      const bidi = getComputedStyle(isolating).unicodeBidi;
      if (!['isolate', 'isolate-override', 'plaintext'].includes(bidi)) notIsolating.add(`${isolating.tagName} ${bidi}`);
    }
    return { loose, notIsolating: [...notIsolating], checked };
  }, [...ARABIC_TEXTS]);
}

// The screen x of each character of an element's text, in reading order.
const characterXs = (page: Page, selector: string) =>
  page.locator(selector).first().evaluate((el) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const xs: number[] = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      for (let i = 0; i < (n.textContent ?? '').length; i++) {
        if (!(n.textContent ?? '')[i].trim()) continue;
        const range = document.createRange();
        range.setStart(n, i);
        range.setEnd(n, i + 1);
        xs.push(range.getBoundingClientRect().left);
      }
    }
    return xs;
  });

const increasing = (xs: number[]) => xs.every((x, i) => i === 0 || x > xs[i - 1]);

async function expectIsolated(page: Page, screen: string) {
  const { loose, notIsolating, checked } = await looseValues(page);
  expect(loose, `${screen}: values not isolated`).toEqual([]);
  expect(notIsolating, `${screen}: isolating elements that do not isolate`).toEqual([]);
  expect(checked, `${screen}: values found`).toBeGreaterThan(0);
}

test('Arabic: every value is isolated and reads in its own order; the layout mirrors', async ({ page }) => {
  test.setTimeout(90_000);
  const user = { ...LONG_USER, email: 'anna.smith@example.test' };
  const bridge = await openDashboard(
    page,
    {
      get_saved_auth: { ok: { user } },
      refresh_user: { ok: user },
      connect_vpn: { ok: {} },
      'plugin:updater|check': { ok: { rid: 1, version: '0.2.0' } },
      get_connection_stats: [{ ok: { download_bytes: 0, upload_bytes: 0 } }, { ok: { download_bytes: 4_194_304, upload_bytes: 3_145_728 } }],
    },
    {
      clock: true,
      storage: {
        'tarvexvpn-settings': JSON.stringify({ language: 'ar', dnsProvider: 'custom', customDns: '2606:4700::1111' }),
        'tarvexvpn-favorites': JSON.stringify(['gb-1']),
      },
    },
  );
  await expect(page.locator('html')).toHaveAttribute('dir', 'rtl');

  // dashboard, connected, with statistics and the update banner
  await entry(page, 'de-1').click();
  await page.getByTestId('main-button').click();
  await expect(page.getByTestId('dashboard')).toHaveAttribute('data-state', 'connected');
  await page.clock.runFor(2000);
  await expect(page.getByTestId('stat-rx-rate')).toHaveText('2.0 MB/s');
  await bridge.set('connect_vpn', { err: 'Connection failed: timeout after 30 s' });
  await expectIsolated(page, 'dashboard');

  // on screen: the unit stays right of its number, an address and an e-mail keep their order
  expect(increasing(await characterXs(page, '[data-testid="stat-rx-rate"]')), 'rate').toBe(true);
  expect(increasing(await characterXs(page, '[data-testid="address-ip"]')), 'address').toBe(true);
  expect(increasing(await characterXs(page, '[data-testid="dash-email"]')), 'e-mail').toBe(true);
  expect(increasing(await characterXs(page, '[data-testid="elapsed"]')), 'elapsed time').toBe(true);

  // mirrored: the server list on the right, the settings button at the left end of the title bar
  const list = (await page.getByTestId('server-list').boundingBox())!;
  const gear = (await page.getByTestId('open-settings').boundingBox())!;
  const brand = (await page.locator('.dash-brand').boundingBox())!;
  expect(list.x + list.width).toBeCloseTo(900, 0);
  expect(gear.x).toBeLessThan(brand.x);
  await page.screenshot({ path: `${ARTIFACTS}/dashboard-ar.png` });
  await page.getByTestId('server-list').screenshot({ path: `${ARTIFACTS}/server-list-ar.png` });

  // a core text in the message box, and the server line while disconnected
  await page.getByTestId('main-button').click();
  await page.clock.runFor(500); // the button's hover growth settles
  await page.getByTestId('main-button').click();
  await expect(page.getByTestId('message')).toHaveText('Connection failed: timeout after 30 s');
  await expectIsolated(page, 'dashboard with a message');

  // settings: DNS addresses, the custom server, the language names, the version
  await page.getByTestId('open-settings').click();
  await page.getByTestId('language-toggle').click();
  await expectIsolated(page, 'settings');
  expect(increasing(await characterXs(page, '[data-testid="dns-adguard"] .dns-address')), 'DNS address').toBe(true);
  await expect(page.getByTestId('dns-custom-field')).toHaveAttribute('dir', 'ltr');
  await page.getByTestId('language-toggle').click();
  await page.locator('.panel-content').evaluate((el) => el.scrollTo(0, 0));
  await page.screenshot({ path: `${ARTIFACTS}/settings-ar.png` });

  // split tunnelling: application names
  await page.getByTestId('open-split').click();
  await expectIsolated(page, 'split tunnelling');
});

test('Arabic sign-in: the e-mail field is written left to right, a core text is isolated', async ({ page }) => {
  await openDashboard(page, {}, { storage: { 'tarvexvpn-settings': JSON.stringify({ language: 'ar' }) } });
  await page.getByTestId('open-settings').click();
  await page.getByTestId('sign-out').click();
  await expect(page.locator('[data-screen="login"]')).toBeVisible();
  const field = page.locator('input[type="email"]');
  await expect(field).toHaveAttribute('dir', 'ltr');
  await expect(field).toHaveCSS('text-align', 'right'); // the Arabic placeholder stays on the right
  await field.fill('anna@example.test');
  await expect(field).toHaveCSS('text-align', 'start');
  await page.locator('input[type="password"]').fill('pw');
  await page.locator('button[type="submit"]').click(); // no login answer scripted: the bridge's text
  await expect(page.getByRole('alert')).toBeVisible();
  await expectIsolated(page, 'sign-in');
});
