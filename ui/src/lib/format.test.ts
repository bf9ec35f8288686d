import { describe, expect, it } from 'vitest';
import { formatBytes, formatElapsed, formatRate } from './format';

describe('byte totals', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1_048_575, '1024.0 KB'],
    [1_048_576, '1.0 MB'],
    [1_572_864, '1.5 MB'],
    [1_073_741_823, '1024.0 MB'],
    [1_073_741_824, '1.00 GB'],
    [5 * 1024 ** 4, '5120.00 GB'],
  ])('%d bytes read %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe('rates', () => {
  it.each([
    [0, '0 B/s'],
    [512.4, '512 B/s'],
    [512.5, '513 B/s'],
    [1024, '1.0 KB/s'],
    [2_097_152, '2.0 MB/s'],
    [5 * 1024 ** 3, '5120.0 MB/s'],
  ])('%d bytes per second read %s', (r, text) => {
    expect(formatRate(r)).toBe(text);
  });
});

describe('elapsed time', () => {
  it.each([
    [0, '00:00:00'],
    [59, '00:00:59'],
    [3661, '01:01:01'],
    [86_399, '23:59:59'],
    [360_000, '100:00:00'],
  ])('%d s reads %s', (s, text) => {
    expect(formatElapsed(s)).toBe(text);
  });
});
