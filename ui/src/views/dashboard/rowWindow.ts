/**
 * Which rows of a long list are near the visible area. The gallery draws only those rows and
 * stands in for the others with two spacers of the same total height, so the document stays as
 * tall as the whole list and the scroll position means what it meant.
 */

/** Rows `start` (included) to `end` (excluded) are drawn; `before` and `after` are the spacers. */
export interface RowWindow {
  start: number;
  end: number;
  before: number;
  after: number;
}

/**
 * The rows whose extent meets the visible area grown by `overscan` pixels above and below.
 *
 * `heights` are the rows' heights in order, `offset` is how far the top of the visible area lies
 * below the top of the list (negative while the list begins further down the page), `viewport`
 * the visible area's height. A view wholly above the list draws no row and puts every height in
 * the spacer after; a view wholly below it draws none and puts them all before.
 */
export function rowWindow(
  heights: readonly number[],
  offset: number,
  viewport: number,
  overscan: number,
): RowWindow {
  const margin = Math.max(0, overscan);
  const low = offset - margin;
  const high = offset + Math.max(0, viewport) + margin;
  let start = -1;
  let end = -1;
  let before = 0;
  let top = 0;
  // Rows that only touch the area's edge count as in it: one more row drawn costs little, one
  // missing leaves a gap for a frame.
  for (let i = 0; i < heights.length; i++) {
    const h = heights[i]!;
    const bottom = top + (Number.isFinite(h) && h > 0 ? h : 0);
    if (bottom >= low && top <= high) {
      if (start < 0) {
        start = i;
        before = top;
      }
      end = i + 1;
    } else if (start < 0 && top < low) {
      before = bottom;
    }
    top = bottom;
  }
  const total = top;
  if (start < 0) {
    // Nothing near: the whole list lies below the view (every row after) or above it (before).
    const below = total > 0 && before === 0;
    const at = below ? 0 : heights.length;
    return { start: at, end: at, before: below ? 0 : total, after: below ? total : 0 };
  }
  let drawn = 0;
  for (let i = start; i < end; i++) {
    const h = heights[i]!;
    drawn += Number.isFinite(h) && h > 0 ? h : 0;
  }
  return { start, end, before, after: total - before - drawn };
}
