// The settings and split-tunnelling screens against the scripted bridge.
import type { Page } from '@playwright/test';
import { test, expect } from '../support/fixtures';
import { ARTIFACTS, entry, openDashboard, settingsOf, stored } from './dashboard.support';

async function openSettings(page: Page) {
  await page.getByTestId('open-settings').click();
  await expect(page.getByTestId('settings')).toBeVisible();
}

// Where a toggle's knob sits once its slide has ended: px from the toggle's left edge.
async function knobOffset(page: Page, testId: string): Promise<number> {
  return page.getByTestId(testId).evaluate(async (el) => {
    await Promise.all(el.getAnimations({ subtree: true }).map((a) => a.finished.catch(() => {})));
    await new Promise((r) => setTimeout(r, 300)); // the 0.25 s transition
    const knob = getComputedStyle(el, '::after');
    const shift = new DOMMatrix(knob.transform === 'none' ? undefined : knob.transform).m41;
    return Math.round(parseFloat(knob.left) + shift);
  });
}

const DEFAULT_APPS = [
  ['chrome', 'Google Chrome'],
  ['firefox', 'Firefox'],
  ['edge', 'Microsoft Edge'],
  ['safari', 'Safari'],
  ['telegram', 'Telegram'],
  ['discord', 'Discord'],
  ['steam', 'Steam'],
  ['spotify', 'Spotify'],
  ['zoom', 'Zoom'],
  ['slack', 'Slack'],
].map(([id, name]) => ({ id, name, enabled: false }));

test('texts, toggles stored at once, unknown fields kept, and everything survives a reload', async ({ page }) => {
  await openDashboard(page, {}, { storage: { 'tarvexvpn-settings': JSON.stringify({ extra: 7 }) } });
  await page.getByTestId('open-settings').hover();
  await expect(page.getByTestId('open-settings')).toHaveAttribute('title', 'Настройки');
  await openSettings(page);
  await expect(page.getByTestId('settings')).toContainText('Подключение');
  await expect(page.getByTestId('version-line')).toHaveText('TarvexVPN · v0.1.16');
  await expect(page.getByTestId('open-split')).toContainText('Только на Android в этом релизе');
  await expect(page.getByTestId('open-split')).toContainText('Android');

  for (const toggle of ['toggle-autoconnect', 'toggle-killswitch', 'toggle-autowifi']) {
    await expect(page.getByTestId(toggle)).toHaveAttribute('data-on', 'false');
    await page.getByTestId(toggle).click();
    await expect(page.getByTestId(toggle)).toHaveAttribute('data-on', 'true');
  }
  await expect(page.getByTestId('toggle-killswitch')).toHaveCSS('background-image', /linear-gradient/);
  expect(await settingsOf(page)).toEqual({
    autoConnect: true,
    killSwitch: true,
    dnsProvider: 'cloudflare',
    customDns: '',
    theme: 'dark',
    language: 'ru',
    autoConnectUntrustedWifi: true,
    splitTunnelEnabled: false,
    extra: 7,
  });
  await page.getByTestId('toggle-autowifi').click();
  expect((await settingsOf(page)).autoConnectUntrustedWifi).toBe(false);
  await page.screenshot({ path: `${ARTIFACTS}/settings.png` });

  await page.reload();
  await openSettings(page);
  await expect(page.getByTestId('toggle-autoconnect')).toHaveAttribute('data-on', 'true');
  await expect(page.getByTestId('toggle-killswitch')).toHaveAttribute('data-on', 'true');
  await expect(page.getByTestId('toggle-autowifi')).toHaveAttribute('data-on', 'false');
});

test('DNS: four choices, the custom field, its text kept across providers, used by the next connect', async ({ page }) => {
  const bridge = await openDashboard(page, { connect_vpn: { ok: {} } });
  await openSettings(page);
  const addresses = await page.locator('.dns-address').allTextContents();
  expect(addresses).toEqual(['1.1.1.1', '8.8.8.8', '94.140.14.14', '—']);
  await expect(page.locator('.dns-label')).toHaveText(['Cloudflare', 'Google', 'AdGuard', 'Свой']);
  await expect(page.getByTestId('dns-cloudflare')).toHaveAttribute('data-chosen', 'true');
  await expect(page.getByTestId('dns-custom-field')).toHaveCount(0);

  await page.getByTestId('dns-custom').click();
  const field = page.getByTestId('dns-custom-field');
  await expect(field).toHaveAttribute('placeholder', '1.1.1.1');
  await field.pressSequentially('9.9.9');
  await expect(page.getByTestId('dns-custom')).toContainText('9.9.9');
  expect((await settingsOf(page)).customDns).toBe('9.9.9');
  await field.pressSequentially('.9');
  expect(await settingsOf(page)).toMatchObject({ dnsProvider: 'custom', customDns: '9.9.9.9' });

  await page.getByTestId('dns-google').click();
  await expect(page.getByTestId('dns-custom-field')).toHaveCount(0);
  expect(await settingsOf(page)).toMatchObject({ dnsProvider: 'google', customDns: '9.9.9.9' });
  await page.getByTestId('dns-custom').click();
  await expect(page.getByTestId('dns-custom-field')).toHaveValue('9.9.9.9');

  await page.getByTestId('toggle-killswitch').click();
  await page.getByTestId('back').click();
  await entry(page, 'de-1').click();
  await page.getByTestId('main-button').click();
  await expect(page.getByTestId('dashboard')).toHaveAttribute('data-state', 'connected');
  expect((await bridge.calls('connect_vpn'))[0].args).toEqual({
    serverId: 'de-1',
    killSwitch: true,
    dnsProvider: 'custom',
    customDns: '9.9.9.9',
  });
});

