// Keyboard and screen reader: axe on every screen (with the system asking for a light and
// for a dark look, and in a right-to-left language), and a keyboard-only session that signs
// in, picks a server, connects and disconnects.
import AxeBuilder from '@axe-core/playwright';
import type { Page } from '@playwright/test';
import { test, expect } from '../support/fixtures';
import { installFakeBridge } from '../support/fake-bridge';
import { LONG_USER, dashboardScript } from './dashboard.support';

async function seriousViolations(page: Page) {
  const { violations } = await new AxeBuilder({ page }).analyze();
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// The page has one look (dark); the system's light or dark preference must not break it.
const RUNS: [string, 'light' | 'dark'][] = [
  ['ru', 'dark'],
  ['ru', 'light'],
  ['ar', 'dark'],
];

for (const [lang, scheme] of RUNS) {
  test(`no serious or critical axe violations on any screen (${lang}, system ${scheme})`, async ({ page }) => {
    test.setTimeout(300_000); // five axe runs
    await page.emulateMedia({ colorScheme: scheme });
    await page.addInitScript((code) => {
      if (!sessionStorage.getItem('seeded')) localStorage.setItem('tarvexvpn-settings', JSON.stringify({ language: code }));
      sessionStorage.setItem('seeded', '1');
    }, lang);
    const bridge = await installFakeBridge(
      page,
      dashboardScript({
        get_saved_auth: { ok: null },
        login: [{ err: 'Неверный email или пароль' }, { ok: { token: 't', user: LONG_USER } }],
        connect_vpn: { ok: {} },
        'plugin:updater|check': { ok: { rid: 1, version: '0.2.0' } },
      }),
    );
    await page.goto('/');
    const screens: [string, () => Promise<void>][] = [
      ['sign-in', async () => {
        await page.locator('input[type="email"]').fill('a@b.test');
        await page.locator('input[type="password"]').fill('pw');
        await page.locator('button[type="submit"]').click();
        await expect(page.getByRole('alert')).toBeVisible();
      }],
      ['dashboard', async () => {
        await page.locator('button[type="submit"]').click();
        await expect(page.getByTestId('server-entry')).toHaveCount(5);
        await expect(page.getByTestId('update-banner')).toBeVisible();
      }],
      ['dashboard connected', async () => {
        await page.locator('[data-testid="server-entry"][data-id="de-1"] [data-testid="server-choose"]').click();
        await page.getByTestId('main-button').click();
        await expect(page.getByTestId('dashboard')).toHaveAttribute('data-state', 'connected');
        await expect(page.getByTestId('stats-strip')).toBeVisible();
      }],
      ['settings', async () => {
        await page.getByTestId('open-settings').click();
        await page.getByTestId('dns-custom').click();
        await page.getByTestId('language-toggle').click();
        await expect(page.getByTestId('language-list')).toBeVisible();
      }],
      ['split tunnelling', async () => {
        await page.getByTestId('open-split').click();
        await expect(page.getByTestId('split-tunnel')).toBeVisible();
      }],
    ];
    for (const [name, reach] of screens) {
      await reach();
      expect.soft(await seriousViolations(page), name).toEqual([]);
    }
    expect(await bridge.calls('connect_vpn')).toHaveLength(1);
  });
}

test('keyboard only: sign in, pick a server, connect and disconnect, with a visible focus ring', async ({ page }) => {
  test.setTimeout(120_000);
  const bridge = await installFakeBridge(
    page,
    dashboardScript({
      get_saved_auth: { ok: null },
      login: { ok: { token: 't', user: LONG_USER } },
      connect_vpn: { ok: {} },
    }),
  );
  await page.goto('/');
  const focused = () =>
    page.evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      if (!el) return null;
      return {
        testId: el.dataset.testid ?? null,
        id: el.closest('[data-id]')?.getAttribute('data-id') ?? null,
        tag: el.tagName,
        type: el.getAttribute('type'),
        role: el.getAttribute('role'),
        text: el.textContent ?? '',
      };
    });
  // Tab until `match` has the focus; fails after `limit` presses.
  async function tabTo(match: (f: Awaited<ReturnType<typeof focused>>) => boolean, what: string, key = 'Tab', limit = 40) {
    for (let i = 0; i < limit; i++) {
      await page.keyboard.press(key);
      if (match(await focused())) return;
    }
    throw new Error(`Tab never reached ${what}`);
  }

  // sign-in: the fields come first, in order, then the submit button
  await page.keyboard.press('Tab');
  expect(await focused()).toMatchObject({ tag: 'INPUT', type: 'email' });
  await page.keyboard.type('anna@example.test');
  await page.keyboard.press('Tab');
  expect(await focused()).toMatchObject({ tag: 'INPUT', type: 'password' });
  await page.keyboard.type('pw');
  await page.keyboard.press('Tab');
  expect(await focused()).toMatchObject({ tag: 'BUTTON', type: 'submit' });
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('dashboard')).toBeVisible();
  expect(await bridge.calls('login')).toEqual([{ name: 'login', args: { email: 'anna@example.test', password: 'pw' } }]);

  // pick a server with Space; an inactive server is not in the tab order
  await expect(page.getByTestId('server-entry')).toHaveCount(5);
  const reached: string[] = [];
  await tabTo((f) => {
    if (f?.testId === 'server-choose' && f.id) reached.push(f.id);
    return f?.testId === 'server-choose' && f.id === 'gb-1';
  }, 'the Cardiff entry');
  expect(reached).not.toContain('jp-1');
  await page.waitForTimeout(300); // controls ease their changes over 0.2 s
  const ring = await page.evaluate(() => {
    const s = getComputedStyle(document.activeElement!);
    return [s.outlineStyle, s.outlineWidth, s.outlineColor];
  });
  expect(ring).toEqual(['solid', '2px', 'rgb(56, 189, 248)']);
  await page.keyboard.press('Space');
  await expect(page.getByTestId('address-ip')).toHaveText('198.18.0.2');

  // connect with Enter on the main button, then disconnect with Space
  await tabTo((f) => f?.testId === 'main-button', 'the main button');
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('dashboard')).toHaveAttribute('data-state', 'connected');
  expect((await bridge.calls('connect_vpn')).map((c) => c.args.serverId)).toEqual(['gb-1']);
  await page.keyboard.press('Space');
  await expect(page.getByTestId('dashboard')).toHaveAttribute('data-state', 'disconnected');
  expect(await bridge.calls('disconnect_vpn')).toHaveLength(1);

  // settings from the keyboard: a toggle row is a switch that Space flips; Back returns
  await tabTo((f) => f?.testId === 'open-settings', 'the settings button');
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('settings')).toBeVisible();
  await tabTo((f) => f?.role === 'switch' && f.text.includes('Kill Switch'), 'the kill switch row');
  await page.keyboard.press('Space');
  await expect(page.getByRole('switch', { name: /Kill Switch/ })).toHaveAttribute('aria-checked', 'true');
  expect(JSON.parse((await page.evaluate(() => localStorage.getItem('tarvexvpn-settings')))!).killSwitch).toBe(true);
  await tabTo((f) => f?.testId === 'back', 'the back button', 'Shift+Tab');
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('dashboard')).toBeVisible();
});
