// Nothing clipped or overlapping at the window's size (900 × 580): every screen in its most
// crowded states, in each of the seventeen languages, measured from bounding boxes.
import type { Page } from '@playwright/test';
import { test, expect } from '../support/fixtures';
import { installFakeBridge } from '../support/fake-bridge';
import { layoutFaults } from '../support/layout';
import { LONG_USER, dashboardScript } from './dashboard.support';

const LANGUAGES = ['ru', 'en', 'es', 'pt', 'de', 'fr', 'it', 'tr', 'pl', 'uk', 'ar', 'zh', 'ja', 'ko', 'id', 'vi', 'fa'];

// Long values everywhere a value can be long.
const EMAIL = 'anna-maria.very-long-mailbox-name.for-testing@subscriptions.example.test';
const LONG_SERVER = {
  id: 'long-1',
  name: 'Frankfurt am Main — Sachsenhausen Nord, Streaming Premium 10 Gbit/s',
  country: 'Bundesrepublik Deutschland (Federal Republic of Germany)',
  country_code: 'de',
  ip_address: '198.18.123.234',
  is_active: true,
  current_load: 55,
};
const SERVERS = [
  LONG_SERVER,
  { ...LONG_SERVER, id: 'long-2', country_code: 'gb-wls', current_load: 90, is_active: false },
  { ...LONG_SERVER, id: 'long-3', country_code: '', ip_address: '198.18.0.3', current_load: 5 },
];
// The core quotes its setup log in the tunnel timeout message: the longest texts it sends.
const LONG_ERROR =
  'Туннель не поднялся за 30 секунд. Журнал установки: [setup] starting boringtun on utun99; ' +
  '[setup] peer configured; [setup] route add -host 198.18.123.234; [setup] waiting for handshake… ' +
  'no handshake after 10 s; [setup] networksetup -setdnsservers Wi-Fi 1.1.1.1; teardown done.';
const OFFER = { rid: 7, version: '0.2.0-beta.12+build.2026', currentVersion: '0.1.16' };

async function expectNoFaults(page: Page, state: string) {
  const faults = await layoutFaults(page);
  expect.soft(faults, `${state}:\n${faults.map((f) => `  ${f.kind} ${f.where}: ${f.detail}`).join('\n')}`).toEqual([]);
}

for (const lang of LANGUAGES) {
  test(`every screen fits in ${lang}`, async ({ page }) => {
    test.setTimeout(120_000);
    await page.addInitScript((code) => {
      if (sessionStorage.getItem('seeded')) return;
      localStorage.setItem('tarvexvpn-settings', JSON.stringify({ language: code }));
      localStorage.setItem('tarvexvpn-favorites', JSON.stringify(['long-1']));
      sessionStorage.setItem('seeded', '1');
    }, lang);
    const user = { ...LONG_USER, email: EMAIL };
    const bridge = await installFakeBridge(
      page,
      dashboardScript({
        get_saved_auth: { ok: null },
        login: [{ err: LONG_ERROR }, { ok: { token: 't', user } }],
        register: { err: LONG_ERROR },
        refresh_user: { ok: user },
        get_servers: { ok: SERVERS },
        ping_server: [{ ok: 42 }, { ok: 180 }, { err: 'unreachable' }],
        'plugin:updater|check': { ok: OFFER },
        connect_vpn: [{ err: LONG_ERROR }, { hold: true }],
        get_connection_stats: { ok: { download_bytes: 987_654_321_012, upload_bytes: 5_368_709_120 } },
      }),
    );
    await page.goto('/');

    // sign-in with a message, then registration with a message
    const email = page.locator('input[type="email"]');
    await email.fill(EMAIL);
    await page.locator('input[type="password"]').fill('pw');
    await page.locator('button[type="submit"]').click();
    await expect(page.getByRole('alert')).toBeVisible();
    await expectNoFaults(page, 'sign-in with a message');
    await page.locator('.login-link').click();
    await page.locator('button[type="submit"]').click();
    await expect(page.getByRole('alert')).toBeVisible();
    await expectNoFaults(page, 'registration with a message');
    await page.locator('.login-link').click();
    await page.locator('button[type="submit"]').click();

    // dashboard: banner, a long server chosen, a failed connect's message and the server line
    const dashboard = page.getByTestId('dashboard');
    await expect(dashboard).toBeVisible();
    await expect(page.getByTestId('update-banner')).toBeVisible();
    await page.locator('[data-testid="server-entry"][data-id="long-1"]').click();
    await page.getByTestId('main-button').click();
    await expect(page.getByTestId('message')).toBeVisible();
    await expect(page.getByTestId('server-line')).toBeVisible();
    await expectNoFaults(page, 'disconnected with banner, message and server line');

    // connecting from the tray keeps the message
    await bridge.emit('tray-toggle-vpn');
    await expect(dashboard).toHaveAttribute('data-state', 'connecting');
    await expectNoFaults(page, 'connecting with banner, message and server line');

    // connected: timer, statistics, banner and the message left over
    await bridge.resolve('connect_vpn', {});
    await expect(dashboard).toHaveAttribute('data-state', 'connected');
    await expect(page.getByTestId('stats-strip')).toBeVisible();
    await expect(page.getByTestId('elapsed')).toBeVisible();
    await expect(page.getByTestId('message')).toBeVisible();
    await expectNoFaults(page, 'connected with banner, statistics and message');
    // the column clips its glows without being scrollable, not even by a script
    const scrolled = await page.locator('.dash-main').evaluate((el) => {
      el.scrollTop = 200;
      el.scrollLeft = 200;
      return [el.scrollTop, el.scrollLeft];
    });
    expect(scrolled).toEqual([0, 0]);

    // the banner while installing
    await bridge.set('plugin:updater|download_and_install', { hold: true });
    await page.getByTestId('update-button').click();
    await expect(page.getByTestId('update-banner')).toHaveAttribute('data-installing', 'true');
    await expectNoFaults(page, 'connected while an update installs');

    // settings with the custom DNS field and the language list open, at the top and the bottom
    await page.getByTestId('open-settings').click();
    await page.getByTestId('dns-custom').click();
    await page.getByTestId('dns-custom-field').fill('2606:4700:4700::1111, 2606:4700:4700::1001, 9.9.9.9');
    await page.getByTestId('language-toggle').click();
    await expect(page.getByTestId('language-list')).toBeVisible();
    await expectNoFaults(page, 'settings');
    await page.locator('.panel-content').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await expectNoFaults(page, 'settings scrolled to the end');

    // split tunnelling
    await page.getByTestId('open-split').click();
    await expect(page.getByTestId('split-tunnel')).toBeVisible();
    await expectNoFaults(page, 'split tunnelling');
  });
}
