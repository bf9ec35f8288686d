// The one way a failure becomes a text on the page: the core's own text, or the message of
// an error object; anything else — and a text that is empty or only spaces — has no text,
// and the caller shows its localised fallback instead.

export function failureText(err: unknown): string | null {
  if (typeof err === 'string') return err.trim() ? err : null;
  if (err && typeof err === 'object') {
    const message = (err as { message?: unknown }).message;
    if (typeof message === 'string' && message.trim()) return message;
  }
  return null;
}

/** The text to show for a failure: its own text, else `fallback`. */
export function errorText(err: unknown, fallback: string): string {
  return failureText(err) ?? fallback;
}
