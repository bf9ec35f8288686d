// Start-up, sign-in and the hand-over to the dashboard, against the scripted bridge.
import type { Page } from '@playwright/test';
import { test, expect } from '../support/fixtures';
import { installFakeBridge } from '../support/fake-bridge';

const USER = { email: 'anna@example.test', is_active: true, subscription_expires_at: '2030-01-01T00:00:00Z' };
const GOOD_LOGIN = { ok: { token: 'tok-123', user: USER } };

const screen = (page: Page, name: string) => page.locator(`[data-screen="${name}"]`);
const emailField = (page: Page) => page.locator('input[type="email"]');
const passwordField = (page: Page) => page.locator('input[type="password"]');
const submitButton = (page: Page) => page.locator('button[type="submit"]');
const message = (page: Page) => page.getByRole('alert');

async function storeSettings(page: Page, settings: unknown) {
  await page.addInitScript((text) => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('tarvexvpn-settings', text);
      sessionStorage.setItem('seeded', '1');
    }
  }, typeof settings === 'string' ? settings : JSON.stringify(settings));
}

test.describe('start-up', () => {
  test('shows the loading screen until get_saved_auth answers, then the sign-in screen', async ({ page }) => {
    const bridge = await installFakeBridge(page, { get_saved_auth: { hold: true } });
    await page.goto('/');
    await expect(screen(page, 'startup')).toHaveText('Загрузка...');
    await expect(screen(page, 'startup')).toHaveCSS('background-color', 'rgb(11, 17, 32)');
    await expect(screen(page, 'startup')).toHaveCSS('color', 'rgb(148, 163, 184)');
    expect(await bridge.calls()).toEqual([{ name: 'get_saved_auth', args: {} }]);

    await bridge.resolve('get_saved_auth', null);
    await expect(screen(page, 'login')).toBeVisible();
    await expect(screen(page, 'startup')).toHaveCount(0);
    await expect(message(page)).toHaveCount(0);
  });

  const signedOutAnswers: [string, object][] = [
    ['null', { ok: null }],
    ['an object without user', { ok: { token: 'x' } }],
    ['a null user', { ok: { user: null } }],
    ['an empty user', { ok: { user: {} } }],
    ['an error text', { err: 'Не авторизован' }],
  ];
  for (const [what, reply] of signedOutAnswers) {
    test(`get_saved_auth answering ${what} leads to the sign-in screen without a message`, async ({ page }) => {
      await installFakeBridge(page, { get_saved_auth: reply as never });
      await page.goto('/');
      await expect(screen(page, 'login')).toBeVisible();
      await expect(message(page)).toHaveCount(0);
      await expect(page.getByText('Не авторизован')).toHaveCount(0);
    });
  }

  test('a saved sign-in opens the dashboard for its user; sign-out returns to a fresh sign-in', async ({ page }) => {
    const bridge = await installFakeBridge(page, {
      get_saved_auth: { ok: { user: USER } },
      check_connection_health: { ok: false },
      get_servers: { ok: [] },
      refresh_user: { ok: USER },
      logout: { ok: null },
    });
    await page.goto('/');
    await expect(screen(page, 'dashboard')).toBeVisible();
    await expect(screen(page, 'login')).toHaveCount(0);
    await expect(page.getByTestId('dash-email')).toHaveText(USER.email);
    expect(await bridge.calls('login')).toEqual([]);

    await page.getByTestId('open-settings').click();
    await page.getByTestId('sign-out').click();
    await expect(screen(page, 'login')).toBeVisible();
    await expect(screen(page, 'dashboard')).toHaveCount(0);
    expect(await bridge.calls('logout')).toHaveLength(1);
    // fresh: empty fields, sign-in mode, no message
    await expect(emailField(page)).toHaveValue('');
    await expect(passwordField(page)).toHaveValue('');
    await expect(submitButton(page)).toHaveText('Войти');
    await expect(passwordField(page)).toHaveAttribute('autocomplete', 'current-password');
    await expect(message(page)).toHaveCount(0);
  });
});

