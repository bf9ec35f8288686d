import { describe, expect, it } from 'vitest';
import { formatExpiryDate, subscriptionOf } from './subscription';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const HOUR = 3_600_000;
const DAY = 86_400_000;
const expiresIn = (ms: number) => ({ is_active: true, subscription_expires_at: new Date(NOW + ms).toISOString() });

describe('subscription figures', () => {
  it.each([
    ['2 hours left shows 1 day (days round up)', 2 * HOUR, { count: 1, unit: 'sub_day' }, '#FACC15'],
    ['exactly 3 days is still amber', 3 * DAY, { count: 3, unit: 'sub_day' }, '#FACC15'],
    ['3 days and a minute is sky blue', 3 * DAY + 60_000, { count: 4, unit: 'sub_day' }, '#38BDF8'],
    ['29 days', 29 * DAY, { count: 29, unit: 'sub_day' }, '#38BDF8'],
    ['30 days is 1 month', 30 * DAY, { count: 1, unit: 'sub_month' }, '#38BDF8'],
    ['59 days is 1 month', 59 * DAY, { count: 1, unit: 'sub_month' }, '#38BDF8'],
    ['60 days is 2 months', 60 * DAY, { count: 2, unit: 'sub_month' }, '#38BDF8'],
    ['passed expiry shows 0 hours in amber', -5 * HOUR, { count: 0, unit: 'sub_hour' }, '#FACC15'],
  ])('%s', (_name, ms, remaining, colour) => {
    const sub = subscriptionOf(expiresIn(ms), NOW);
    expect(sub.active).toBe(true);
    expect(sub.remaining).toEqual(remaining);
    expect(sub.colour).toBe(colour);
  });

  it('an active subscription without expiry: no figure, amber, no date', () => {
    for (const account of [{ is_active: true }, { is_active: true, subscription_expires_at: '' }]) {
      expect(subscriptionOf(account, NOW)).toEqual({ active: true, expiry: null, remaining: null, colour: '#FACC15' });
    }
  });

  it.each([[{ is_active: 'true', subscription_expires_at: '2026-05-01' }], [{ is_active: false }], [{}], [null]])(
    'inactive unless is_active is exactly true: %j',
    (account) => {
      const sub = subscriptionOf(account as Record<string, unknown> | null, NOW);
      expect(sub.active).toBe(false);
      expect(sub.remaining).toBeNull();
      expect(sub.colour).toBe('#FB7185');
    },
  );

  it('an unparseable expiry is treated like none', () => {
    const sub = subscriptionOf({ is_active: true, subscription_expires_at: 'soon' }, NOW);
    expect(sub.remaining).toBeNull();
    expect(sub.expiry).toBeNull();
  });
});

describe('expiry date', () => {
  const date = new Date(2026, 2, 5, 12);
  // Russian and English are fixed; the others follow each language's own style.
  const cases: [string, string | RegExp][] = [
    ['en', 'Mar 5, 2026'],
    ['ru', '5 мар. 2026 г.'],
    ['xx', '5 мар. 2026 г.'], // outside the seventeen: the page runs in Russian
    ['de', '5. März 2026'],
    ['fr', '5 mars 2026'],
    ['pl', '5 mar 2026'],
    ['uk', '5 бер. 2026 р.'],
    ['ja', '2026年3月5日'],
    ['ar', /مارس/],
  ];
  it.each(cases)('%s: %s', (language, text) => {
    if (typeof text === 'string') expect(formatExpiryDate(date, language)).toBe(text);
    else expect(formatExpiryDate(date, language)).toMatch(text);
  });
  it('no language but Russian and one outside the seventeen borrows the Russian style', () => {
    for (const code of ['es', 'pt', 'de', 'fr', 'it', 'tr', 'pl', 'uk', 'ar', 'zh', 'ja', 'ko', 'id', 'vi', 'fa']) {
      expect(formatExpiryDate(date, code), code).not.toMatch(/мар\. 2026 г\./);
    }
  });
});
