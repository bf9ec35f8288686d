// Page tests in Debian's Chromium against the built page (vite preview on 127.0.0.1).
// Never downloads a browser: the launch uses /usr/bin/chromium with background networking off.
import { defineConfig } from '@playwright/test';

const PORT = Number(process.env.TARVEX_UI_PORT ?? 4179);
const ARTIFACTS = process.env.TARVEX_ARTIFACTS ?? '../artifacts';

export default defineConfig({
  testDir: 'tests/e2e',
  testMatch: '**/*.test.ts',
  outputDir: `${ARTIFACTS}/ui-test-results`,
  // Two browsers, one test at a time each, spread test by test (not file by file, or the
  // seventeen layout runs would all land on one): a test spends most of its time waiting
  // for the page, so two keep both cores of the CI machine busy.
  workers: Number(process.env.TARVEX_UI_WORKERS ?? 2),
  fullyParallel: true,
  retries: 0,
  timeout: 60_000,
  reporter: [['list']],
  // Visual comparisons: baselines are committed beside the tests (one per screen and
  // language, no platform suffix: they are made with Debian's Chromium and the fonts the
  // package lists install), compared with a small tolerance.
  snapshotPathTemplate: '{testDir}/__screenshots__/{arg}{ext}',
  expect: {
    toHaveScreenshot: { maxDiffPixelRatio: 0.01, threshold: 0.2, animations: 'disabled', caret: 'hide', scale: 'css' },
  },
  use: {
    baseURL: `http://127.0.0.1:${PORT}`,
    browserName: 'chromium',
    headless: true,
    viewport: { width: 900, height: 580 },
    launchOptions: {
      executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--disable-dev-shm-usage',
      ],
    },
  },
  webServer: {
    command: `npx vite preview --outDir dist-e2e --host 127.0.0.1 --port ${PORT} --strictPort`,
    url: `http://127.0.0.1:${PORT}/`,
    reuseExistingServer: false,
    timeout: 60_000,
  },
});
