// The page ships only some of Inter's subsets. Every character the page's own texts use
// (text tables and literals in the sources) that Inter can draw at all must be in a
// shipped subset; otherwise it would silently fall back to another font.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

type Range = [number, number];

function ranges(css: string): Range[] {
  const out: Range[] = [];
  for (const m of css.matchAll(/unicode-range:\s*([^;]+);/g))
    for (const part of m[1].split(',')) {
      const [a, b] = part.trim().replace(/^U\+/i, '').split('-');
      out.push([parseInt(a, 16), parseInt(b ?? a, 16)]);
    }
  return out;
}

const inside = (list: Range[], cp: number) => list.some(([a, b]) => cp >= a && cp <= b);

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

const shipped = readFileSync(join(__dirname, 'fonts.css'), 'utf8');
const everyInterSubset = readFileSync(join(__dirname, '../node_modules/@fontsource/inter/400.css'), 'utf8');

describe('shipped font subsets', () => {
  it('are woff2 files only, in five weights', () => {
    const urls = [...shipped.matchAll(/url\('([^']+)'\)/g)].map((m) => m[1]);
    expect(urls.length).toBeGreaterThan(0);
    expect(urls.every((u) => u.endsWith('.woff2'))).toBe(true);
    const weights = new Set([...shipped.matchAll(/font-weight: (\d+)/g)].map((m) => m[1]));
    expect([...weights].sort()).toEqual(['400', '500', '600', '700', '800']);
  });

  it('cover every character of the page that Inter has a glyph for', () => {
    const kept = ranges(shipped);
    const all = ranges(everyInterSubset);
    const missing = new Set<string>();
    for (const file of sources(__dirname))
      for (const ch of readFileSync(file, 'utf8')) {
        const cp = ch.codePointAt(0)!;
        if (cp > 0x7e && inside(all, cp) && !inside(kept, cp)) missing.add(`${ch} U+${cp.toString(16)} in ${file}`);
      }
    expect([...missing]).toEqual([]);
  });
});