test('language picker: 17 languages in order with flags; Arabic turns the page right-to-left at once and stays', async ({ page }) => {
  await openDashboard(page);
  await openSettings(page);
  await expect(page.getByTestId('language-name')).toHaveText('Русский');
  expect(await knobOffset(page, 'toggle-killswitch')).toBe(3); // left to right: off at the left
  await expect(page.getByTestId('language-picker').locator('[data-flag]').first()).toHaveAttribute('data-flag', 'ru');
  await page.getByTestId('language-toggle').click();
  const list = page.getByTestId('language-list');
  await expect(list).toHaveCSS('max-height', '220px');
  const options = page.getByTestId('language-option');
  expect(await options.evaluateAll((els) => els.map((e) => e.getAttribute('data-code')))).toEqual(
    ['ru', 'en', 'es', 'pt', 'de', 'fr', 'it', 'tr', 'pl', 'uk', 'ar', 'zh', 'ja', 'ko', 'id', 'vi', 'fa'],
  );
  expect(await options.locator('[data-flag]').evaluateAll((els) => els.map((e) => e.getAttribute('data-flag')))).toEqual(
    ['ru', 'gb', 'es', 'br', 'de', 'fr', 'it', 'tr', 'pl', 'ua', 'sa', 'cn', 'jp', 'kr', 'id', 'vn', 'ir'],
  );
  await expect(options.nth(16)).toHaveText('فارسی');
  const current = page.locator('[data-testid="language-option"][data-current="true"]');
  await expect(current).toHaveAttribute('data-code', 'ru');
  await expect(current).toHaveCSS('color', 'rgb(56, 189, 248)');
  await expect(current).toHaveCSS('font-weight', '600');
  await expect(current).toHaveCSS('border-left-width', '2px');
  await page.screenshot({ path: `${ARTIFACTS}/settings-languages.png` });

  await page.locator('[data-code="ar"]').click();
  await expect(list).toHaveCount(0);
  await expect(page.locator('html')).toHaveAttribute('dir', 'rtl');
  await expect(page.locator('html')).toHaveAttribute('lang', 'ar');
  await expect(page.getByTestId('settings')).toBeVisible();
  await expect(page.getByTestId('language-name')).toHaveText('العربية');
  expect((await settingsOf(page)).language).toBe('ar');
  await expect(page.getByTestId('sign-out')).not.toContainText('Выйти из аккаунта');
  // mirrored: the back chevron points right, toggles slide the other way
  await expect(page.locator('.panel-back svg')).toHaveCSS('transform', 'matrix(-1, 0, 0, 1, 0, 0)');
  // the knob rests at the right when off and slides to the left when on
  await expect.poll(() => knobOffset(page, 'toggle-killswitch')).toBe(21);
  await page.getByTestId('toggle-killswitch').click();
  await expect.poll(() => knobOffset(page, 'toggle-killswitch')).toBe(3);
  await page.getByTestId('toggle-killswitch').click();
  await expect.poll(() => knobOffset(page, 'toggle-killswitch')).toBe(21);
  await page.screenshot({ path: `${ARTIFACTS}/settings-arabic.png` });

  await page.reload();
  await expect(page.locator('html')).toHaveAttribute('dir', 'rtl');
  await openSettings(page);
  await page.getByTestId('language-toggle').click();
  await expect(page.locator('[data-testid="language-option"][data-current="true"]')).toHaveAttribute('data-code', 'ar');
  await page.locator('[data-code="en"]').click();
  await expect(page.locator('html')).toHaveAttribute('dir', 'ltr');
  await expect(page.getByTestId('sign-out')).toContainText('Log out');
});

test('a stored language outside the seventeen: globe, no name, nothing highlighted; a choice repairs it', async ({ page }) => {
  await openDashboard(page, {}, { storage: { 'tarvexvpn-settings': JSON.stringify({ language: 'xx' }) } });
  await openSettings(page);
  await expect(page.getByTestId('language-picker').locator('[data-flag]').first()).toHaveAttribute('data-flag', 'globe');
  await expect(page.getByTestId('language-name')).toHaveText('');
  await page.getByTestId('language-toggle').click();
  await expect(page.locator('[data-testid="language-option"][data-current="true"]')).toHaveCount(0);
  await page.locator('[data-code="de"]').click();
  expect((await settingsOf(page)).language).toBe('de');
  await expect(page.locator('html')).toHaveAttribute('lang', 'de');
});

