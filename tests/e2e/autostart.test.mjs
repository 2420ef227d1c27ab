// Starting at login end to end: the switch's commands write and remove the real autostart entry,
// and the program started the way that entry starts it waits hidden until it is asked for.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { APP, AppSession, run, tempDataHome, visibleWindows, waitFor } from "./lib/harness.mjs";

describe("start at login", () => {
  let home;
  let config;
  let app;
  before(async () => {
    home = tempDataHome();
    config = mkdtempSync(join(tmpdir(), "kelv-e2e-config-"));
    app = await AppSession.start({ dataHome: home.dir, env: { XDG_CONFIG_HOME: config }, args: ["--hidden"] });
  });
  after(async () => {
    await app?.stop();
    home?.cleanup();
    if (config) rmSync(config, { recursive: true, force: true });
  });

  test("--hidden loads the page without showing the window", async () => {
    assert.deepEqual(await app.invoke("window.is_visible"), { ok: true, value: false });
    assert.equal(visibleWindows("Kelvory").length, 0);
  });

  test("the switch writes the entry that starts the program hidden, and removes it", async () => {
    const entry = join(config, "autostart", "com.kelv.tracker.desktop");
    assert.deepEqual(await app.invoke("get_start_at_login"), { ok: true, value: false });

    assert.deepEqual(await app.invoke("set_start_at_login", { enabled: true }), { ok: true, value: null });
    assert.deepEqual(await app.invoke("get_start_at_login"), { ok: true, value: true });
    const text = readFileSync(entry, "utf8");
    assert.match(text, /^\[Desktop Entry\]\n/);
    assert.ok(text.split("\n").includes(`Exec="${APP}" --hidden`), text);
    const check = run("desktop-file-validate", [entry]);
    assert.equal(check.status, 0, check.stdout + check.stderr);

    assert.deepEqual(await app.invoke("set_start_at_login", { enabled: false }), { ok: true, value: null });
    assert.equal(existsSync(entry), false);
    assert.deepEqual(await app.invoke("get_start_at_login"), { ok: true, value: false });
  });

  test("a second start brings the hidden window forward", async () => {
    const second = run(APP, [], {
      env: { ...process.env, XDG_DATA_HOME: home.dir, XDG_CONFIG_HOME: config },
      timeout: 20000,
    });
    assert.equal(second.status, 0, second.stderr);
    await waitFor("the window to show", () => visibleWindows("Kelvory").length === 1);
    assert.deepEqual(await app.invoke("window.is_visible"), { ok: true, value: true });
  });

  test("the menu entry's StartupWMClass is the window's class", () => {
    const [id] = visibleWindows("Kelvory");
    const prop = run("xprop", ["-id", id, "WM_CLASS"]);
    const [, , windowClass] = /"([^"]*)", "([^"]*)"/.exec(prop.stdout) ?? [];
    const desktop = readFileSync(new URL("../../packaging/com.kelv.tracker.desktop", import.meta.url), "utf8");
    const [, entryClass] = /^StartupWMClass=(.*)$/m.exec(desktop) ?? [];
    assert.ok(windowClass, prop.stdout + prop.stderr);
    assert.equal(entryClass, windowClass);
  });
});
