/**
 * The page tests' `test`: every request the page makes is checked, and a test fails if
 * anything was asked of a host other than 127.0.0.1 (such requests are aborted, so nothing
 * leaves the machine). Import `test` and `expect` from here instead of '@playwright/test'.
 */
import { test as base, expect } from '@playwright/test';

export const test = base.extend<{ offsite: string[] }>({
  offsite: [
    async ({ context }, use) => {
      const offsite: string[] = [];
      await context.route('**/*', (route) => {
        const url = new URL(route.request().url());
        if (url.hostname === '127.0.0.1') return route.continue();
        offsite.push(url.href);
        return route.abort('blockedbyclient');
      });
      await use(offsite);
      expect(offsite, 'requests to hosts other than 127.0.0.1').toEqual([]);
    },
    { auto: true },
  ],
});

export { expect };
