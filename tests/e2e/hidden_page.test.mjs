// What the application does while its window cannot be seen, end to end in the real window: the
// page is not woken every second for a clock nobody sees, and it shows the right time again as
// soon as the window comes back. Also what the window's own process keeps loaded, and how often
// the engine's allocator wakes in it and in the page's process.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import {
  AppSession,
  appPids,
  run,
  tempDataHome,
  visibleWindows,
  waitFor,
} from "./lib/harness.mjs";
import { hasWebProcessModule, scavengerPeriodMs } from "./lib/engine.mjs";

const beginArgs = {
  token: "hdr.eyJ1c2VySWQiOiJ1LTEifQ.sig",
  backend: "http://127.0.0.1:3099",
  sessionId: "0b7f3c1e-6a0d-4c8e-9f2a-3d5e7a9c1b24",
  screenshotsPerBlock: 0,
  blur: false,
  idleMinutes: 5,
};

describe("a window that cannot be seen", () => {
  let home;
  let app;
  let win;
  before(async () => {
    home = tempDataHome();
    app = await AppSession.start({ dataHome: home.dir });
    [win] = visibleWindows("Kelvory");
    assert.ok(win, "the window is on screen");
    await app.record("kelv:tick");
    assert.deepEqual(await app.invoke("begin_capture", beginArgs), {
      ok: true,
      value: null,
    });
  });
  after(async () => {
    await app?.invoke("end_capture").catch(() => {});
    await app?.stop();
    home?.cleanup();
  });

  const ticks = async () => (await app.events("kelv:tick")).length;
  const elapsed = async () => (await app.invoke("get_elapsed")).value;

  test("gets no elapsed-time reports while hidden, and gets them again once shown", async () => {
    await waitFor("ticks while shown", async () => (await ticks()) >= 2, {
      timeoutMs: 30000,
    });

    assert.equal(run("xdotool", ["windowunmap", "--sync", win]).status, 0);
    await waitFor(
      "the window to leave the screen",
      () => visibleWindows("Kelvory").length === 0,
    );
    // A report already on its way when the window went may still arrive; count from here.
    const before = await ticks();
    const from = await elapsed();
    // While the core's clock moves on by three seconds, none of its reports reaches the page.
    await waitFor(
      "the core's clock to move on",
      async () => (await elapsed()) >= from + 3,
      {
        timeoutMs: 30000,
      },
    );
    assert.ok(
      (await ticks()) <= before + 1,
      `reports while hidden: ${(await ticks()) - before}`,
    );
    const hiddenCount = await ticks();

    assert.equal(run("xdotool", ["windowmap", "--sync", win]).status, 0);
    const shown = await waitFor(
      "a report once shown",
      async () => {
        const all = await app.events("kelv:tick");
        return all.length > hiddenCount ? all.at(-1) : undefined;
      },
      { timeoutMs: 30000 },
    );
    // The first report after the window came back carries the core's current figure.
    assert.ok(shown.elapsedSecs >= from + 3, JSON.stringify(shown));
  });

  test("the window's process has not loaded the GL driver, and the page still runs", async () => {
    const [pid] = appPids(home.dir);
    const maps = readFileSync(`/proc/${pid}/maps`, "utf8");
    for (const lib of ["libLLVM", "swrast_dri", "libGLX_mesa", "libEGL_mesa"])
      assert.ok(
        !maps.includes(lib),
        `${lib} is loaded in the window's process`,
      );
    // The web process, which still draws with the driver, started and laid the page out.
    const size = await app.execute(
      "return [document.documentElement.clientWidth, document.documentElement.clientHeight]",
    );
    assert.ok(size[0] > 0 && size[1] > 0, JSON.stringify(size));
  });

  test("the engine's allocator hands memory back once a second, not ten times, in the window's and the page's processes", () => {
    const [pid] = appPids(home.dir);
    const [page] = run("pgrep", ["-P", pid, "-x", "WebKitWebProces"]).stdout.split("\n").filter(Boolean);
    assert.ok(page, "the page's process runs");
    assert.ok(hasWebProcessModule(page), "the page's process has loaded our module");
    for (const [name, which] of [
      ["the window's process", pid],
      ["the page's process", page],
    ])
      assert.equal(scavengerPeriodMs(which), 1000, name);
  });
});
