import { afterEach, describe, expect, it } from 'vitest';
import {
  LANGUAGES,
  TABLES,
  currentLanguage,
  directionOf,
  lookup,
  pluralCategory,
  pluralCategoryEn,
  pluralCategoryFor,
  pluralEn,
  pluralKey,
  pluralRu,
  setLanguage,
  t,
  tPlural,
} from './index';
import ru from './locales/ru';
import en from './locales/en';

afterEach(() => setLanguage('ru'));

describe('plural rules', () => {
  const threeForm: [number, string][] = [
    [0, 'many'], [1, 'one'], [2, 'few'], [3, 'few'], [4, 'few'], [5, 'many'], [10, 'many'],
    [11, 'many'], [12, 'many'], [14, 'many'], [20, 'many'], [21, 'one'], [22, 'few'], [25, 'many'],
    [34, 'few'], [101, 'one'], [111, 'many'], [112, 'many'], [121, 'one'], [1004, 'few'],
  ];
  it.each(threeForm)('three-form rule: %i → %s', (n, category) => {
    expect(pluralCategory(n)).toBe(category);
  });

  it.each([[0, 'many'], [1, 'one'], [2, 'many'], [21, 'many'], [101, 'many']])('English rule: %i → %s', (n, c) => {
    expect(pluralCategoryEn(n)).toBe(c);
  });

  it('picks words', () => {
    expect([1, 2, 5, 21, 22, 11].map((n) => pluralRu(n, 'день', 'дня', 'дней'))).toEqual([
      'день', 'дня', 'дней', 'день', 'дня', 'дней',
    ]);
    expect([1, 0, 2, 21].map((n) => pluralEn(n, 'day', 'days'))).toEqual(['day', 'days', 'days', 'days']);
  });

  it('chooses the key family member by the language', () => {
    expect(pluralKey('sub_day', 22, 'ru')).toBe('sub_day_few');
    expect(pluralKey('sub_day', 22, 'en')).toBe('sub_day_many');
    expect(pluralKey('sub_day', 21, 'en')).toBe('sub_day_many');
    expect(pluralKey('sub_day', 1, 'en')).toBe('sub_day_1');
    expect(pluralKey('sub_day', 21, 'ru')).toBe('sub_day_1');
    setLanguage('ru');
    expect(`21 ${tPlural('sub_hour', 21)}`).toBe('21 час');
    expect(`25 ${tPlural('sub_month', 25)}`).toBe('25 месяцев');
    setLanguage('en');
    expect(`2 ${tPlural('servers_countries', 2)}`).toBe('2 countries');
  });
});

describe("each language's own plural forms", () => {
  // n → the form (`_1`, `_few`, `_many`) for each language; Russian and English exactly as fixed.
  const ns = [0, 1, 2, 3, 5, 11, 12, 21, 22, 25, 100, 101, 111];
  const forms: Record<string, string> = {
    //     0    1    2    3    5    11   12   21   22   25   100  101  111
    ru: 'many one  few  few  many many many one  few  many many one  many',
    uk: 'many one  few  few  many many many one  few  many many one  many',
    en: 'many one  many many many many many many many many many many many',
    de: 'many one  many many many many many many many many many many many',
    es: 'many one  many many many many many many many many many many many',
    it: 'many one  many many many many many many many many many many many',
    tr: 'many one  many many many many many many many many many many many',
    fr: 'one  one  many many many many many many many many many many many',
    pt: 'one  one  many many many many many many many many many many many',
    fa: 'one  one  many many many many many many many many many many many',
    pl: 'many one  few  few  many many many many few  many many many many',
    ar: 'one  one  few  few  few  many many many many many one  one  many',
    zh: 'many many many many many many many many many many many many many',
    ja: 'many many many many many many many many many many many many many',
    ko: 'many many many many many many many many many many many many many',
    id: 'many many many many many many many many many many many many many',
    vi: 'many many many many many many many many many many many many many',
  };
  it('covers the seventeen languages', () => {
    expect(Object.keys(forms).sort()).toEqual(LANGUAGES.map((l) => l.code).sort());
  });
  it.each(Object.entries(forms))('%s', (code, row) => {
    expect(ns.map((n) => pluralCategoryFor(n, code))).toEqual(row.split(/\s+/));
  });
  it('Russian and English follow their fixed rules for every number up to 1000', () => {
    for (let n = 0; n <= 1000; n++) {
      expect(pluralCategoryFor(n, 'ru')).toBe(pluralCategory(n));
      expect(pluralCategoryFor(n, 'en')).toBe(pluralCategoryEn(n));
    }
  });
  it('a code outside the seventeen uses the Russian rule, as the page then runs in Russian', () => {
    expect([1, 3, 5, 21].map((n) => pluralCategoryFor(n, 'xx'))).toEqual(['one', 'few', 'many', 'one']);
  });
  it('gives German, Polish and Arabic readers their own words', () => {
    const word = (code: string, base: string, n: number) => `${n} ${lookup(code, pluralKey(base, n, code))}`;
    expect(word('de', 'sub_day', 21)).toBe('21 Tage');
    expect(word('de', 'servers_countries', 1)).toBe('1 Land');
    expect(word('pl', 'sub_month', 22)).toBe('22 miesiące');
    expect(word('pl', 'sub_month', 21)).toBe('21 miesięcy');
    expect(word('ar', 'sub_day', 5)).toBe('5 أيام');
    expect(word('ar', 'sub_day', 12)).toBe('12 يومًا');
    expect(word('ar', 'sub_month', 100)).toBe('100 شهر');
  });
});

