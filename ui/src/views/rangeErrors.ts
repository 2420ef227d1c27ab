/**
 * Why a chosen range shows nothing: a start after the end (caught before asking the service), or
 * a range the service refused. Either is said as such, so that it does not pass for an empty one.
 */
import type { Span } from '../components/controls';
import { messageOr } from '../lib/errors';
import { ApiError } from '../service/client';

export const RANGE_BACKWARDS = 'The start date is after the end date.';

/** The problem of a span that no service could answer, or null. */
export function rangeProblem(span: Span): string | null {
  return span.from.getTime() > span.to.getTime() ? RANGE_BACKWARDS : null;
}

/** The text for a service's refusal of the range (status 400), or null for any other failure. */
export function rangeRefusal(reason: unknown): string | null {
  if (!(reason instanceof ApiError) || reason.status !== 400) return null;
  return `Couldn’t show this range — ${messageOr(reason, 'the service refused it.')}`;
}
