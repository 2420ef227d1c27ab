import { fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Activity } from '../src/views/dashboard/Activity';
import { firstPerSlot } from '../src/views/dashboard/figures';
import { installFakeBridge } from './fakeBridge';
import { installFakeFetch, json, type FakeFetch, type SentRequest } from './fakeFetch';

interface Shot {
  id: string;
  url: string | null;
  thumbUrl?: string | null;
  takenAt: string;
  activityPct: number;
  monitorIndex: number;
  project: string;
}

function shots(prefix: string, n: number, start = Date.UTC(2024, 4, 6, 8)): Shot[] {
  return Array.from({ length: n }, (_, i) => ({
    id: `${prefix}${i}`,
    url: `http://127.0.0.1:3099/screenshots/${prefix}${i}/image`,
    takenAt: new Date(start - i * 60_000).toISOString(),
    activityPct: i % 2 ? 30 : 70,
    monitorIndex: 0,
    project: 'Website',
  }));
}

const query = (r: SentRequest) => new URL(`http://x${r.path}`).searchParams;

/** A service whose screenshot pages are the given lists, chained by cursor. */
function service(pages: Shot[][]): FakeFetch {
  const fetch = installFakeFetch();
  fetch.routeAnyQuery('GET', '/reports/summary', () =>
    json(200, {
      totalSeconds: 7380,
      trackedSeconds: 9000,
      discardedSeconds: 1620,
      activitySeconds: 5000,
      avgActivityPct: 61,
    }),
  );
  fetch.routeAnyQuery('GET', '/reports/app-usage', () => json(200, []));
  fetch.routeAnyQuery('GET', '/reports/url-usage', () => json(200, []));
  fetch.routeAnyQuery('GET', '/screenshots', (r) => {
    const cursor = query(r).get('cursor');
    const index = cursor === null ? 0 : Number(cursor.slice(1));
    const next = index + 1 < pages.length ? `c${index + 1}` : null;
    return json(200, { items: pages[index] ?? [], nextCursor: next });
  });
  return fetch;
}

