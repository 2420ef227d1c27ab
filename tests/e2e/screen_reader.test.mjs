// What a screen reader meets in the real window, read over AT-SPI on the accessibility bus (the
// bus and its registry start on demand on the test's session bus): while tracking, the tree names
// the timer's state, its time and the project being tracked, and the running clock does not make
// the reader speak every second (no live region around it, no focused control whose name moves).
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { AppSession, appPids, run, tempDataHome } from "./lib/harness.mjs";
import { click, find, present, type } from "./lib/page.mjs";
import { DEMO_EMAIL, startDemoService } from "./lib/a11y_app.mjs";

const PROBE = join(new URL(".", import.meta.url).pathname, "atspi_probe.py");
const CLOCK = /\b\d{2}:\d{2}:\d{2}\b/;

/** The window's accessibility tree and the bus's events from it over `seconds`. */
function probe(seconds) {
  const pids = appPids();
  assert.equal(pids.length, 1, "one application process");
  // The system's Python, which has the GObject bindings (python3-gi) the probe imports.
  const r = run("/usr/bin/python3", [PROBE, pids[0], String(seconds)], { timeout: 120000 });
  assert.equal(r.status, 0, r.stderr);
  const out = JSON.parse(r.stdout);
  assert.ok(!out.error, `${out.error}: ${JSON.stringify(out.apps)}`);
  return out;
}

const label = (o) => `${o.role} "${o.name}"${o.text != null ? ` text "${o.text}"` : ""}`;
const said = (o) => `${o.name ?? ""} ${o.text ?? ""} ${o.detail ?? ""}`;
const live = (o) =>
  ["live", "container-live"].some((k) => o.attributes?.[k] && o.attributes[k] !== "off");

describe("the screen reader's view", { timeout: 600000 }, () => {
  let service;
  let password;
  let home;
  let app;
  let project;

  before(async () => {
    ({ service, password } = await startDemoService());
    home = tempDataHome();
    app = await AppSession.start({ dataHome: home.dir });
    await type(app, "sign-in-email", DEMO_EMAIL);
    await type(app, "sign-in-password", password);
    await click(app, "sign-in-submit");
    await click(app, "consent-accept");
    await find(app, "project-row");
    project = await app.execute("return document.querySelector('.project-row__name').textContent");
    await click(app, "project-row");
    await find(app, "tracking-chip");
    // The member started it from the keyboard: the focus stays on the tracked project's row.
    await app.execute("document.querySelector('.project-row.is-active').focus()");
  });

  after(async () => {
    await app?.stop();
    service?.stop();
    home?.cleanup();
  });

  test("names the timer's state, its time and the tracked project", () => {
    const { tree } = probe(0.1);
    const lines = tree.map(label);
    const dump = `the tree:\n  ${lines.join("\n  ")}`;
    assert.ok(tree.some((o) => /^Tracking$/.test((o.text ?? o.name).trim())), `no "Tracking" state; ${dump}`);
    // The figures' terms are drawn in capitals; the tree carries them as drawn.
    const at = tree.findIndex((o) => /This session/i.test(said(o)));
    assert.ok(at >= 0, `no "This session"; ${dump}`);
    assert.ok(
      tree.slice(at, at + 6).some((o) => CLOCK.test(said(o))),
      `no time beside "This session"; ${dump}`,
    );
    const tracked = tree.filter((o) => o.states?.includes("pressed"));
    assert.equal(tracked.length, 1, `one pressed project; ${dump}`);
    assert.match(tracked[0].name, new RegExp(`^${project}\\b`), dump);
  });

  test("the running clock is not announced every second", async () => {
    assert.ok(await present(app, "tracking-chip"));
    const first = probe(0.1);
    const { tree, events } = probe(2.5);
    // The tree was read while the clock ran: its figures moved between the two readings.
    const clocks = (t) => t.filter((o) => CLOCK.test(said(o))).map(said).join(" | ");
    assert.notEqual(clocks(tree), clocks(first.tree), "the clock did not move");
    const dump = `the tree:\n  ${tree.map(label).join("\n  ")}`;

    // A reader speaks every change inside a live region, and repeats the focused control's name
    // whenever it changes: neither may hold the running clock.
    const liveClock = tree.filter((o) => live(o) && CLOCK.test(said(o)));
    assert.deepEqual(liveClock.map(label), [], `a clock inside a live region; ${dump}`);
    // Besides the control, the engine may mark the frame and the document on the focus path as
    // focused; none of them may carry the clock, and the control is the tracked project's row.
    const focus = tree.filter((o) => o.states?.includes("focused"));
    const focusDump = focus.map(label).join(", ");
    assert.ok(
      focus.some((o) => o.role === "toggle button" && o.states.includes("pressed")),
      `the tracked project's row is not focused (focused: ${focusDump}); ${dump}`,
    );
    for (const o of focus) assert.doesNotMatch(o.name ?? "", CLOCK, `a focused object's name moves with the clock: ${label(o)}`);
    const announced = events.filter((e) => live(e) && CLOCK.test(said(e)));
    assert.deepEqual(announced.map((e) => `${e.type} on ${label(e)}`), [], "live clock changes on the bus");
  });
});