test.describe('sign-in screen', () => {
  test('shows its texts in sign-in mode and switches to registration', async ({ page }) => {
    const bridge = await installFakeBridge(page, { get_saved_auth: { ok: null } });
    await page.goto('/');
    await expect(page.getByText('Tarvex VPN', { exact: true })).toBeVisible();
    await expect(page.getByText('Безопасное подключение')).toBeVisible();
    await expect(emailField(page)).toHaveAttribute('placeholder', 'Email');
    await expect(emailField(page)).toHaveAttribute('autocomplete', 'email');
    await expect(passwordField(page)).toHaveAttribute('placeholder', 'Пароль');
    await expect(passwordField(page)).toHaveAttribute('autocomplete', 'current-password');
    await expect(submitButton(page)).toHaveText('Войти');
    await expect(page.locator('.login-toggle')).toHaveText('Нет аккаунта? Создать аккаунт');

    await page.getByRole('button', { name: 'Создать аккаунт' }).click();
    await expect(page.getByText('Создайте аккаунт')).toBeVisible();
    await expect(submitButton(page)).toHaveText('Создать аккаунт');
    await expect(passwordField(page)).toHaveAttribute('autocomplete', 'new-password');
    await expect(page.locator('.login-toggle')).toHaveText('Уже есть аккаунт? Войти');
    expect(await bridge.calls('register')).toEqual([]);
  });

  const blanks: [string, string, string][] = [
    ['both empty', '', ''],
    ['empty password', 'a@b.test', ''],
    ['password of spaces only', 'a@b.test', '    '],
  ];
  for (const [what, email, password] of blanks) {
    test(`refuses ${what} with the fill-fields message and sends nothing`, async ({ page }) => {
      const bridge = await installFakeBridge(page, { get_saved_auth: { ok: null }, login: GOOD_LOGIN });
      await page.goto('/');
      await emailField(page).fill(email);
      await passwordField(page).fill(password);
      await submitButton(page).click();
      await expect(message(page)).toHaveText('Заполните все поля');
      expect(await bridge.calls('login')).toEqual([]);
    });
  }

  test('sends the e-mail trimmed and the password exactly as typed, then hands over', async ({ page }) => {
    const bridge = await installFakeBridge(page, { get_saved_auth: { ok: null }, login: GOOD_LOGIN });
    await page.goto('/');
    await emailField(page).fill('  anna@example.test  ');
    await passwordField(page).fill('  secret  ');
    await passwordField(page).press('Enter');
    await expect(screen(page, 'dashboard')).toBeVisible();
    expect(await bridge.calls('login')).toEqual([
      { name: 'login', args: { email: 'anna@example.test', password: '  secret  ' } },
    ]);
    expect(page.url()).toMatch(/\/$/);
  });

  test('registration mode sends register', async ({ page }) => {
    const bridge = await installFakeBridge(page, { get_saved_auth: { ok: null }, register: GOOD_LOGIN });
    await page.goto('/');
    await page.getByRole('button', { name: 'Создать аккаунт' }).click();
    await emailField(page).fill('new@example.test');
    await passwordField(page).fill('pw');
    await submitButton(page).click();
    await expect(screen(page, 'dashboard')).toBeVisible();
    expect(await bridge.calls('register')).toEqual([
      { name: 'register', args: { email: 'new@example.test', password: 'pw' } },
    ]);
    expect(await bridge.calls('login')).toEqual([]);
  });

  const failures: [string, unknown, string][] = [
    ['a text from the core, verbatim', 'Неверный email или пароль', 'Неверный email или пароль'],
    ['a text with odd spacing, verbatim', '  error: <b>not bold</b>  ', 'error: <b>not bold</b>'],
    ['an error object with a message', { message: 'Connection failed' }, 'Connection failed'],
    ['something without a text', { code: 7 }, 'Произошла ошибка. Попробуйте снова.'],
    ['the fallback for an empty text', '', 'Произошла ошибка. Попробуйте снова.'],
    ['the fallback for a text of spaces', '   ', 'Произошла ошибка. Попробуйте снова.'],
  ];
  for (const [what, err, shown] of failures) {
    test(`a failure shows ${what}`, async ({ page }) => {
      await installFakeBridge(page, { get_saved_auth: { ok: null }, login: { err } });
      await page.goto('/');
      await emailField(page).fill('a@b.test');
      await passwordField(page).fill('pw');
      await submitButton(page).click();
      await expect(message(page)).toHaveText(shown);
      if (typeof err === 'string' && err.trim()) expect(await message(page).textContent()).toBe(err);
      await expect(submitButton(page)).toBeEnabled();
      await expect(screen(page, 'login')).toBeVisible();
    });
  }

  test('busy while the command runs: disabled, spinner and loading text, message cleared', async ({ page }) => {
    const bridge = await installFakeBridge(page, {
      get_saved_auth: { ok: null },
      login: [{ err: 'Неверный email или пароль' }, { hold: true }],
    });
    await page.goto('/');
    await emailField(page).fill('a@b.test');
    await passwordField(page).fill('pw');
    await submitButton(page).click();
    await expect(message(page)).toBeVisible();

    await submitButton(page).click();
    await expect(submitButton(page)).toBeDisabled();
    await expect(submitButton(page)).toHaveText('Загрузка...');
    await expect(submitButton(page).locator('.spinner')).toHaveCSS('width', '18px');
    await expect(submitButton(page)).toHaveCSS('opacity', '0.6');
    await expect(submitButton(page)).toHaveCSS('cursor', 'not-allowed');
    await expect(message(page)).toHaveCount(0);

    await bridge.resolve('login', { user: USER }); // no token: stays, no message
    await expect(submitButton(page)).toBeEnabled();
    await expect(submitButton(page)).toHaveText('Войти');
    await expect(message(page)).toHaveCount(0);
    await expect(screen(page, 'login')).toBeVisible();
  });

  test('switching mode removes the message and keeps the typed texts', async ({ page }) => {
    await installFakeBridge(page, { get_saved_auth: { ok: null } });
    await page.goto('/');
    await emailField(page).fill('kept@example.test');
    await submitButton(page).click();
    await expect(message(page)).toHaveText('Заполните все поля');
    await page.getByRole('button', { name: 'Создать аккаунт' }).click();
    await expect(message(page)).toHaveCount(0);
    await expect(emailField(page)).toHaveValue('kept@example.test');
  });

  test('the focused field takes the accent border and ring', async ({ page }) => {
    await installFakeBridge(page, { get_saved_auth: { ok: null } });
    await page.goto('/');
    const field = emailField(page);
    await expect(field).toHaveCSS('border-top-color', 'rgba(125, 211, 252, 0.08)');
    await field.focus();
    await expect(field).toHaveCSS('border-top-color', 'rgb(56, 189, 248)');
    await expect(field).toHaveCSS('box-shadow', 'rgba(56, 189, 248, 0.1) 0px 0px 0px 3px');
    await passwordField(page).focus();
    await expect(field).toHaveCSS('border-top-color', 'rgba(125, 211, 252, 0.08)');
  });
});

