// Traffic statistics from successive counter samples of get_connection_stats.

export interface Sample {
  received: number;
  sent: number;
  at: number; // ms
}

export interface Stats {
  receivedTotal: number;
  sentTotal: number;
  receiveRate: number; // bytes per second
  sendRate: number;
}

export interface StatsStep {
  stats: Stats;
  sample: Sample;
}

function counter(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;
}

// Counters that went backwards (the core answers 0 and 0 when it cannot read them) give
// a rate of 0 for that interval; the next interval is measured from the smaller totals.
// An answer without two counters is treated like a failed request: null, nothing changes.
export function nextStats(previous: Sample | null, answer: unknown, now: number): StatsStep | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const record = answer as Record<string, unknown>;
  const received = counter(record.download_bytes);
  const sent = counter(record.upload_bytes);
  if (received === null || sent === null) return null;

  let receiveRate = 0;
  let sendRate = 0;
  if (previous && now > previous.at) {
    const seconds = (now - previous.at) / 1000;
    receiveRate = Math.max(0, (received - previous.received) / seconds);
    sendRate = Math.max(0, (sent - previous.sent) / seconds);
  }
  return {
    stats: { receivedTotal: received, sentTotal: sent, receiveRate, sendRate },
    sample: { received, sent, at: now },
  };
}
