/** Text of anything a promise may reject with: an Error's message, a string as it is. */
export function reasonText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason === undefined || reason === null) return '';
  try {
    return JSON.stringify(reason);
  } catch {
    return String(reason);
  }
}

/** The message to show for a failure, or `fallback` when it carries none. */
export function messageOr(reason: unknown, fallback: string): string {
  const text = reasonText(reason).trim();
  return text === '' ? fallback : text;
}
