// Localisation: the seventeen languages, their text tables, the lookup with its Russian
// fallback, the plural rules, and the current language with the document's dir/lang.
//
// Text tables live one per language in ./locales/<code>.ts (a default-exported
// Record<string, string>). They are collected with import.meta.glob, so a table that is
// missing only falls back to Russian instead of breaking the build.
import { useEffect, useState } from 'preact/hooks';

export type Direction = 'ltr' | 'rtl';
export type Language = { code: string; name: string; flag: string; dir: Direction };

/** In the order the language picker lists them. */
export const LANGUAGES: readonly Language[] = [
  { code: 'ru', name: 'Русский', flag: 'ru', dir: 'ltr' },
  { code: 'en', name: 'English', flag: 'gb', dir: 'ltr' },
  { code: 'es', name: 'Español', flag: 'es', dir: 'ltr' },
  { code: 'pt', name: 'Português', flag: 'br', dir: 'ltr' },
  { code: 'de', name: 'Deutsch', flag: 'de', dir: 'ltr' },
  { code: 'fr', name: 'Français', flag: 'fr', dir: 'ltr' },
  { code: 'it', name: 'Italiano', flag: 'it', dir: 'ltr' },
  { code: 'tr', name: 'Türkçe', flag: 'tr', dir: 'ltr' },
  { code: 'pl', name: 'Polski', flag: 'pl', dir: 'ltr' },
  { code: 'uk', name: 'Українська', flag: 'ua', dir: 'ltr' },
  { code: 'ar', name: 'العربية', flag: 'sa', dir: 'rtl' },
  { code: 'zh', name: '中文', flag: 'cn', dir: 'ltr' },
  { code: 'ja', name: '日本語', flag: 'jp', dir: 'ltr' },
  { code: 'ko', name: '한국어', flag: 'kr', dir: 'ltr' },
  { code: 'id', name: 'Bahasa Indonesia', flag: 'id', dir: 'ltr' },
  { code: 'vi', name: 'Tiếng Việt', flag: 'vn', dir: 'ltr' },
  { code: 'fa', name: 'فارسی', flag: 'ir', dir: 'rtl' },
];

export const DEFAULT_LANGUAGE = 'ru';

export function isLanguageCode(code: unknown): code is string {
  return typeof code === 'string' && LANGUAGES.some((l) => l.code === code);
}

/** The language entry for a code, or undefined for a code outside the seventeen. */
export function languageInfo(code: string): Language | undefined {
  return LANGUAGES.find((l) => l.code === code);
}

export function directionOf(code: string): Direction {
  return code === 'ar' || code === 'fa' ? 'rtl' : 'ltr';
}

// ---- text tables ----

type TableModule = { default: Record<string, string> };
const modules = import.meta.glob<TableModule>('./locales/*.ts', { eager: true });

export const TABLES: Readonly<Record<string, Record<string, string>>> = Object.fromEntries(
  Object.entries(modules).map(([path, mod]) => [path.replace(/^.*\/([^/]+)\.ts$/, '$1'), mod.default]),
);

/** The text of `key` in `code`; else the Russian text; else the key itself. */
export function lookup(code: string, key: string): string {
  const own = TABLES[code]?.[key];
  if (own !== undefined) return own;
  const ru = TABLES[DEFAULT_LANGUAGE]?.[key];
  if (ru !== undefined) return ru;
  return key;
}

// ---- current language ----

let current = DEFAULT_LANGUAGE;
const subscribers = new Set<(code: string) => void>();

export function currentLanguage(): string {
  return current;
}

/** The text of `key` in the current language (with the Russian fallback). */
export function t(key: string): string {
  return lookup(current, key);
}

/** Sets the document's direction and language attribute for `code`. */
export function applyToDocument(code: string): void {
  if (typeof document === 'undefined') return;
  document.documentElement.dir = directionOf(code);
  document.documentElement.lang = code;
}

/**
 * Makes `code` the current language at once and applies it to the document. Stores
 * nothing: the settings screen saves the choice in the settings record itself.
 */
