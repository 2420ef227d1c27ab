// The desktop shell end to end: the real window under WebKitWebDriver, real X11 close requests,
// a real second launch on the same session bus.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { APP, AppSession, appPids, appRunning, closeWindow, run, tempDataHome, visibleWindows, waitFor } from "./lib/harness.mjs";

const DEV = "http://127.0.0.1:3099";
const beginArgs = (extra = {}) => ({
  token: "hdr.eyJ1c2VySWQiOiJ1LTEifQ.sig",
  backend: DEV,
  sessionId: "5f0c6a44-1b1e-4c55-9a51-0d6c8d3f9e21",
  screenshotsPerBlock: 0,
  blur: false,
  idleMinutes: 5,
  ...extra,
});

describe("shell", () => {
  let home;
  let app;
  before(async () => {
    home = tempDataHome();
    app = await AppSession.start({ dataHome: home.dir });
  });
  after(async () => {
    await app?.stop();
    home?.cleanup();
  });

  test("the bridge answers the page and refuses what it must", async () => {
    const id = await app.invoke("get_device_id");
    assert.equal(id.ok, true);
    assert.match(id.value, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(await app.invoke("get_device_id"), id, "the identifier is stable");

    const cases = [
      ["get_elapsed", {}, { ok: true, value: 0 }],
      ["capture_health", {}, { ok: true, value: true }],
      ["queue_count", {}, { ok: true, value: 0 }],
      ["end_capture", {}, { ok: true, value: null }],
      ["app.version", {}, { ok: true, value: "0.1.14" }],
      ["Get_Elapsed", {}, { ok: false, error: "Command Get_Elapsed not found" }],
      ["window.set_title", { title: "x" }, { ok: false, error: "Command window.set_title not allowed by ACL" }],
      [
        "begin_capture",
        beginArgs({ screenshotsPerBlock: -1 }),
        {
          ok: false,
          error: "invalid args `screenshotsPerBlock` for command `begin_capture`: invalid value: integer `-1`, expected u32",
        },
      ],
      ["begin_capture", beginArgs({ backend: DEV + "/" }), { ok: false, error: "backend not allowed" }],
      ["begin_capture", beginArgs({ sessionId: "../x" }), { ok: false, error: "invalid session id" }],
    ];
    for (const [cmd, args, expected] of cases) assert.deepEqual(await app.invoke(cmd, args), expected, cmd);
  });

  test("the window opens at 420 × 640 and cannot shrink below 340 × 520", async () => {
    const rect = await app.windowRect();
    assert.equal(rect.width, 420);
    assert.equal(rect.height, 640);
    await app.setWindowRect({ width: 200, height: 200 });
    const small = await waitFor("the resize", async () => {
      const r = await app.windowRect();
      return r.width !== 420 ? r : undefined;
    }).catch(() => app.windowRect());
    assert.ok(small.width >= 340 && small.height >= 520, JSON.stringify(small));
    assert.deepEqual(await app.invoke("window.set_size", { width: 420, height: 640 }), { ok: true, value: null });
  });

  test("the page's content-security policy blocks other hosts", async () => {
    // A listening server that is not one of the two service endpoints must never see a request.
    let hits = 0;
    const server = createServer((req, res) => {
      hits++;
      res.setHeader("access-control-allow-origin", "*");
      res.end("ok");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    try {
      const url = `http://127.0.0.1:${server.address().port}/probe`;
      const r = await app.request("POST", `/session/${app.id}/execute/async`, {
        script: `const done = arguments[1];
          fetch(arguments[0]).then(() => done("allowed"), () => done("blocked"));`,
        args: [url],
      });
      assert.equal(r, "blocked");
      assert.equal(hits, 0);
    } finally {
      server.close();
    }
  });

  test("navigation away from the application's page is refused", async () => {
    await app.execute("window.location.href = 'http://127.0.0.1:9/elsewhere'");
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await app.request("GET", `/session/${app.id}/url`), "kelv://localhost/index.html");
    assert.equal(await app.execute("return typeof window.kelvBridge.invoke"), "function");
  });

  test("a second launch hands over and exits with 0", async () => {
    const second = run(APP, [], { env: { ...process.env, XDG_DATA_HOME: home.dir }, timeout: 20000 });
    assert.equal(second.status, 0, second.stderr);
    assert.equal(visibleWindows("Kelvory").length, 1);
  });

  test("a close during a capture is held back once; the second close quits and ends the capture", async () => {
    await app.record("app-closing");
    assert.deepEqual(await app.invoke("begin_capture", beginArgs()), { ok: true, value: null });
    assert.ok(closeWindow());
    const events = await waitFor("app-closing", async () => {
      const e = await app.events("app-closing");
      return e.length ? e : undefined;
    });
    assert.deepEqual(events, [{ capturing: true, pending: 0 }]);
    assert.equal(visibleWindows("Kelvory").length, 1, "the window stays open");

    assert.deepEqual(await app.invoke("cancel_close"), { ok: true, value: null });
    assert.ok(closeWindow());
    await waitFor("a second app-closing", async () => (await app.events("app-closing")).length === 2);
    assert.ok(closeWindow(), "the close after an unanswered dialog proceeds");
    await waitFor("the application to exit", () => !appRunning());
  });
});

// A session bus on which every name may be owned but the application's: its registration as the
// single instance is refused.
async function busRefusingTheApplication(dir) {
  const config = join(dir, "refusing-bus.conf");
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <deny own="com.kelv.tracker"/>
  </policy>
</busconfig>
`,
  );
  const daemon = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  let out = "";
  daemon.stdout.setEncoding("utf8");
  daemon.stdout.on("data", (d) => (out += d));
  const address = await waitFor("the refusing dbus-daemon", () => (out.includes("\n") ? out.trim() : undefined));
  return { address, stop: () => daemon.kill("SIGTERM") };
}

describe("lifecycle", () => {
  test("a start that fails says why and exits with a failure status", async () => {
    const home = tempDataHome();
    const bus = await busRefusingTheApplication(home.dir);
    try {
      const base = { ...process.env, XDG_DATA_HOME: home.dir };
      delete base.WAYLAND_DISPLAY;
      const noDisplay = { ...base };
      delete noDisplay.DISPLAY;
      const cases = [
        ["no display", noDisplay, /^Kelvory failed to start: cannot open display$/m],
        ["the session bus refuses the application", { ...base, DBUS_SESSION_BUS_ADDRESS: bus.address }, /^Kelvory failed to start: /m],
      ];
      for (const [what, env, message] of cases) {
        const r = run(APP, [], { env, timeout: 20000 });
        assert.match(r.stderr, message, what);
        assert.ok(r.status !== 0 && r.status !== null, `${what}: status ${r.status}`);
      }
    } finally {
      bus.stop();
      home.cleanup();
    }
  });

  test("a termination signal during a capture goes through the exit and seals the capture", async () => {
    const home = tempDataHome();
    try {
      const app = await AppSession.start({ dataHome: home.dir });
      assert.deepEqual(await app.invoke("begin_capture", beginArgs()), { ok: true, value: null });
      assert.equal(run("kill", ["-TERM", ...appPids(home.dir)]).status, 0);
      await waitFor("the application to exit", () => !appRunning());
      await app.stop();
      // The exit ended the capture: its chain head is gone and the final block waits in the queue.
      const users = join(home.dir, "com.kelv.tracker", "users");
      const [key] = readdirSync(users);
      const queue = readdirSync(join(users, key, "queue"));
      assert.ok(!queue.some((f) => f.startsWith("chain-")), queue.join(","));
    } finally {
      home.cleanup();
    }
  });


  test("Ctrl+Q goes through the close flow as the tray's Quit does; Ctrl+W closes as the close button does", async () => {
    const home = tempDataHome();
    // Typed on the real keyboard into the focused window, as a member would.
    const press = (keys) => {
      const [id] = visibleWindows("Kelvory");
      assert.ok(id, "the window is shown");
      assert.equal(run("xdotool", ["windowfocus", id, "sleep", "0.2", "key", "--clearmodifiers", keys]).status, 0);
    };
    try {
      const app = await AppSession.start({ dataHome: home.dir });
      await app.record("app-closing");
      assert.deepEqual(await app.invoke("begin_capture", beginArgs()), { ok: true, value: null });
      press("ctrl+q");
      const events = await waitFor("app-closing", async () => {
        const e = await app.events("app-closing");
        return e.length ? e : undefined;
      });
      assert.deepEqual(events, [{ capturing: true, pending: 0 }]);
      assert.equal(visibleWindows("Kelvory").length, 1, "the window stays open while the page asks");

      assert.deepEqual(await app.invoke("cancel_close"), { ok: true, value: null });
      assert.deepEqual(await app.invoke("end_capture"), { ok: true, value: null });
      press("ctrl+w");
      await waitFor("the application to exit", () => !appRunning());
      await app.stop();
    } finally {
      home.cleanup();
    }
  });

  test("the web engine's caches live in the cache directory and the tray's picture goes at exit", async () => {
    const home = tempDataHome();
    try {
      const cache = join(home.dir, "cache");
      const runtime = join(home.dir, "runtime");
      mkdirSync(runtime, { mode: 0o700 });
      const pictures = () => readdirSync(runtime).filter((f) => f.endsWith(".png"));
      // The caches an earlier version kept among the member's data.
      const oldCache = join(home.dir, "com.kelv.tracker", "webview-cache", "WebKitCache");
      mkdirSync(oldCache, { recursive: true });
      writeFileSync(join(oldCache, "entry"), "x");
      const app = await AppSession.start({ dataHome: home.dir, env: { XDG_CACHE_HOME: cache, XDG_RUNTIME_DIR: runtime } });
      await waitFor("the tray's picture", () => pictures().length > 0);
      assert.ok(closeWindow());
      await waitFor("the application to exit", () => !appRunning());
      await app.stop();
      assert.ok(existsSync(join(cache, "kelvory")), "the caches are under XDG_CACHE_HOME");
      const data = readdirSync(join(home.dir, "com.kelv.tracker"));
      assert.ok(!data.some((f) => f.includes("cache")), `the member's data holds no cache: ${data}`);
      assert.deepEqual(pictures(), [], "nothing of the tray stays behind");
    } finally {
      home.cleanup();
    }
  });

  test("closing with no capture quits, and local storage survives a restart", async () => {
    const home = tempDataHome();
    try {
      let app = await AppSession.start({ dataHome: home.dir });
      await app.execute("localStorage.setItem('kelv_probe', 'kept')");
      // Give the storage a moment to be written through before the process goes.
      await new Promise((r) => setTimeout(r, 1500));
      assert.ok(closeWindow());
      await waitFor("the application to exit", () => !appRunning());
      await app.stop();

      app = await AppSession.start({ dataHome: home.dir });
      assert.equal(await app.execute("return localStorage.getItem('kelv_probe')"), "kept");
      await app.stop();
    } finally {
      home.cleanup();
    }
  });
});
