// The tray of the real application on a private session bus: a status-notifier watcher stand-in
// sees the item register, the menu is read and clicked over com.canonical.dbusmenu, and the page
// (through WebKitWebDriver) receives the entries' events; "Quit Kelvory" follows the close rules.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { AppSession, appRunning, tempDataHome, visibleWindows, waitFor } from "./lib/harness.mjs";
import { privateBus, probe, standin } from "./tray-bus.mjs";

const ITEM = "org.kde.StatusNotifierItem";
const MENU = [
  ["start", "Start Working"],
  ["stop", "Stop Working"],
  ["note", "Add Time Note"],
  ["open", "Open Timer"],
  ["separator"],
  ["dashboard", "Open Dashboard"],
  ["updates", "Check for Updates"],
  ["separator"],
  ["signout", "Sign Out"],
  ["separator"],
  ["quit", "Quit Kelvory"],
];

describe("tray", () => {
  let bus, watcher, home, app, item, menuPath, layout;
  const entry = (id) => layout[MENU.findIndex(([m]) => m === id)];
  const click = (id) => probe(bus, ["click", item.service, menuPath, String(entry(id).id)]);
  const prop = (name) => probe(bus, ["get", item.service, item.path, ITEM, name]);

  before(async () => {
    bus = await privateBus();
    watcher = await standin(bus, "watcher");
    home = tempDataHome();
    app = await AppSession.start({ dataHome: home.dir, env: bus.env });
    const line = await watcher.nextLine((l) => l.includes('"registered"'), "the tray item to register");
    item = JSON.parse(line).registered;
    menuPath = prop("Menu");
    layout = probe(bus, ["layout", item.service, menuPath]);
  });
  after(async () => {
    await app?.stop();
    watcher?.stop();
    bus?.stop();
    home?.cleanup();
  });

  test("the item carries its identifier, title and eleven menu entries", () => {
    assert.equal(prop("Id"), "kelv-tray");
    assert.equal(prop("Title"), "Kelvory — not tracking");
    assert.equal(layout.length, MENU.length, JSON.stringify(layout));
    MENU.forEach(([id, label], i) => {
      if (id === "separator") {
        assert.equal(layout[i].type, "separator", `entry ${i + 1}`);
      } else {
        assert.equal(layout[i].label, label, `entry ${i + 1}`);
        assert.equal(layout[i].enabled, true, label);
      }
    });
  });

  test("every entry but quit reaches the page as its event with null", async () => {
    const ids = ["start", "stop", "note", "open", "dashboard", "updates", "signout"];
    for (const id of ids) await app.record(`tray:${id}`);
    for (const id of ids) click(id);
    for (const id of ids) {
      const events = await waitFor(`tray:${id}`, async () => {
        const e = await app.events(`tray:${id}`);
        return e.length ? e : undefined;
      });
      assert.deepEqual(events, [null], id);
    }
    assert.equal(visibleWindows("Kelvory").length, 1, "the window is still there");
  });

  test("the title follows set_tracking_indicator and the menu stays as it is", async () => {
    for (const [active, title] of [
      [true, "Kelvory — tracking"],
      [true, "Kelvory — tracking"],
      [false, "Kelvory — not tracking"],
    ]) {
      assert.deepEqual(await app.invoke("set_tracking_indicator", { active }), { ok: true, value: null });
      await waitFor(`the title "${title}"`, () => prop("Title") === title);
    }
    assert.deepEqual(probe(bus, ["layout", item.service, menuPath]), layout);
  });

  test("quit during a capture holds the close and tells the page; afterwards it quits", async () => {
    await app.record("app-closing");
    await app.record("tray:quit");
    const begin = await app.invoke("begin_capture", {
      token: "hdr.eyJ1c2VySWQiOiJ1LXRyYXkifQ.sig",
      backend: "http://127.0.0.1:3099",
      sessionId: "8d1e5a7c-2f34-4b8e-9c61-5a0f3e2d7b14",
      screenshotsPerBlock: 0,
      blur: false,
      idleMinutes: 5,
    });
    assert.deepEqual(begin, { ok: true, value: null });
    click("quit");
    const closing = await waitFor("app-closing", async () => {
      const e = await app.events("app-closing");
      return e.length ? e : undefined;
    });
    assert.deepEqual(closing, [{ capturing: true, pending: 0 }]);
    assert.equal(visibleWindows("Kelvory").length, 1, "the close was held back");
    assert.deepEqual(await app.events("tray:quit"), [], "quit emits nothing of its own");

    // The page's dialog is cancelled and the capture ends; the next quit closes the application.
    assert.deepEqual(await app.invoke("cancel_close"), { ok: true, value: null });
    assert.deepEqual(await app.invoke("end_capture"), { ok: true, value: null });
    click("quit");
    await waitFor("the application to quit", () => !appRunning(), { timeoutMs: 20000 });
  });
});
