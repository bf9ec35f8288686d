import { describe, expect, it } from 'vitest';
import { nextStats } from './rates';

const answer = (download_bytes: number, upload_bytes: number) => ({ download_bytes, upload_bytes });

describe('traffic rates', () => {
  it('the first answer shows its totals at 0 B/s', () => {
    const step = nextStats(null, answer(5000, 700), 10_000);
    expect(step).toEqual({
      stats: { receivedTotal: 5000, sentTotal: 700, receiveRate: 0, sendRate: 0 },
      sample: { received: 5000, sent: 700, at: 10_000 },
    });
  });

  it('divides the growth by the seconds between samples', () => {
    const first = nextStats(null, answer(1000, 1000), 0)!;
    const second = nextStats(first.sample, answer(1000 + 4096, 1000 + 1024), 2000)!;
    expect(second.stats.receiveRate).toBe(2048);
    expect(second.stats.sendRate).toBe(512);
  });

  it('counters reset to zero give 0 for that interval and become the new base', () => {
    const before = { received: 90_000, sent: 40_000, at: 0 };
    const reset = nextStats(before, answer(0, 0), 2000)!;
    expect(reset.stats).toEqual({ receivedTotal: 0, sentTotal: 0, receiveRate: 0, sendRate: 0 });
    const after = nextStats(reset.sample, answer(2000, 600), 4000)!;
    expect(after.stats.receiveRate).toBe(1000);
    expect(after.stats.sendRate).toBe(300);
  });

  it('a sample taken at the same instant gives 0 instead of dividing by zero', () => {
    const step = nextStats({ received: 0, sent: 0, at: 500 }, answer(100, 100), 500)!;
    expect(step.stats.receiveRate).toBe(0);
    expect(step.stats.sendRate).toBe(0);
  });

  it.each([[null], ['text'], [{ download_bytes: 1 }], [{ download_bytes: '1', upload_bytes: 2 }]])(
    'an answer without two counters changes nothing: %j',
    (bad) => {
      expect(nextStats({ received: 1, sent: 1, at: 0 }, bad, 1000)).toBeNull();
    },
  );
});
