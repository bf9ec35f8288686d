import { describe, expect, it } from 'vitest';
import { errorText, failureText } from './failure';

describe('failure texts', () => {
  const cases: [string, unknown, string | null][] = [
    ['the core text', 'Не авторизован', 'Не авторизован'],
    ['a text with spaces around, unchanged', '  timeout  ', '  timeout  '],
    ['an empty text', '', null],
    ['a text of spaces', '  \n ', null],
    ['an Error', new Error('boom'), 'boom'],
    ['an Error without message', new Error(''), null],
    ['an object with a message', { message: 'refused' }, 'refused'],
    ['an object with an empty message', { message: '' }, null],
    ['an object with a non-text message', { message: 5 }, null],
    ['an object without message', { code: 7 }, null],
    ['null', null, null],
    ['undefined', undefined, null],
    ['a number', 42, null],
  ];
  it.each(cases)('%s', (_what, err, text) => {
    expect(failureText(err)).toBe(text);
    expect(errorText(err, 'fallback')).toBe(text ?? 'fallback');
  });
});
