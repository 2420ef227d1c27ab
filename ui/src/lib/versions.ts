/** Version texts such as "1.4.10" compared part by part. */

function leadingNumber(part: string | undefined): number {
  const digits = /^\d+/.exec(part ?? '');
  return digits ? Number(digits[0]) : 0;
}

/**
 * 1 when `a` is newer than `b`, -1 when older, 0 when equal. Each dot-separated part counts as its
 * leading decimal number (a missing part or one without a leading digit is 0), so "1.2" equals
 * "1.2.0" and "1.10" is newer than "1.9".
 */
export function compareVersions(a: string, b: string): 1 | 0 | -1 {
  const left = a.split('.');
  const right = b.split('.');
  const length = Math.max(left.length, right.length);
  for (let i = 0; i < length; i++) {
    const x = leadingNumber(left[i]);
    const y = leadingNumber(right[i]);
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}