test.describe('hand-over', () => {
  test('start-up → sign-in → dashboard → sign-out → a fresh sign-in screen', async ({ page }) => {
    const bridge = await installFakeBridge(page, {
      get_saved_auth: { ok: null },
      login: GOOD_LOGIN,
      logout: { ok: null },
      check_connection_health: { ok: false },
      get_connection_status: { ok: false },
    });
    await page.goto('/');
    await page.getByRole('button', { name: 'Создать аккаунт' }).click();
    await emailField(page).fill('anna@example.test');
    await passwordField(page).fill('pw');
    await page.locator('.login-link').click(); // back to sign-in mode, texts kept
    await submitButton(page).click();
    await expect(screen(page, 'dashboard')).toBeVisible();
    await expect(screen(page, 'login')).toHaveCount(0);
    await expect(screen(page, 'dashboard')).toContainText('anna@example.test');
    expect(await bridge.calls('login')).toHaveLength(1);

    // Sign-out lives in the settings screen once the dashboard has one.
    const signOut = page.getByText('Выйти из аккаунта');
    if (!(await signOut.isVisible())) await page.getByTitle('Настройки').click();
    await signOut.click();
    await expect(screen(page, 'login')).toBeVisible();
    await expect(emailField(page)).toHaveValue('');
    await expect(passwordField(page)).toHaveValue('');
    await expect(submitButton(page)).toHaveText('Войти');
    await expect(message(page)).toHaveCount(0);
  });
});

