import { describe, expect, it } from 'vitest';
import { FLAG_CODES, flagHeight, flagUrl, globeFontSize, hasFlag } from './index';

describe('flags', () => {
  it('has the 249 country codes and the 22 others', () => {
    expect(FLAG_CODES).toHaveLength(271);
    const extra = ['arab', 'asean', 'cefta', 'cp', 'dg', 'eac', 'es-ct', 'es-ga', 'es-pv', 'eu', 'gb-eng', 'gb-nir',
      'gb-sct', 'gb-wls', 'ic', 'pc', 'sh-ac', 'sh-hl', 'sh-ta', 'un', 'xk', 'xx'];
    for (const code of extra) expect(FLAG_CODES).toContain(code);
    expect(FLAG_CODES.filter((c) => /^[a-z]{2}$/.test(c) && !extra.includes(c))).toHaveLength(249);
  });

  it('looks codes up in any case', async () => {
    expect(hasFlag('GB-WLS')).toBe(true);
    expect(await flagUrl('GB-WLS')).toBe(await flagUrl('gb-wls'));
    expect(await flagUrl('de')).toMatch(/de\.svg/);
    expect(await flagUrl('zz')).toBeNull();
    expect(await flagUrl('')).toBeNull();
  });

  it('sizes: 4:3 boxes and the globe font', () => {
    expect([28, 32, 16, 26, 22].map(flagHeight)).toEqual([21, 24, 12, 20, 17]);
    expect([28, 32, 16, 26, 22].map(globeFontSize)).toEqual([15, 18, 9, 14, 12]);
  });
});
