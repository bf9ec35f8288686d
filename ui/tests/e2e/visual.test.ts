// Visual comparisons of the main screens in English, Arabic and German against the baselines
// in tests/e2e/__screenshots__/ (a small tolerance; refresh them with
// `npx playwright test visual --update-snapshots` after an intended change of the look).
// Time stands still (the page's clock is paused) and the zone is UTC, so every figure on
// screen is the same on every run.
import type { Page } from '@playwright/test';
import { test, expect } from '../support/fixtures';
import { installFakeBridge } from '../support/fake-bridge';
import { USER, entry, openDashboard } from './dashboard.support';

test.use({ timezoneId: 'UTC' });

const settle = async (page: Page) => {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForLoadState('networkidle');
  await page.mouse.move(450, 579); // away from every control
};

for (const lang of ['en', 'ar', 'de']) {
  test(`sign-in looks as approved in ${lang}`, async ({ page }) => {
    test.setTimeout(60_000);
    await page.addInitScript((code) => localStorage.setItem('tarvexvpn-settings', JSON.stringify({ language: code })), lang);
    await installFakeBridge(page, { get_saved_auth: { ok: null } });
    await page.goto('/');
    await expect(page.locator('img[src="/logo.png"]')).toHaveJSProperty('complete', true);
    await settle(page);
    await expect(page).toHaveScreenshot(`signin-${lang}.png`);
  });

  test(`dashboard, server list and settings look as approved in ${lang}`, async ({ page }) => {
    test.setTimeout(90_000);
    await openDashboard(
      page,
      {
        get_saved_auth: { ok: { user: USER } },
        refresh_user: { ok: USER },
        connect_vpn: { ok: {} },
        get_connection_stats: [{ ok: { download_bytes: 0, upload_bytes: 0 } }, { ok: { download_bytes: 3_145_728, upload_bytes: 1_048_576 } }],
      },
      {
        clock: true,
        storage: {
          'tarvexvpn-settings': JSON.stringify({ language: lang }),
          'tarvexvpn-favorites': JSON.stringify(['gb-1']),
        },
      },
    );
    await entry(page, 'de-1').click();
    await settle(page);
    await expect(page).toHaveScreenshot(`dashboard-disconnected-${lang}.png`);
    await expect(page.getByTestId('server-list')).toHaveScreenshot(`server-list-${lang}.png`);

    await page.getByTestId('main-button').click();
    await expect(page.getByTestId('dashboard')).toHaveAttribute('data-state', 'connected');
    await page.clock.runFor(2000);
    await expect(page.getByTestId('stat-rx-rate')).toHaveText('1.5 MB/s');
    await settle(page);
    await expect(page).toHaveScreenshot(`dashboard-connected-${lang}.png`);

    await page.getByTestId('open-settings').click();
    await expect(page.getByTestId('settings')).toBeVisible();
    await settle(page);
    await expect(page).toHaveScreenshot(`settings-${lang}.png`);
  });
}