test('system settings shortcut: the address for the platform, a refusal ignored', async ({ page }) => {
  await page.addInitScript(() => Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'Win32' }));
  const bridge = await openDashboard(page, { 'plugin:opener|open_url': { err: 'address not allowed' } });
  await openSettings(page);
  await page.getByTestId('open-system-settings').click();
  await expect.poll(() => bridge.calls('plugin:opener|open_url')).toEqual([
    { name: 'plugin:opener|open_url', args: { url: 'ms-settings:network-vpn' } },
  ]);
  await expect(page.getByTestId('settings')).toBeVisible();
  await expect(page.getByRole('alert')).toHaveCount(0);
});

test('no system settings shortcut on Linux, which has no such setting', async ({ page }) => {
  await page.addInitScript(() => Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'Linux x86_64' }));
  await openDashboard(page);
  await openSettings(page);
  await expect(page.getByTestId('toggle-killswitch')).toBeVisible();
  await expect(page.getByTestId('open-system-settings')).toHaveCount(0);
});

test('system settings shortcut on a Mac', async ({ page }) => {
  await page.addInitScript(() => Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' }));
  const bridge = await openDashboard(page, { 'plugin:opener|open_url': { ok: null } });
  await openSettings(page);
  await page.getByTestId('open-system-settings').click();
  await expect
    .poll(async () => (await bridge.calls('plugin:opener|open_url')).map((c) => c.args.url))
    .toEqual(['x-apple.systempreferences:com.apple.preference.network']);
});

test('split tunnelling on a fresh installation writes the default record; its controls are inert; back lands on the dashboard', async ({ page }) => {
  await openDashboard(page);
  expect(await stored(page, 'tarvexvpn-split-tunnel')).toBeNull();
  await openSettings(page);
  await page.getByTestId('open-split').click();
  await expect(page.getByTestId('split-tunnel')).toBeVisible();
  await expect(page.getByTestId('settings')).toHaveCount(0);
  const written = await stored(page, 'tarvexvpn-split-tunnel');
  expect(JSON.parse(written!)).toEqual({ enabled: false, mode: 'exclude', apps: DEFAULT_APPS });
  await expect(page.getByTestId('split-tunnel')).toContainText('На десктопе недоступно — используйте Android');
  await expect(page.getByTestId('split-app')).toHaveCount(10);
  await expect(page.getByTestId('split-app').first()).toHaveCSS('opacity', '0.4');
  await expect(page.getByTestId('split-app').first()).toHaveCSS('cursor', 'not-allowed');
  await expect(page.getByTestId('split-master')).toHaveCSS('opacity', '0.5');
  await expect(page.locator('[data-testid="split-mode"][data-chosen="true"]')).toContainText('Все через VPN');
  await page.screenshot({ path: `${ARTIFACTS}/split-tunnelling.png` });

  await page.getByTestId('split-master').click();
  await page.getByTestId('split-mode').nth(1).click({ force: true });
  await page.getByTestId('split-app').nth(2).click({ force: true });
  await expect(page.getByTestId('split-master-toggle')).toHaveAttribute('data-on', 'false');
  await expect(page.locator('[data-testid="split-mode"][data-chosen="true"]')).toContainText('Все через VPN');
  expect(await stored(page, 'tarvexvpn-split-tunnel')).toBe(written);

  await page.getByTestId('back').click();
  await expect(page.getByTestId('dashboard')).toBeVisible();
  await expect(page.getByTestId('settings')).toHaveCount(0);
});

test('split tunnelling normalises a stored record and shows it as stored', async ({ page }) => {
  const storedRecord = {
    enabled: true,
    mode: 'include',
    note: 'kept',
    apps: [
      { name: 'Google Chrome', enabled: 1 },
      { id: 'mine', name: 'My App', enabled: true },
      { enabled: 'yes' },
    ],
  };
  await openDashboard(page, {}, { storage: { 'tarvexvpn-split-tunnel': JSON.stringify(storedRecord) } });
  await openSettings(page);
  await page.getByTestId('open-split').click();
  expect(JSON.parse((await stored(page, 'tarvexvpn-split-tunnel'))!)).toEqual({
    enabled: true,
    mode: 'include',
    note: 'kept',
    apps: [
      { id: 'google', name: 'Google Chrome', enabled: true },
      { id: 'mine', name: 'My App', enabled: true },
      { id: 'unknown', name: '', enabled: true },
    ],
  });
  await expect(page.getByTestId('split-master-toggle')).toHaveAttribute('data-on', 'false');
  await expect(page.locator('[data-testid="split-mode"][data-chosen="true"]')).toContainText('Только выбранные');
  await expect(page.getByTestId('split-app')).toHaveCount(3);
  await expect(page.getByTestId('split-app').first()).toHaveCSS('opacity', '1');
  await expect(page.locator('[data-app-icon]')).toHaveCount(0); // "google" and "mine" have no icon
});