const pageRequests = (fetch: FakeFetch) =>
  fetch.requests.filter((r) => r.path.startsWith('/screenshots?'));

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('the screenshot gallery', () => {
  it('pages to the end one page at a time with form-encoded parameters', async () => {
    installFakeBridge();
    const fetch = service([
      shots('a', 36),
      shots('b', 36, Date.UTC(2024, 4, 5, 8)),
      shots('c', 5, Date.UTC(2024, 4, 4, 8)),
    ]);
    render(<Activity />);
    expect(
      await screen.findByText('That’s everything in this range.', undefined, { timeout: 8000 }),
    ).toBeInTheDocument();
    expect(screen.getByTestId('gallery-count')).toHaveTextContent(/^77 loaded$/);

    const sent = pageRequests(fetch).map(query);
    expect(sent.map((q) => q.get('cursor'))).toEqual([null, 'c1', 'c2']);
    for (const q of sent) {
      expect(q.get('limit')).toBe('36');
      expect(q.get('from')).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
      expect(q.get('to')).toMatch(/T\d{2}:59:59\.999Z$/);
    }
    // The colons of the times are escaped in the request itself.
    expect(pageRequests(fetch)[0]!.path).toMatch(/from=\d{4}-\d{2}-\d{2}T\d{2}%3A/);
    // Grouped by local hour with the count of each group.
    expect(screen.getAllByText(/^\d+ screenshots?$/).length).toBeGreaterThan(1);
  });

  it('asks for nothing more after a first page whose cursor is null', async () => {
    installFakeBridge();
    const fetch = service([shots('a', 3)]);
    render(<Activity />);
    await screen.findByText('That’s everything in this range.');
    await new Promise((r) => setTimeout(r, 20));
    expect(pageRequests(fetch)).toHaveLength(1);
  });

  it('drops the answer of a page asked for before the range changed', async () => {
    installFakeBridge();
    const fetch = service([]);
    const late = deferred<Response>();
    let calls = 0;
    fetch.routeAnyQuery('GET', '/screenshots', () => {
      calls += 1;
      return calls === 1 ? late.promise : json(200, { items: shots('new', 2), nextCursor: null });
    });
    const user = userEvent.setup();
    render(<Activity />);
    await waitFor(() => expect(calls).toBe(1));
    expect(screen.getByTestId('gallery-placeholders')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Today' }));
    await screen.findByText('That’s everything in this range.');
    late.resolve(json(200, { items: shots('old', 4), nextCursor: 'c9' }));
    await new Promise((r) => setTimeout(r, 20));

    expect(screen.getByTestId('gallery-count')).toHaveTextContent(/^2 loaded$/);
    expect(screen.getAllByRole('button', { name: /^Open screenshot/ })).toHaveLength(2);
    expect(calls).toBe(2);
    const [first, second] = pageRequests(fetch).map(query);
    expect(second!.get('from')).not.toBe(first!.get('from'));
  });

  it.each([
    [
      json(500, { error: 'storage offline' }, 'Internal Server Error'),
      'Couldn’t load screenshots — storage offline',
    ],
    [new Response('', { status: 502, statusText: '' }), 'Couldn’t load screenshots — Bad Gateway'],
  ])('ends the paging on a failed page and says why', async (answer, text) => {
    installFakeBridge();
    const fetch = service([shots('a', 36)]);
    let calls = 0;
    fetch.routeAnyQuery('GET', '/screenshots', () => {
      calls += 1;
      return calls === 1 ? json(200, { items: shots('a', 36), nextCursor: 'c1' }) : answer;
    });
    render(<Activity />);
    expect(await screen.findByTestId('gallery-error')).toHaveTextContent(text);
    await new Promise((r) => setTimeout(r, 20));
    expect(calls).toBe(2);
    expect(screen.queryByText('That’s everything in this range.')).toBeNull();
    // No more pages are on their way, so the count no longer trails off.
    expect(screen.getByTestId('gallery-count')).toHaveTextContent(/^36 loaded$/);
  });

  it('says so when the range has no screenshots at all', async () => {
    installFakeBridge();
    service([[]]);
    render(<Activity />);
    expect(
      await screen.findByText(
        'No screenshots captured yet — they appear within a minute of tracking.',
      ),
    ).toBeInTheDocument();
  });

  it('keeps one screenshot per ten-minute slot and monitor in the grid, every one in the list', async () => {
    installFakeBridge();
    const base = Date.UTC(2024, 4, 6, 8, 0);
    const items: Shot[] = [0, 1, 2, 3].map((i) => ({
      ...shots('x', 1)[0]!,
      id: `x${i}`,
      monitorIndex: i % 2,
      takenAt: new Date(base + i * 60_000).toISOString(),
    }));
    service([items]);
    const user = userEvent.setup();
    render(<Activity />);
    await screen.findByText('That’s everything in this range.');
    const cards = () => screen.getAllByRole('button', { name: /^Open screenshot/ });
    expect(cards()).toHaveLength(4);
    await user.click(screen.getByRole('button', { name: 'Every 10 min' }));
    expect(cards()).toHaveLength(2);
    await user.click(screen.getByRole('button', { name: 'List' }));
    expect(cards()).toHaveLength(4);
    expect(screen.getAllByText('mon 2')).toHaveLength(2);
  });

  it('shows the worked time with the idle taken out and the average activity', async () => {
    installFakeBridge();
    service([[]]);
    render(<Activity />);
    expect(await screen.findByTestId('idle-removed')).toHaveTextContent(
      '2h 30m tracked − 27m idle removed',
    );
    expect(screen.getByTestId('worked-time')).toHaveTextContent('2h 3m');
    expect(screen.getByTestId('avg-activity')).toHaveTextContent('61%');
  });

  it('opens the lightbox from a card; a click outside, ✕ and Escape close it', async () => {
    installFakeBridge();
    service([shots('a', 2)]);
    const user = userEvent.setup();
    render(<Activity />);
    await screen.findByText('That’s everything in this range.');
    const card = screen.getAllByRole('button', { name: /^Open screenshot/ })[0]!;
    for (const close of ['outside', 'button', 'escape'] as const) {
      await user.click(card);
      const box = screen.getByRole('dialog', { name: 'Screenshot' });
      expect(within(box).getByRole('img', { name: 'Screenshot' })).toHaveAttribute(
        'src',
        'http://127.0.0.1:3099/screenshots/a0/image',
      );
      expect(screen.getByRole('button', { name: 'Close' })).toHaveFocus();
      if (close === 'outside') fireEvent.click(box);
      else if (close === 'button') await user.click(screen.getByRole('button', { name: 'Close' }));
      else await user.keyboard('{Escape}');
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(card).toHaveFocus();
    }
    // A click on the image itself leaves it open.
    await user.click(card);
    await user.click(screen.getByRole('img', { name: 'Screenshot' }));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });
});

describe('a range that cannot be shown', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('says that the start lies after the end, and asks the service nothing for it', async () => {
    vi.useFakeTimers({ now: new Date(2025, 2, 12, 18), toFake: ['Date'] });
    installFakeBridge();
    const fetch = service([[]]);
    const user = userEvent.setup();
    render(<Activity />);
    await screen.findByText(
      'No screenshots captured yet — they appear within a minute of tracking.',
    );
    await user.click(screen.getByRole('button', { name: 'Custom' }));
    await screen.findByText(
      'No screenshots captured yet — they appear within a minute of tracking.',
    );
    const asked = fetch.requests.length;
    // Without an end the range ends today, so tomorrow's start lies after it.
    await user.click(screen.getByRole('button', { name: /^Start date/ }));
    await user.click(screen.getByRole('button', { name: 'Thursday, 13 March 2025' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'The start date is after the end date.',
    );
    await new Promise((r) => setTimeout(r, 20));
    expect(fetch.requests).toHaveLength(asked);
    expect(screen.queryByText(/No screenshots captured yet/)).toBeNull();
    await user.click(screen.getByRole('tab', { name: 'Apps' }));
    expect(screen.getByRole('alert')).toHaveTextContent('The start date is after the end date.');
    expect(screen.queryByText('No app usage captured yet.')).toBeNull();
  });

  it('shows the service refusing the range as an error on every sub-tab', async () => {
    installFakeBridge();
    const fetch = installFakeFetch();
    const refuse = () =>
      json(400, { error: '"to" lies before "from".', code: 'invalid_query' }, 'Bad Request');
    for (const path of ['/reports/summary', '/reports/app-usage', '/reports/url-usage'])
      fetch.routeAnyQuery('GET', path, refuse);
    fetch.routeAnyQuery('GET', '/screenshots', refuse);
    const user = userEvent.setup();
    render(<Activity />);
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('Couldn’t show this range — "to" lies before "from".');
    expect(screen.queryByTestId('gallery')).toBeNull();
    await user.click(screen.getByRole('tab', { name: 'URLs' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Couldn’t show this range');
    expect(screen.queryByText('No website activity captured yet.')).toBeNull();
  });
});

describe('card pictures', () => {
  const full = 'http://127.0.0.1:3099/screenshots/t0/image?sig=a';
  const small = 'http://127.0.0.1:3099/screenshots/t0/thumb?sig=a';
  it.each([
    { view: 'Grid', offered: 'a thumbnail', thumbUrl: small, card: small },
    { view: 'List', offered: 'a thumbnail', thumbUrl: small, card: small },
    { view: 'Grid', offered: 'no thumbnail field', thumbUrl: undefined, card: full },
    { view: 'List', offered: 'no thumbnail field', thumbUrl: undefined, card: full },
    { view: 'Grid', offered: 'a null thumbnail', thumbUrl: null, card: full },
    { view: 'Grid', offered: 'an empty thumbnail', thumbUrl: '', card: full },
  ])(
    '$view view, service offers $offered: the card shows $card, the lightbox the full image',
    async ({ view, thumbUrl, card }) => {
      installFakeBridge();
      service([[{ ...shots('t', 1)[0]!, url: full, thumbUrl }]]);
      const user = userEvent.setup();
      render(<Activity />);
      await screen.findByText('That’s everything in this range.');
      await user.click(screen.getByRole('button', { name: view }));
      const open = screen.getByRole('button', { name: /^Open screenshot/ });
      const picture = open.querySelector('img');
      expect(picture).toHaveAttribute('src', card);
      expect(picture).toHaveAttribute('loading', 'lazy');
      expect(picture).toHaveAttribute('decoding', 'async');
      await user.click(open);
      expect(
        within(screen.getByRole('dialog', { name: 'Screenshot' })).getByRole('img', {
          name: 'Screenshot',
        }),
      ).toHaveAttribute('src', full);
    },
  );
});

describe("this device's screenshots", () => {
  const local = [
    {
      dataUrl: 'data:image/webp;base64,AAAA',
      takenAt: '2024-05-06T08:00:00.000Z',
      monitorIndex: 0,
      status: 'uploaded',
    },
    {
      dataUrl: 'data:image/webp;base64,BBBB',
      takenAt: '2024-05-06T08:00:00.000Z',
      monitorIndex: 1,
      status: 'uploading',
    },
    {
      dataUrl: 'data:image/webp;base64,CCCC',
      takenAt: '2024-05-06T08:05:00.000Z',
      monitorIndex: 0,
    },
  ];

  it.each([
    ['a member with blur on', 'member', true, false],
    ['an admin with blur on', 'admin', true, true],
    ['a member with blur off', 'member', false, true],
  ])('for %s', async (_, role, blur, visible) => {
    window.localStorage.setItem('kelv_role', role);
    window.localStorage.setItem(
      'kelv_org_settings',
      JSON.stringify({ perBlock: 1, blur, idleMinutes: 5 }),
    );
    installFakeBridge({ local_shots: () => local });
    service([[]]);
    const user = userEvent.setup();
    render(<Activity />);
    const block = await screen.findByTestId('local-shots');
    expect(block).toHaveTextContent(
      `3 recent · not yet uploaded shown here too${visible ? '' : ' · hidden while your organisation has blur on'}`,
    );
    expect(within(block).getByTitle('Stored on the server')).toHaveTextContent('Uploaded');
    expect(within(block).getByTitle('Uploading now')).toHaveTextContent('Uploading…');
    expect(
      within(block).getByTitle('Saved on this device — will upload automatically'),
    ).toHaveTextContent('Not uploaded');
    expect(within(block).getAllByText(/mon [12]$/)).toHaveLength(3);
    const opens = within(block).queryAllByRole('button', { name: /^Open screenshot/ });
    if (visible) {
      expect(within(block).queryByText('Hidden — blur is on')).toBeNull();
      await user.click(opens[1]!);
      expect(within(screen.getByRole('dialog')).getByRole('img')).toHaveAttribute(
        'src',
        local[1]!.dataUrl,
      );
    } else {
      expect(within(block).getAllByText('Hidden — blur is on')).toHaveLength(3);
      expect(opens).toHaveLength(0);
      expect(block.querySelector('img')).toBeNull();
    }
    // With device screenshots the empty-range text stays away.
    expect(screen.queryByText(/No screenshots captured yet/)).toBeNull();
  });
});

describe('motion', () => {
  it.each([
    [true, true],
    [false, false],
  ])(
    'with reduced motion asked for: %s, the cards and the lightbox stand still: %s',
    async (reduce, still) => {
      const plain = window.matchMedia;
      window.matchMedia = (q: string) =>
        ({
          ...plain(q),
          matches: q.includes('prefers-reduced-motion') ? reduce : plain(q).matches,
        }) as MediaQueryList;
      installFakeBridge();
      service([shots('a', 2)]);
      const user = userEvent.setup();
      render(<Activity />);
      await screen.findByText('That’s everything in this range.');
      expect(screen.getByTestId('view-activity').classList.contains('is-still')).toBe(still);
      await user.click(screen.getAllByRole('button', { name: /^Open screenshot/ })[0]!);
      expect(screen.getByTestId('lightbox').classList.contains('is-still')).toBe(still);
    },
  );
});

describe('a long gallery', () => {
  // jsdom lays nothing out, so the page's geometry is given here: a window 800 px high, the
  // gallery's list starting 300 px down the page and 900 px wide, rows of fixed heights.
  const VIEW = 800;
  const LIST_TOP = 300;
  const HEIGHT = { head: 34, cards: 200, item: 72 };
  let scrollY = 0;

  function layOut() {
    Object.defineProperty(window, 'innerHeight', { configurable: true, value: VIEW });
    const plain = Element.prototype.getBoundingClientRect;
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (
      this: Element,
    ) {
      const box = (top: number, height: number, width = 900) =>
        ({
          top,
          bottom: top + height,
          height,
          width,
          left: 0,
          right: width,
          x: 0,
          y: top,
        }) as DOMRect;
      if (this.classList.contains('shot-window')) return box(LIST_TOP - scrollY, 0);
      if (this.matches('h4[data-row]')) return box(0, HEIGHT.head);
      if (this.matches('ul[data-row]')) return box(0, HEIGHT.cards);
      if (this.matches('li[data-row]')) return box(0, HEIGHT.item);
      return plain.call(this);
    });
  }

  afterEach(() => {
    scrollY = 0;
    vi.restoreAllMocks();
  });

  /** 240 screenshots three minutes apart over two monitors, in four pages. */
  const all: Shot[] = Array.from({ length: 240 }, (_, i) => ({
    id: `s${i}`,
    url: `http://127.0.0.1:3099/screenshots/s${i}/image`,
    takenAt: new Date(Date.UTC(2024, 4, 6, 20) - i * 180_000).toISOString(),
    activityPct: (i * 7) % 100,
    monitorIndex: i % 2,
    project: 'Website',
  }));
  const pages = Array.from({ length: 4 }, (_, p) => all.slice(p * 60, p * 60 + 60));

  const drawnIds = () =>
    [...screen.getByTestId('gallery').querySelectorAll('img')].map(
      (img) => /\/screenshots\/([^/]+)\//.exec(img.getAttribute('src')!)![1]!,
    );
  const spacers = () =>
    [...screen.getByTestId('gallery').querySelectorAll<HTMLElement>('.shot-window__spacer')].map(
      (e) => parseFloat(e.style.height),
    );
  const drawnHeight = () => {
    const g = screen.getByTestId('gallery');
    return (
      g.querySelectorAll('h4[data-row]').length * HEIGHT.head +
      g.querySelectorAll('ul[data-row]').length * HEIGHT.cards +
      g.querySelectorAll('li[data-row]').length * HEIGHT.item
    );
  };

  it.each([
    { layout: 'Grid', shown: 'All screenshots', density: '3 per row', bound: 45 },
    { layout: 'Grid', shown: 'All screenshots', density: '6 per row', bound: 90 },
    { layout: 'Grid', shown: 'Every 10 min', density: '4 per row', bound: 60 },
    { layout: 'List', shown: 'Every 10 min', density: null, bound: 40 },
  ])(
    '$layout, $shown, $density: only the cards near the view hold a picture, in order',
    async ({ layout, shown, density, bound }) => {
      layOut();
      installFakeBridge();
      service(pages);
      const user = userEvent.setup();
      render(<Activity />);
      await screen.findByText('That’s everything in this range.', undefined, { timeout: 8000 });
      await user.click(screen.getByRole('button', { name: shown }));
      await user.click(screen.getByRole('button', { name: layout }));
      if (density) await user.click(screen.getByRole('button', { name: density }));
      // The list shows every screenshot whatever the mode; the grid of "ten" one per slot and monitor.
      const order = (
        layout === 'List' || shown === 'All screenshots' ? all : firstPerSlot(all)
      ).map((s) => s.id);

      // A focused card scrolled far away hands the focus to the list, not to the document.
      screen.getAllByRole('button', { name: /^Open screenshot/ })[0]!.focus();
      let total: number | null = null;
      let reachedLast = false;
      for (scrollY = 0; total === null || scrollY - LIST_TOP + VIEW < total + 450; scrollY += 450) {
        fireEvent.scroll(window);
        const ids = drawnIds();
        expect(ids.length).toBeGreaterThan(0);
        expect(ids.length).toBeLessThanOrEqual(bound);
        // The drawn cards are one stretch of the gallery, in the gallery's order (which is also
        // the order Tab walks them).
        const first = order.indexOf(ids[0]!);
        expect(ids).toEqual(order.slice(first, first + ids.length));
        // The spacers and the drawn rows always make up the gallery's whole height…
        const [before, after] = spacers() as [number, number];
        const height = before + drawnHeight() + after;
        total ??= height;
        expect(height).toBe(total);
        // …and the rows drawn cover the visible part of it.
        const top = Math.max(0, scrollY - LIST_TOP);
        const bottom = Math.min(total, scrollY - LIST_TOP + VIEW);
        if (bottom > top) {
          expect(before).toBeLessThanOrEqual(top);
          expect(before + drawnHeight()).toBeGreaterThanOrEqual(bottom);
        }
        if (ids.includes(order.at(-1)!)) reachedLast = true;
      }
      expect(reachedLast).toBe(true);
      expect(document.activeElement).toBe(screen.getByTestId('shot-window'));

      // A card far down opens its own screenshot.
      const deep = screen.getAllByRole('button', { name: /^Open screenshot/ }).at(-1)!;
      const id = deep.querySelector('img')!.getAttribute('src');
      await user.click(deep);
      expect(
        within(screen.getByRole('dialog', { name: 'Screenshot' })).getByRole('img'),
      ).toHaveAttribute('src', id);
      await user.keyboard('{Escape}');

      // Back at the top the first cards are there again, without a second entrance.
      scrollY = 0;
      fireEvent.scroll(window);
      expect(drawnIds()[0]).toBe(order[0]);
      if (layout === 'Grid') {
        expect(screen.getByTestId('gallery').querySelector('.shot-card')).toHaveClass('is-shown');
      }
    },
    30_000,
  );
});
