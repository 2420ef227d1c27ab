// The real application in a real GNOME Shell session (headless, a virtual monitor), as a member
// on GNOME would run it: started with no screenshot route forced, it is a Wayland client of
// GNOME Shell; a tracked block carries a screenshot taken through the real desktop portal at the
// monitor's full size, and the portal's picture is gone from the member's folders afterwards;
// activity comes from Mutter's idle monitor while input arrives through Mutter's remote-desktop
// interface; a notification reaches GNOME Shell's own notification server; and the start leaves
// no GTK or GLib critical in the log. Skipped where GNOME Shell is not installed
// (./scripts/install-deps installs it). With KELV_SCREENS_DIR set, the desktop with the window,
// as the block's screenshot shows it, is kept in that directory.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { run, serviceRequest, startService, tempDataHome, waitFor } from "./lib/harness.mjs";
import { webpSize } from "./lib/desktop_session.mjs";
import { GnomeSession, MONITOR, gnomeMissing } from "./lib/gnome_session.mjs";
import { click, find, type } from "./lib/page.mjs";

const SERVICE = "http://127.0.0.1:3099";
const SCREENS = process.env.KELV_SCREENS_DIR;
const api = (method, path, opts) => serviceRequest(SERVICE, method, path, opts);

const gnome = gnomeMissing();

describe("in a real GNOME Shell session", { timeout: 400000, skip: gnome ?? false }, () => {
  let service, session, bus, home, app, log, member, injector;
  const appLog = () => readFileSync(log, "utf8");

  before(async () => {
    service = await startService(["--port", "3099", "--control"]);
    const owner = await api("POST", "/__control/users", {
      body: { email: "owner@gnome.example", password: "owner-pass-1", role: "owner", newOrg: "GNOME Org" },
    });
    member = await api("POST", "/__control/users", {
      body: { email: "member@gnome.example", password: "member-pass-1", orgId: owner.orgId, consentVersion: 0 },
    });
    await api("PATCH", "/orgs/settings", {
      token: owner.token,
      body: { screenshotsPerBlock: 1, idleTimeoutMinutes: 5, blurScreenshots: false },
    });

    session = await GnomeSession.start();
    session.allowScreenshots();
    bus = await session.monitor([
      "type='method_call',interface='org.freedesktop.portal.Screenshot'",
      "type='signal',interface='org.freedesktop.portal.Request',member='Response'",
      "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
    ]);
    injector = await session.injector();
    await injector.escape();

    home = tempDataHome();
    ({ app, log } = await session.startApp(home));
  });

  after(async () => {
    injector?.stop();
    await app?.stop();
    service?.stop();
    await session?.stop();
    home?.cleanup();
  });

  test("the window is a Wayland client of GNOME Shell, and the start logged no critical", async () => {
    session.assertWaylandClient(home, "wayland-0");

    const criticals = appLog()
      .split("\n")
      .filter((l) => /CRITICAL \*\*/.test(l)); // "Gtk-CRITICAL **", "GLib-GObject-CRITICAL **", ...
    assert.deepEqual(criticals, []);
  });

  test("a tracked block carries the portal's screenshot and Mutter's activity", async () => {
    await type(app, "sign-in-email", "member@gnome.example");
    await type(app, "sign-in-password", "member-pass-1");
    await click(app, "sign-in-submit");
    await click(app, "consent-accept");
    await find(app, "project-row");
    await app.record("kelv:capture-health");
    await click(app, "project-row");
    await find(app, "tracking-chip");
    const started = await waitFor("the session registration", async () => {
      const all = (await api("GET", "/__control/requests")).requests;
      return all.find((r) => r.method === "POST" && r.path === "/sessions/start");
    });
    const sessionId = started.json.id;

    // A member at work: input every second until the first block is on the service.
    let block;
    for (let i = 0; i < 90 && !block; i++) {
      await injector.input();
      await sleep(1000);
      block = (await api("GET", "/__control/requests")).requests.find(
        (r) => r.method === "POST" && r.path === "/sync/activity" && r.json?.sessionId === sessionId,
      )?.json.block;
    }
    assert.ok(block, "no block reached the service");
    assert.ok(block.activityPct >= 50, `activity of the block: ${block.activityPct} %`);
    const health = await app.events("kelv:capture-health");
    assert.ok(
      health.some((h) => h.activitySource === "mutter"),
      `the activity source: ${JSON.stringify(health)}`,
    );
    assert.ok(!health.some((h) => h.screenshots === false), `screenshot health: ${JSON.stringify(health)}`);

    // The block's screenshot is the whole virtual monitor.
    const shots = await waitFor(
      "the screenshot on the service",
      async () => {
        const list = await api("GET", `/screenshots?from=${encodeURIComponent(started.json.startedAt)}`, {
          token: member.token,
        });
        return list.items.length ? list.items : undefined;
      },
      { timeoutMs: 60000 },
    );
    // The first block's; the next block may have added its own meanwhile.
    assert.equal(shots[0].sessionId, sessionId);
    assert.equal(shots[0].monitorIndex, 0);
    const image = Buffer.from(await (await fetch(shots[0].url, { signal: AbortSignal.timeout(15000) })).arrayBuffer());
    assert.deepEqual(webpSize(image), [MONITOR.width, MONITOR.height]);

    // Taken through the portal, whose picture among the member's files is gone again.
    const messages = bus.messages();
    assert.ok(
      messages.some((m) => m.head.includes("member=Screenshot") && m.head.includes("interface=org.freedesktop.portal.Screenshot")),
      "no request to the screenshot portal",
    );
    const uris = messages
      .filter((m) => m.head.includes("member=Response"))
      .flatMap((m) => [...m.body.matchAll(/string "(file:\/\/[^"]+)"/g)].map((x) => x[1]));
    assert.ok(uris.length >= 1, `the portal's answers: ${JSON.stringify(messages.map((m) => m.head))}`);
    const picture = decodeURIComponent(new URL(uris[0]).pathname);
    assert.ok(picture.startsWith(`${session.home}/`), `the portal's picture: ${picture}`);
    assert.equal(existsSync(picture), false, `${picture} was left behind`);

    if (SCREENS) {
      mkdirSync(SCREENS, { recursive: true });
      const webp = join(home.dir, "gnome.webp");
      writeFileSync(webp, image);
      const png = run("dwebp", [webp, "-o", join(SCREENS, "gnome-session.png")]);
      assert.equal(png.status, 0, png.stderr);
    }
  });

  test("a notification reaches GNOME Shell's notification server", async () => {
    const info = session.call(
      "org.freedesktop.Notifications",
      "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications.GetServerInformation",
    );
    assert.match(info, /^\('gnome-shell', 'GNOME'/);
    const title = `Break time ${Date.now()}`;
    assert.deepEqual(await app.invoke("notify_os", { title, body: "Stretch a little." }), { ok: true, value: null });
    // The notification service hands it on to GNOME Shell itself, which shows it.
    // The monitor names each destination by its unique name.
    const shell = session.owner("org.gnome.Shell");
    const toShell = (m) =>
      m.head.includes(`-> destination=${shell} `) && m.head.includes("member=Notify") && m.body.includes(`"${title}"`);
    await waitFor("the notification at GNOME Shell", () => bus.messages().some(toShell)).catch((e) => {
      throw new Error(`${e.message}; seen: ${JSON.stringify(bus.messages())}`);
    });
    assert.doesNotMatch(appLog(), /\[notify\] could not show/);
  });
});
