// Shared pieces of the dashboard, server list and settings page tests.
import type { Page } from '@playwright/test';
import { installFakeBridge, type Script } from '../support/fake-bridge';

export const ARTIFACTS = `${process.env.TARVEX_ARTIFACTS ?? '../artifacts'}/ui-screens`;

export const NOW = new Date('2026-03-01T12:00:00Z');
const DAY = 86_400_000;

export const USER = {
  email: 'anna@example.test',
  is_active: true,
  subscription_expires_at: new Date(NOW.getTime() + 45 * DAY).toISOString(),
};

// For tests on the real clock: an expiry that stays far ahead.
export const LONG_USER = { ...USER, subscription_expires_at: '2031-01-01T00:00:00Z' };

export const SERVERS = [
  { id: 'de-1', name: 'Frankfurt', country: 'Germany', country_code: 'de', ip_address: '198.18.0.1', is_active: true, current_load: 20 },
  { id: 'gb-1', name: 'Cardiff', country: 'Wales', country_code: 'GB-WLS', ip_address: '198.18.0.2', is_active: true, current_load: 55 },
  { id: 'us-1', name: 'New York', country: 'United States', country_code: 'us', ip_address: '198.18.0.3', is_active: true, current_load: 85 },
  { id: 'jp-1', name: 'Tokyo', country: 'Japan', country_code: 'jp', ip_address: '198.18.0.4', is_active: false, current_load: 10 },
  { id: 'xx-1', name: 'Nowhere', country: 'Unknown', country_code: '', ip_address: '198.18.0.5', is_active: true },
];

// A signed-in page whose catalogue answers at once and whose probes answer 42 ms unless
// the test's script says otherwise. Unlisted periodic commands fail quietly.
export function dashboardScript(overrides: Script = {}): Script {
  return {
    get_saved_auth: { ok: { user: LONG_USER } },
    check_connection_health: { ok: false },
    get_connection_status: { ok: false },
    get_servers: { ok: SERVERS },
    ping_server: { ok: 42 },
    refresh_user: { ok: LONG_USER },
    get_connection_stats: { ok: { download_bytes: 0, upload_bytes: 0 } },
    disconnect_vpn: { ok: null },
    logout: { ok: null },
    ...overrides,
  };
}

type OpenOptions = { clock?: boolean; storage?: Record<string, string> };

// Seeds local storage once (a reload keeps what the page wrote), installs the scripted
// bridge and, when asked, the test clock, then opens the page on the dashboard.
export async function openDashboard(page: Page, script: Script = {}, options: OpenOptions = {}) {
  if (options.storage) {
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem('seeded')) return;
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      sessionStorage.setItem('seeded', '1');
    }, options.storage);
  }
  if (options.clock) {
    // Paused: time moves only when the test says so. The page starts a little before NOW
    // and the clock then jumps to NOW, so the test's own steps begin at NOW exactly.
    await page.clock.install({ time: NOW.getTime() - 60_000 });
    await page.clock.pauseAt(NOW.getTime() - 900);
  }
  const bridge = await installFakeBridge(page, dashboardScript(script));
  await page.goto('/');
  if (options.clock) {
    const shown = page.getByTestId('dashboard');
    for (let i = 0; i < 40 && !(await shown.count()); i++) await page.clock.runFor(20);
    await page.clock.pauseAt(NOW);
  }
  await page.getByTestId('dashboard').waitFor();
  return bridge;
}

export const settingsOf = async (page: Page) =>
  JSON.parse((await page.evaluate(() => localStorage.getItem('tarvexvpn-settings'))) ?? 'null');

export const stored = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);

export const entry = (page: Page, id: string) => page.locator(`[data-testid="server-entry"][data-id="${id}"]`);

export const entryIds = (page: Page) =>
  page.getByTestId('server-entry').evaluateAll((els) => els.map((e) => e.getAttribute('data-id')));
