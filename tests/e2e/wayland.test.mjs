// The real application told it runs on a Wayland session, with the desktop's services as
// stand-ins on a private session bus: GNOME's idle monitor (the member is always at the keyboard)
// and a screenshot portal that refuses. What a member sees there: the timer says where activity
// comes from, and after the first planned screenshot it says that screenshots need permission.
// With KELV_SCREENS_DIR set, the timer showing both is photographed into that directory.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { AppSession, serviceRequest, startService, tempDataHome } from "./lib/harness.mjs";
import { click, find, present, text, type } from "./lib/page.mjs";
import { privateBus, standin } from "./tray-bus.mjs";

const SERVICE = "http://127.0.0.1:3099";
const SCREENS = process.env.KELV_SCREENS_DIR;
const api = (method, path, opts) => serviceRequest(SERVICE, method, path, opts);

describe("on a Wayland desktop", { timeout: 300000 }, () => {
  let service, bus, monitor, portal, home, app;

  before(async () => {
    service = await startService(["--port", "3099", "--control"]);
    const owner = await api("POST", "/__control/users", {
      body: { email: "owner@wayland.example", password: "owner-pass-1", role: "owner", newOrg: "Wayland Org" },
    });
    await api("POST", "/__control/users", {
      body: { email: "member@wayland.example", password: "member-pass-1", orgId: owner.orgId, consentVersion: 0 },
    });
    await api("PATCH", "/orgs/settings", {
      token: owner.token,
      body: { screenshotsPerBlock: 1, idleTimeoutMinutes: 5, blurScreenshots: false },
    });
    bus = await privateBus();
    monitor = await standin(bus, "idle-monitor");
    portal = await standin(bus, "portal");
    home = tempDataHome();
    app = await AppSession.start({
      dataHome: home.dir,
      env: { ...bus.env, XDG_SESSION_TYPE: "wayland", KELV_BLOCK_SECS: "30" },
    });
  });

  after(async () => {
    await app?.stop();
    portal?.stop();
    monitor?.stop();
    bus?.stop();
    service?.stop();
    home?.cleanup();
  });

  test("the timer names the activity source and asks for screenshot permission", async () => {
    await type(app, "sign-in-email", "member@wayland.example");
    await type(app, "sign-in-password", "member-pass-1");
    await click(app, "sign-in-submit");
    await click(app, "consent-accept");
    await find(app, "project-row");
    await click(app, "project-row");
    await find(app, "tracking-chip");

    await find(app, "notice-activity");
    assert.equal(
      await text(app, "notice-activity"),
      "Activity is measured from how long GNOME has seen no keyboard or mouse use. " +
        "The keyboard and mouse split covers only apps that run through X11.",
    );
    assert.equal(await present(app, "warning-input"), false);

    // The first planned screenshot of a 30-second block comes due within it.
    const asked = JSON.parse(await portal.nextLine((l) => l.includes('"screenshot"'), "the portal request", 60000));
    assert.match(asked.screenshot.options, /'interactive': <false>/);
    await find(app, "warning-shots", { timeoutMs: 30000 });
    assert.equal(
      await text(app, "warning-shots"),
      "Screenshots need your permission: allow Kelvory in the desktop's privacy settings. Time and activity still record.",
    );
    if (SCREENS) {
      mkdirSync(SCREENS, { recursive: true });
      const png = await app.request("GET", `/session/${app.id}/screenshot`);
      writeFileSync(join(SCREENS, "wayland-timer.png"), Buffer.from(png, "base64"));
    }
  });
});
