// The subscription card's figures, recomputed from the account record at every drawing.

import { isLanguageCode } from '../i18n';

const DAY_MS = 86_400_000;
const HOUR_MS = 3_600_000;

export const PREMIUM_SOON = '#FACC15'; // three days or fewer left
export const PREMIUM = '#38BDF8';
export const INACTIVE = '#FB7185';

export type Unit = 'sub_hour' | 'sub_day' | 'sub_month';

export interface Subscription {
  active: boolean;
  expiry: Date | null;
  // null: the badge reads `sub_not_active`; otherwise the number and its counted noun.
  remaining: { count: number; unit: Unit } | null;
  colour: string;
}

function parseExpiry(value: unknown): Date | null {
  if (typeof value !== 'string' || value === '') return null;
  return new Date(value); // may be an invalid date; the card then shows no figures
}

export function subscriptionOf(account: Record<string, unknown> | null | undefined, now: number): Subscription {
  const expiry = parseExpiry(account?.subscription_expires_at);
  const active = account?.is_active === true;
  const expiryMs = expiry ? expiry.getTime() : NaN;
  const remainingMs = expiry && !Number.isNaN(expiryMs) ? expiryMs - now : 0;
  const days = Math.max(0, Math.ceil(remainingMs / DAY_MS));

  if (!active) return { active, expiry, remaining: null, colour: INACTIVE };
  const colour = days <= 3 ? PREMIUM_SOON : PREMIUM;
  if (!expiry || Number.isNaN(expiryMs)) return { active, expiry: null, remaining: null, colour };

  let remaining: { count: number; unit: Unit };
  if (days < 1) remaining = { count: Math.max(0, Math.ceil(remainingMs / HOUR_MS)), unit: 'sub_hour' };
  else if (days < 30) remaining = { count: days, unit: 'sub_day' };
  else remaining = { count: Math.floor(days / 30), unit: 'sub_month' };
  return { active, expiry, remaining, colour };
}

// Numeric day, abbreviated month, numeric year, in the language's own style: "Mar 5, 2026"
// in English (en-US), "5 мар. 2026 г." in Russian (ru-RU), "5. März 2026" in German. A code
// outside the seventeen (the page then runs in Russian) gets the Russian style.
const DATE_OPTIONS: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'short', year: 'numeric' };

export function formatExpiryDate(expiry: Date, language: string): string {
  const locale = language === 'en' ? 'en-US' : language === 'ru' || !isLanguageCode(language) ? 'ru-RU' : language;
  return new Intl.DateTimeFormat(locale, DATE_OPTIONS).format(expiry);
}
