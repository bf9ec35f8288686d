// Byte totals, transfer rates and elapsed time as the dashboard shows them.
// Decimal point ".", no thousands separators.

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

export function formatBytes(n: number): string {
  if (n < KIB) return `${n} B`;
  if (n < MIB) return `${(n / KIB).toFixed(1)} KB`;
  if (n < GIB) return `${(n / MIB).toFixed(1)} MB`;
  return `${(n / GIB).toFixed(2)} GB`;
}

// Rates stop at MB/s: 5 GiB per second reads "5120.0 MB/s".
export function formatRate(bytesPerSecond: number): string {
  if (bytesPerSecond < KIB) return `${bytesPerSecond.toFixed(0)} B/s`;
  if (bytesPerSecond < MIB) return `${(bytesPerSecond / KIB).toFixed(1)} KB/s`;
  return `${(bytesPerSecond / MIB).toFixed(1)} MB/s`;
}

function twoDigits(n: number): string {
  return String(n).padStart(2, '0');
}

// Hours are not capped: 360000 s reads "100:00:00".
export function formatElapsed(seconds: number): string {
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  return `${twoDigits(hours)}:${twoDigits(minutes)}:${twoDigits(seconds % 60)}`;
}
