// A window nobody can see is not drawn: covered whole by another window, or behind a locked screen
// or a running screensaver, the page counts as hidden and gets no elapsed-time reports, as when
// the window is minimised, and shows the current figures the moment it can be seen again. While a
// session is tracked, the page then rests as it does minimised and comes back when seen. The
// covering window is a real one under Xvfb; the screensavers are stand-ins on the test's own bus
// that announce their state as the desktop's do.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { after, before, describe, test } from "node:test";
import {
  AppSession,
  run,
  serviceRequest,
  startService,
  tempDataHome,
  visibleWindows,
  waitFor,
  webProcessPids,
} from "./lib/harness.mjs";
import { click, find, text, type } from "./lib/page.mjs";
import { privateBus, standin } from "./tray-bus.mjs";

const SERVICE = "http://127.0.0.1:3099";
const api = (method, path, opts) => serviceRequest(SERVICE, method, path, opts);
const requests = async (pathRe, method = "POST") =>
  (await api("GET", "/__control/requests")).requests.filter(
    (r) => r.method === method && pathRe.test(r.path),
  );
// Long enough for the checks on a hidden page before it rests; the rest comes after it.
const REST_SECS = 25;

describe(
  "a window that is covered or behind a locked screen",
  { timeout: 400000 },
  () => {
    let service, bus, home, app, win, cover, coverId, at;
    const savers = {};

    const webProcesses = () => webProcessPids(home.dir);

    /** The other window moved over the whole of ours, or away from it. */
    const moveCover = (over) => {
      const [x, y] = over ? [at.x, at.y] : [at.x + at.width + 200, at.y];
      assert.equal(
        run("xdotool", ["windowmove", "--sync", coverId, String(x), String(y)])
          .status,
        0,
      );
    };
    /** The screensaver stand-in `name` turned on or off; resolves once it has announced it. */
    const turnSaver = async (name, on) => {
      savers[name].proc.kill(on ? "SIGUSR1" : "SIGUSR2");
      await savers[name].nextLine(
        (l) => l === `active ${on}`,
        `${name} ${on ? "on" : "off"}`,
      );
    };
    const visibility = () => app.execute("return document.visibilityState");
    const focused = () => app.execute("return document.hasFocus()");
    const ticks = async () => (await app.events("kelv:tick")).length;
    const elapsed = async () => (await app.invoke("get_elapsed")).value;
    const clockSecs = (t) =>
      t.split(":").reduce((a, p) => a * 60 + Number(p), 0);

    before(async () => {
      service = await startService(["--port", "3099", "--control"]);
      const owner = await api("POST", "/__control/users", {
        body: {
          email: "owner@covered.example",
          password: "owner-pass-1",
          role: "owner",
          newOrg: "Covered Org",
        },
      });
      await api("POST", "/__control/users", {
        body: {
          email: "member@covered.example",
          password: "member-pass-1",
          orgId: owner.orgId,
          consentVersion: 0,
        },
      });
      await api("PATCH", "/orgs/settings", {
        token: owner.token,
        body: {
          screenshotsPerBlock: 0,
          idleTimeoutMinutes: 30,
          blurScreenshots: false,
        },
      });
      bus = await privateBus();
      for (const name of [
        "org.freedesktop.ScreenSaver",
        "org.gnome.ScreenSaver",
      ])
        savers[name] = await standin(bus, "screensaver", [name]);
      home = tempDataHome();
      app = await AppSession.start({
        dataHome: home.dir,
        env: { ...bus.env, KELV_PAGE_REST_SECS: String(REST_SECS) },
      });
      [win] = visibleWindows("Kelvory");
      assert.ok(win, "the window is on screen");

      await type(app, "sign-in-email", "member@covered.example");
      await type(app, "sign-in-password", "member-pass-1");
      await click(app, "sign-in-submit");
      await click(app, "consent-accept");
      await click(app, "project-row");
      await find(app, "tracking-chip");
      await waitFor(
        "the session registration",
        async () => (await requests(/^\/sessions\/start$/))[0],
      );
      await app.record("kelv:tick");

      // The member's other application, beside the window for now.
      const geo = Object.fromEntries(
        run("xdotool", ["getwindowgeometry", "--shell", win])
          .stdout.split("\n")
          .filter(Boolean)
          .map((l) => l.split("=")),
      );
      at = {
        x: Number(geo.X),
        y: Number(geo.Y),
        width: Number(geo.WIDTH),
        height: Number(geo.HEIGHT),
      };
      cover = spawn(
        "xmessage",
        [
          "-geometry",
          `${at.width + 40}x${at.height + 40}+${at.x + at.width + 200}+${at.y}`,
          "another application",
        ],
        { stdio: "ignore" },
      );
      coverId = await waitFor(
        "the other window",
        () =>
          run("xdotool", ["search", "--onlyvisible", "--class", "xmessage"])
            .stdout.split("\n")
            .filter(Boolean)[0],
      );
    });

    after(async () => {
      cover?.kill();
      await app?.stop();
      for (const s of Object.values(savers)) s.stop();
      bus?.stop();
      service?.stop();
      home?.cleanup();
    });

    test("nobody sees it: the page counts as hidden and gets no elapsed-time reports, and seen again it shows the current time at once", async () => {
      const cases = [
        {
          what: "covered by another window",
          hide: () => moveCover(true),
          show: () => moveCover(false),
        },
        {
          what: "the freedesktop screensaver on",
          hide: () => turnSaver("org.freedesktop.ScreenSaver", true),
          show: () => turnSaver("org.freedesktop.ScreenSaver", false),
        },
        {
          // A screensaver that leaves the bus while on does not keep the window unseen.
          what: "GNOME's screen lock, whose service then leaves the bus",
          hide: () => turnSaver("org.gnome.ScreenSaver", true),
          show: async () => {
            savers["org.gnome.ScreenSaver"].stop();
            await waitFor(
              "the GNOME stand-in to leave",
              () =>
                savers["org.gnome.ScreenSaver"].proc.exitCode !== null ||
                savers["org.gnome.ScreenSaver"].proc.signalCode !== null,
            );
          },
        },
      ];
      for (const c of cases) {
        await waitFor(
          `shown before: ${c.what}`,
          async () => (await visibility()) === "visible",
        );
        // The member was working in the window: it has the keyboard.
        assert.equal(run("xdotool", ["windowfocus", "--sync", win]).status, 0);
        await waitFor(`the page focused: ${c.what}`, focused);
        await c.hide();
        await waitFor(
          `the page hidden: ${c.what}`,
          async () => (await visibility()) === "hidden",
          { timeoutMs: 10000 },
        );
        // A report already on its way may still arrive; none follows while the core's clock moves on.
        const reported = await ticks();
        const from = await elapsed();
        await waitFor(
          `the core's clock to move on: ${c.what}`,
          async () => (await elapsed()) >= from + 3,
          {
            timeoutMs: 15000,
          },
        );
        assert.ok(
          (await ticks()) <= reported + 1,
          `${c.what}: ${(await ticks()) - reported} reports while unseen`,
        );

        await c.show();
        await waitFor(
          `the page shown again: ${c.what}`,
          async () => (await visibility()) === "visible",
          {
            timeoutMs: 10000,
          },
        );
        // The keys reach the page again as before, without a click into it.
        assert.ok(
          await focused(),
          `${c.what}: the page has the keyboard again`,
        );
        const core = await elapsed();
        const shown = clockSecs(await text(app, "this-session"));
        assert.ok(
          Math.abs(shown - core) <= 2,
          `${c.what}: the page shows ${shown} s, the core counts ${core} s`,
        );
      }
    });

    // WebKit's automation session does not outlive the page's process: from here on the page is
    // watched through its process and what it asks of the service.
    test("while a session is tracked, the page rests until the window can be seen again", async () => {
      const listings = async () =>
        (await requests(/^\/sessions(\?|$)/, "GET")).length;
      const cases = [
        {
          what: "covered by another window",
          hide: () => moveCover(true),
          show: () => moveCover(false),
        },
        {
          what: "the screensaver on",
          hide: () => turnSaver("org.freedesktop.ScreenSaver", true),
          show: () => turnSaver("org.freedesktop.ScreenSaver", false),
        },
      ];
      for (const c of cases) {
        await waitFor(
          `the page's process: ${c.what}`,
          () => webProcesses().length === 1,
          { timeoutMs: 30000 },
        );
        await c.hide();
        await waitFor(
          `the page to rest: ${c.what}`,
          () => webProcesses().length === 0,
          {
            timeoutMs: (REST_SECS + 30) * 1000,
          },
        );
        const listed = await listings();
        await c.show();
        await waitFor(
          `the page loaded again: ${c.what}`,
          () => webProcesses().length === 1,
          { timeoutMs: 30000 },
        );
        // Back on the same session: it refreshes from the service and registers nothing anew.
        await waitFor(
          `the page's refresh: ${c.what}`,
          async () => (await listings()) > listed,
          { timeoutMs: 30000 },
        );
        assert.equal(
          (await requests(/^\/sessions\/start$/)).length,
          1,
          `${c.what}: no session registered anew`,
        );
      }
    });
  },
);
