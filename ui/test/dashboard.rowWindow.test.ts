import { describe, expect, it } from 'vitest';
import { rowWindow } from '../src/views/dashboard/rowWindow';

const tens = (n: number) => Array.from({ length: n }, () => 100);

describe('the rows near the visible area', () => {
  it.each([
    // heights, offset, viewport, overscan → start, end, before, after
    { what: 'top of a long list', h: tens(50), at: 0, view: 300, over: 0, want: [0, 4, 0, 4600] },
    {
      what: 'overscan below only at the top',
      h: tens(50),
      at: 0,
      view: 300,
      over: 150,
      want: [0, 5, 0, 4500],
    },
    {
      what: 'middle with overscan both ways',
      h: tens(50),
      at: 1000,
      view: 300,
      over: 150,
      want: [8, 15, 800, 3500],
    },
    {
      what: 'offset inside a row keeps that row',
      h: tens(50),
      at: 1050,
      view: 100,
      over: 0,
      want: [10, 12, 1000, 3800],
    },
    {
      what: 'end of the list',
      h: tens(50),
      at: 4800,
      view: 300,
      over: 100,
      want: [46, 50, 4600, 0],
    },
    {
      what: 'list starts below the view top',
      h: tens(50),
      at: -200,
      view: 400,
      over: 0,
      want: [0, 3, 0, 4700],
    },
    {
      what: 'list wholly below the view',
      h: tens(50),
      at: -900,
      view: 400,
      over: 100,
      want: [0, 0, 0, 5000],
    },
    {
      what: 'list wholly above the view',
      h: tens(50),
      at: 6000,
      view: 400,
      over: 100,
      want: [50, 50, 5000, 0],
    },
    {
      what: 'short list drawn whole',
      h: [30, 200, 200, 30],
      at: 0,
      view: 800,
      over: 0,
      want: [0, 4, 0, 0],
    },
    {
      what: 'rows of mixed heights (headings and cards)',
      h: [30, 200, 200, 30, 200, 30, 200, 200, 200],
      at: 500,
      view: 200,
      over: 0,
      want: [4, 7, 460, 400],
    },
    { what: 'empty list', h: [], at: 0, view: 800, over: 600, want: [0, 0, 0, 0] },
    {
      what: 'unmeasurable heights count as nothing',
      h: [100, NaN, -5, 100],
      at: 150,
      view: 10,
      over: 0,
      want: [3, 4, 100, 0],
    },
  ])('$what', ({ h, at, view, over, want }) => {
    const w = rowWindow(h, at, view, over);
    expect([w.start, w.end, w.before, w.after]).toEqual(want);
  });

  it('always accounts for the whole height: spacers and drawn rows add up', () => {
    const heights = Array.from({ length: 200 }, (_, i) => (i % 7 === 0 ? 34 : 180 + (i % 3)));
    const total = heights.reduce((a, b) => a + b, 0);
    for (let offset = -500; offset <= total + 500; offset += 97) {
      const w = rowWindow(heights, offset, 700, 300);
      const drawn = heights.slice(w.start, w.end).reduce((a, b) => a + b, 0);
      expect(w.before + drawn + w.after).toBe(total);
      expect(w.start).toBeLessThanOrEqual(w.end);
      // Every row that meets the visible area itself is drawn.
      let top = 0;
      heights.forEach((height, i) => {
        if (top < offset + 700 && top + height > offset) {
          expect(i).toBeGreaterThanOrEqual(w.start);
          expect(i).toBeLessThan(w.end);
        }
        top += height;
      });
    }
  });
});