test.describe('languages', () => {
  test('a stored "xx" language starts in Russian and stays stored', async ({ page }) => {
    await storeSettings(page, { language: 'xx', killSwitch: true });
    await installFakeBridge(page, { get_saved_auth: { ok: null } });
    await page.goto('/');
    await expect(submitButton(page)).toHaveText('Войти');
    await expect(page.locator('html')).toHaveAttribute('lang', 'ru');
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('tarvexvpn-settings')))!).language).toBe('xx');
  });

  test('settings that are not JSON start in Russian', async ({ page }) => {
    await storeSettings(page, '{"language": "en"');
    await installFakeBridge(page, { get_saved_auth: { ok: null } });
    await page.goto('/');
    await expect(submitButton(page)).toHaveText('Войти');
  });

  test('a stored language is used at start; Arabic and Persian turn the page right-to-left', async ({ page }) => {
    await storeSettings(page, { language: 'en' });
    await installFakeBridge(page, { get_saved_auth: { ok: null } });
    await page.goto('/');
    await expect(submitButton(page)).toHaveText('Sign in');
    await expect(page.locator('html')).toHaveAttribute('dir', 'ltr');
    await expect(page.locator('html')).toHaveAttribute('lang', 'en');

    // Another document of this origin changes the stored language: the page follows at once.
    for (const [code, dir] of [
      ['ar', 'rtl'],
      ['de', 'ltr'],
      ['fa', 'rtl'],
      ['ru', 'ltr'],
    ] as const) {
      await page.evaluate((c) => {
        const text = JSON.stringify({ language: c });
        localStorage.setItem('tarvexvpn-settings', text);
        window.dispatchEvent(new StorageEvent('storage', { key: 'tarvexvpn-settings', newValue: text }));
      }, code);
      await expect(page.locator('html')).toHaveAttribute('dir', dir);
      await expect(page.locator('html')).toHaveAttribute('lang', code);
    }
    await expect(submitButton(page)).toHaveText('Войти');
  });

  test('right-to-left mirrors the sign-in column', async ({ page }) => {
    await storeSettings(page, { language: 'ar' });
    await installFakeBridge(page, { get_saved_auth: { ok: null } });
    await page.goto('/');
    await expect(page.locator('html')).toHaveAttribute('dir', 'rtl');
    await expect(emailField(page)).toHaveCSS('direction', 'rtl');
    const toggle = page.locator('.login-toggle');
    const textBox = await toggle.evaluate((el) => {
      const range = document.createRange();
      range.selectNodeContents(el.firstChild!);
      return range.getBoundingClientRect().left;
    });
    const linkBox = await page.locator('.login-link').boundingBox();
    expect(linkBox!.x).toBeLessThan(textBox); // the link follows the text to its left
  });
});

test.describe('window and assets', () => {
  test('the top 32 px strip is a drag region that asks the shell to move the window', async ({ page }) => {
    const bridge = await installFakeBridge(page, { get_saved_auth: { ok: null }, 'plugin:window|start_dragging': { ok: null } });
    await page.goto('/');
    const strip = page.locator('[data-screen="login"] [data-drag-region]');
    const box = (await strip.boundingBox())!;
    expect([box.x, box.y, box.width, box.height]).toEqual([0, 0, 900, 32]);

    await page.mouse.move(450, 16);
    await page.mouse.down();
    await page.mouse.up();
    expect(await bridge.calls('plugin:window|start_dragging')).toHaveLength(1);

    await submitButton(page).click();
    await emailField(page).click();
    expect(await bridge.calls('plugin:window|start_dragging')).toHaveLength(1);
  });

  test('the sign-in screen loads its font and logo from the page itself and no flag pictures', async ({ page }) => {
    const requested: string[] = [];
    page.on('request', (r) => requested.push(new URL(r.url()).pathname));
    await installFakeBridge(page, { get_saved_auth: { ok: null } });
    await page.goto('/');
    await expect(page.locator('img[src="/logo.png"]')).toHaveJSProperty('naturalWidth', 1024);
    await page.evaluate(() => document.fonts.ready);
    const loaded = await page.evaluate(() =>
      [...document.fonts].filter((f) => f.family.includes('Inter') && f.status === 'loaded').map((f) => f.weight),
    );
    expect(loaded).toEqual(expect.arrayContaining(['400', '700']));
    expect(requested.some((p) => /inter-.*\.woff2$/.test(p))).toBe(true);
    expect(requested.filter((p) => p.endsWith('.svg'))).toEqual([]);
  });
});
