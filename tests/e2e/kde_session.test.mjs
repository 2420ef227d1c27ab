// The real application in a real KDE Plasma session (KWin headless on a virtual monitor), as a
// member on KDE would run it: started with no screenshot route forced, it is a Wayland client of
// KWin; activity comes from KWin's idle notice while input arrives through KWin's fake-input
// interface (KDE's screensaver interface refuses the idle time on Wayland); a tracked block
// carries a screenshot taken through the real desktop portal and its KDE backend at the
// monitor's size, and the portal's picture is gone from the member's folders afterwards; a
// notification reaches the session's notification server when one runs. Skipped where KWin or the
// KDE portal is not installed (./scripts/install-deps installs them).
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { run, serviceRequest, startService, tempDataHome, waitFor } from "./lib/harness.mjs";
import { webpSize } from "./lib/desktop_session.mjs";
import { KdeSession, MONITOR, kdeMissing } from "./lib/kde_session.mjs";
import { click, find, type } from "./lib/page.mjs";

const SERVICE = "http://127.0.0.1:3099";
const api = (method, path, opts) => serviceRequest(SERVICE, method, path, opts);

const kde = kdeMissing();

describe("in a real KDE Plasma session", { timeout: 400000, skip: kde ?? false }, () => {
  let service, session, bus, home, app, log, member, injector, sessionId, startedAt;
  const appLog = () => readFileSync(log, "utf8");

  before(async () => {
    service = await startService(["--port", "3099", "--control"]);
    const owner = await api("POST", "/__control/users", {
      body: { email: "owner@kde.example", password: "owner-pass-1", role: "owner", newOrg: "KDE Org" },
    });
    member = await api("POST", "/__control/users", {
      body: { email: "member@kde.example", password: "member-pass-1", orgId: owner.orgId, consentVersion: 0 },
    });
    await api("PATCH", "/orgs/settings", {
      token: owner.token,
      body: { screenshotsPerBlock: 1, idleTimeoutMinutes: 5, blurScreenshots: false },
    });

    session = await KdeSession.start();
    session.allowScreenshots();
    bus = await session.monitor([
      "type='method_call',interface='org.freedesktop.portal.Screenshot'",
      "type='signal',interface='org.freedesktop.portal.Request',member='Response'",
      "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
    ]);
    injector = await session.injector();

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

  test("the window is a Wayland client of KWin", async () => {
    session.assertWaylandClient(home, "wayland-kde");
  });

  test("a tracked block's activity comes from KWin's idle notice while input arrives", async () => {
    // KDE's screensaver interface, which KWin serves, refuses the idle time on Wayland: the
    // compositor's own notice is what there is.
    assert.throws(
      () =>
        session.call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver.GetSessionIdleTime"),
      /NotSupported/,
    );
    await type(app, "sign-in-email", "member@kde.example");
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
    sessionId = started.json.id;
    startedAt = started.json.startedAt;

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
      health.some((h) => h.activitySource === "compositor"),
      `the activity source: ${JSON.stringify(health)}`,
    );
  });

  // Open here: KDE's portal backend builds its screenshot dialog even for a request without one.
  // Without Plasma's system dialogs (plasma-workspace) it answers 2 (failed); with them it asks
  // KWin's older screenshot interface for the whole screen, KWin accepts, and the backend still
  // answers 1 (cancelled) without a picture. KWin's current interface (org.kde.KWin.ScreenShot2)
  // hands over the whole 1280 × 800 monitor to a permitted caller in the same session.
  const portalTodo = "KDE's portal hands over no screenshot in this headless KWin session";
  test("the block carries the KDE portal's screenshot of the whole monitor", { todo: portalTodo }, async () => {
    assert.ok(sessionId, "no tracked session");
    // The picture on the service; a portal that answered with anything but success sends none.
    let shots, refused;
    for (const end = Date.now() + 60000; !shots && refused === undefined && Date.now() < end; await sleep(250)) {
      const list = await api("GET", `/screenshots?from=${encodeURIComponent(startedAt)}`, { token: member.token });
      if (list.items.length) shots = list.items;
      refused = bus
        .messages()
        .filter((m) => m.head.includes("member=Response"))
        .map((m) => Number(m.body.match(/uint32 (\d+)/)?.[1] ?? 0))
        .find((code) => code !== 0);
    }
    const traffic = () => JSON.stringify(bus.messages().map((m) => m.head.replace(/ time=\S+/, "")));
    assert.equal(refused, undefined, `the portal answered ${refused} to the screenshot request; ${traffic()}`);
    assert.ok(shots, `no screenshot reached the service; ${traffic()}`);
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
  });

  test("a notification reaches the session's notification server", async (t) => {
    if (!session.hasName("org.freedesktop.Notifications")) {
      t.skip("no notification server runs in this KWin session (Plasma's is part of plasmashell)");
      return;
    }
    const title = `Break time ${Date.now()}`;
    assert.deepEqual(await app.invoke("notify_os", { title, body: "Stretch a little." }), { ok: true, value: null });
    const server = session.owner("org.freedesktop.Notifications");
    const toServer = (m) => m.head.includes(`-> destination=${server} `) && m.head.includes("member=Notify") && m.body.includes(`"${title}"`);
    await waitFor("the notification at the server", () => bus.messages().some(toServer));
    assert.doesNotMatch(appLog(), /\[notify\] could not show/);
  });
});