export function setLanguage(code: string): void {
  current = code;
  applyToDocument(code);
  for (const notify of [...subscribers]) notify(code);
}

/** Calls `handler` on every language change; returns the unsubscribe function. */
export function onLanguageChange(handler: (code: string) => void): () => void {
  subscribers.add(handler);
  return () => subscribers.delete(handler);
}

/**
 * The current language code; the calling component draws again whenever it changes.
 * Any component that shows texts should call it (or sit under one that does).
 */
export function useLang(): string {
  const [code, setCode] = useState(current);
  useEffect(() => {
    setCode(current);
    return onLanguageChange(setCode);
  }, []);
  return code;
}

// ---- plural rules ----
//
// Each counted noun has three keys: `_1`, `_few` and `_many`. Russian keeps its own
// three-form rule and English its two-form one, exactly; every other language takes its
// category from Intl.PluralRules, mapped onto the three forms its table has.

export type PluralCategory = 'one' | 'few' | 'many';

/** The Russian three-form rule (also Ukrainian's, whose categories are the same). */
export function pluralCategory(n: number): PluralCategory {
  const d = n % 10;
  const h = n % 100;
  if (d === 1 && h !== 11) return 'one';
  if (d >= 2 && d <= 4 && (h < 10 || h >= 20)) return 'few';
  return 'many';
}

/** English: `one` for exactly 1, `many` otherwise. */
export function pluralCategoryEn(n: number): PluralCategory {
  return n === 1 ? 'one' : 'many';
}

// Which of the three forms each language's own category takes. Languages without plurals
// (zh, ja, ko, id, vi) only ever answer "other"; their tables repeat one word.
const FORM_OF: Record<Intl.LDMLPluralRule, PluralCategory> = {
  zero: 'many',
  one: 'one',
  two: 'few',
  few: 'few',
  many: 'many',
  other: 'many',
};

// Arabic counts 0 and 100, 101, 102 … ("other") with the singular (`_1`), 3–10 with the
// plural (`_few`, which also serves 2, the dual having no key), 11–99 with the singular
// in the accusative (`_many`).
const FORM_OF_LANGUAGE: Record<string, Partial<Record<Intl.LDMLPluralRule, PluralCategory>>> = {
  ar: { zero: 'one', other: 'one' },
};

const rules = new Map<string, Intl.PluralRules>();

/** The form of a counted noun for a whole number `n` ≥ 0 in language `code`. */
export function pluralCategoryFor(n: number, code: string): PluralCategory {
  if (code === 'en') return pluralCategoryEn(n);
  if (code === DEFAULT_LANGUAGE || !isLanguageCode(code)) return pluralCategory(n);
  let rule = rules.get(code);
  if (!rule) {
    rule = new Intl.PluralRules(code, { type: 'cardinal' });
    rules.set(code, rule);
  }
  const category = rule.select(n);
  return FORM_OF_LANGUAGE[code]?.[category] ?? FORM_OF[category];
}

/** Picks one of three words by the Russian rule. */
export function pluralRu(n: number, one: string, few: string, many: string): string {
  const c = pluralCategory(n);
  return c === 'one' ? one : c === 'few' ? few : many;
}

/** Picks one of two words by the English rule. */
export function pluralEn(n: number, one: string, many: string): string {
  return pluralCategoryEn(n) === 'one' ? one : many;
}

const SUFFIX: Record<PluralCategory, string> = { one: '_1', few: '_few', many: '_many' };

/**
 * The key of the form of a counted noun for `n` in language `code`: `base` is the family
 * name without its suffix, e.g. "sub_day" → "sub_day_1" | "sub_day_few" | "sub_day_many".
 */
export function pluralKey(base: string, n: number, code: string = current): string {
  return base + SUFFIX[pluralCategoryFor(n, code)];
}

/** The word for `n` of a counted noun in the current language, e.g. tPlural("sub_day", 5). */
export function tPlural(base: string, n: number): string {
  return t(pluralKey(base, n));
}
