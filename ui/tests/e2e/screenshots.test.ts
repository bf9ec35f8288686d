// The start-up and sign-in screens in Russian, English and Arabic: each in its language and
// direction; screenshots kept in artifacts/ui-screens/ for review (and for the README).
import { test, expect } from '../support/fixtures';
import { installFakeBridge } from '../support/fake-bridge';
import ru from '../../src/i18n/locales/ru';
import en from '../../src/i18n/locales/en';
import ar from '../../src/i18n/locales/ar';

const TABLES: Record<string, Record<string, string>> = { ru, en, ar };
const directionOf = (code: string) => (code === 'ar' ? 'rtl' : 'ltr');

const OUT = `${process.env.TARVEX_ARTIFACTS ?? '../artifacts'}/ui-screens`;

for (const lang of ['ru', 'en', 'ar']) {
  test(`start-up and sign-in screens in ${lang}`, async ({ page }) => {
    await page.addInitScript((code) => {
      localStorage.setItem('tarvexvpn-settings', JSON.stringify({ language: code }));
    }, lang);
    const bridge = await installFakeBridge(page, { get_saved_auth: { hold: true } });
    await page.goto('/');
    await expect(page.locator('[data-screen="startup"]')).toHaveText(TABLES[lang].loading);
    await expect(page.locator('html')).toHaveAttribute('dir', directionOf(lang));
    await expect(page.locator('html')).toHaveAttribute('lang', lang);
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: `${OUT}/startup-${lang}.png`, animations: 'disabled' });

    await bridge.resolve('get_saved_auth', null);
    await expect(page.locator('[data-screen="login"]')).toBeVisible();
    await expect(page.locator('button[type="submit"]')).toHaveText(TABLES[lang].login_submit_login);
    await expect(page.locator('input[type="password"]')).toHaveAttribute('placeholder', TABLES[lang].login_password);
    await expect(page.locator('img[src="/logo.png"]')).toHaveJSProperty('complete', true);
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: `${OUT}/signin-${lang}.png`, animations: 'disabled' });
  });
}
