// Screenshots of the start-up and sign-in screens in Russian, English and Arabic, kept in
// artifacts/ui-screens/ for review.
import { test, expect } from '../support/fixtures';
import { installFakeBridge } from '../support/fake-bridge';

const OUT = `${process.env.TARVEX_ARTIFACTS ?? '../artifacts'}/ui-screens`;

for (const lang of ['ru', 'en', 'ar']) {
  test(`start-up and sign-in screens in ${lang}`, async ({ page }) => {
    await page.addInitScript((code) => {
      localStorage.setItem('tarvexvpn-settings', JSON.stringify({ language: code }));
    }, lang);
    const bridge = await installFakeBridge(page, { get_saved_auth: { hold: true } });
    await page.goto('/');
    await expect(page.locator('[data-screen="startup"]')).toBeVisible();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: `${OUT}/startup-${lang}.png`, animations: 'disabled' });

    await bridge.resolve('get_saved_auth', null);
    await expect(page.locator('[data-screen="login"]')).toBeVisible();
    await expect(page.locator('img[src="/logo.png"]')).toHaveJSProperty('complete', true);
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: `${OUT}/signin-${lang}.png`, animations: 'disabled' });
  });
}