describe('lookup', () => {
  it('finds the text in the current language', () => {
    setLanguage('en');
    expect(t('login_submit_login')).toBe('Sign in');
    setLanguage('ru');
    expect(t('login_submit_login')).toBe('Войти');
  });

  it('falls back to Russian, then to the key itself', () => {
    expect(lookup('xx', 'btn_on')).toBe('Вкл');
    expect(lookup('en', 'no_such_key')).toBe('no_such_key');
    expect(lookup('ru', 'no_such_key')).toBe('no_such_key');
  });

  it('falls back to Russian for a key missing from a language table', () => {
    const table = TABLES.en as Record<string, string>;
    const saved = table.btn_on;
    delete table.btn_on;
    try {
      expect(lookup('en', 'btn_on')).toBe('Вкл');
    } finally {
      table.btn_on = saved;
    }
  });

  it('keeps the trailing spaces the link-buttons rely on', () => {
    expect(ru.login_toggle_no_account).toBe('Нет аккаунта? ');
    expect(en.login_toggle_have_account).toBe('Already have an account? ');
  });

  it('sets the document direction and language at once', () => {
    for (const code of ['ar', 'en', 'fa', 'ru']) {
      setLanguage(code);
      expect(currentLanguage()).toBe(code);
      expect(document.documentElement.dir).toBe(code === 'ar' || code === 'fa' ? 'rtl' : 'ltr');
      expect(document.documentElement.lang).toBe(code);
    }
  });
});

describe('language tables', () => {
  const ruKeys = Object.keys(ru).sort();

  it('Russian has the 108 keys', () => {
    expect(ruKeys).toHaveLength(108);
  });

  it('the seventeen languages are in picker order with their directions', () => {
    expect(LANGUAGES.map((l) => l.code).join(' ')).toBe('ru en es pt de fr it tr pl uk ar zh ja ko id vi fa');
    for (const l of LANGUAGES) expect(l.dir).toBe(directionOf(l.code));
    expect(LANGUAGES.filter((l) => l.dir === 'rtl').map((l) => l.code)).toEqual(['ar', 'fa']);
  });

  it.each(LANGUAGES.map((l) => l.code))('%s has exactly the Russian key set, no text empty', (code) => {
    const table = TABLES[code];
    expect(table, `no table for ${code}`).toBeDefined();
    expect(Object.keys(table).sort()).toEqual(ruKeys);
    for (const [key, text] of Object.entries(table)) expect(text.trim(), `${code}.${key}`).not.toBe('');
    expect(table.login_brand).toBe('Tarvex VPN');
    expect(table.login_toggle_have_account.endsWith(' ')).toBe(true);
    expect(table.login_toggle_no_account.endsWith(' ')).toBe(true);
  });

  it('there is no table for a language outside the seventeen', () => {
    expect(Object.keys(TABLES).sort()).toEqual(LANGUAGES.map((l) => l.code).sort());
  });
});
