// The bridge's second lock in the real window: only the script injected into the main frame
// holds this run's key, so a page script or a frame that posts to the handler directly is refused,
// while the page's own calls work; the page policy refuses frames, plugins, base changes and form
// posts; and a shorter run of random bad arguments through the real transport leaves the
// application answering.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { AppSession, appRunning, tempDataHome } from "./lib/harness.mjs";

const REFUSED = "Command refused: unknown sender";

describe("bridge lock", () => {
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

  /** Runs `body` (the text of an async function of `post`) in the page and returns its answer. */
  const inPage = (body, args = []) =>
    app.request("POST", `/session/${app.id}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        const settle = (p) => Promise.resolve().then(() => p).then(
          (value) => ({ ok: true, value: value ?? null }),
          (e) => ({ ok: false, error: String(e && typeof e === "object" && "message" in e ? e.message : e) }));
        (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(done, (e) => done({ thrown: String(e) }));`,
      args,
    });

  test("the page's own calls pass the lock", async () => {
    assert.deepEqual(await app.invoke("get_elapsed"), { ok: true, value: 0 });
    assert.deepEqual(await app.invoke("app.version"), {
      ok: true,
      value: "0.1.14",
    });
  });

  test("a page script that posts to the handler itself is refused", async () => {
    const cases = [
      ["no key", { cmd: "get_device_id", args: {} }],
      ["a wrong key", { cmd: "get_device_id", args: {}, key: "0".repeat(64) }],
      ["a key of another type", { cmd: "get_device_id", args: {}, key: 1 }],
      [
        "the key in the arguments",
        { cmd: "get_device_id", args: { key: "x" } },
      ],
      ["not an invocation", ["get_device_id"]],
    ];
    for (const [what, message] of cases) {
      const answer = await inPage(
        `return settle(window.webkit.messageHandlers.kelv.postMessage(args[0]));`,
        [message],
      );
      assert.deepEqual(answer, { ok: false, error: REFUSED }, what);
    }
  });

  test("the key cannot be read from what the page can reach", async () => {
    const found = await app.execute(`
      const texts = [];
      for (const name of Object.getOwnPropertyNames(window.kelvBridge)) texts.push(name, String(window.kelvBridge[name]));
      for (const name of Object.getOwnPropertyNames(window.__kelv)) texts.push(name, String(window.__kelv[name]));
      texts.push(document.documentElement.outerHTML);
      return texts.filter((t) => /[0-9a-f]{64}/.test(t));`);
    assert.deepEqual(found, []);
  });

  test("a post function replaced by a later script never sees the key", async () => {
    const answer = await inPage(`
      const handler = window.webkit.messageHandlers.kelv;
      const proto = Object.getPrototypeOf(handler);
      const original = proto.postMessage;
      const seen = [];
      const spy = function (m) { seen.push(JSON.stringify(m)); return original.call(this, m); };
      try { proto.postMessage = spy; } catch {}
      try { handler.postMessage = spy; } catch {}
      const r = await settle(window.kelvBridge.invoke("get_elapsed", {}));
      try { proto.postMessage = original; } catch {}
      try { delete handler.postMessage; } catch {}
      return { r, seen };`);
    assert.deepEqual(answer, { r: { ok: true, value: 0 }, seen: [] });
  });

  test("a same-origin child frame has no bridge, and its posts are refused", async () => {
    const answer = await inPage(`
      const frame = document.createElement("iframe");
      document.body.appendChild(frame);
      try {
        const w = frame.contentWindow;
        const handler = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.kelv;
        return {
          bridge: typeof w.kelvBridge,
          handler: !!handler,
          post: handler ? await settle(handler.postMessage({ cmd: "get_device_id", args: {} })) : null,
        };
      } finally {
        frame.remove();
      }`);
    assert.equal(
      answer.bridge,
      "undefined",
      "the key's script runs in the main frame only",
    );
    if (answer.handler)
      assert.deepEqual(answer.post, { ok: false, error: REFUSED });
  });

  test("the page policy refuses frames, plugins, base changes and form posts", async () => {
    const cases = [
      [
        "frame-src",
        `const f = document.createElement("iframe"); f.src = "/index.html"; document.body.appendChild(f); cleanup.push(() => f.remove());`,
      ],
      [
        "object-src",
        `const o = document.createElement("object"); o.data = "/brand/icon-color.svg"; document.body.appendChild(o); cleanup.push(() => o.remove());`,
      ],
      [
        "base-uri",
        `const b = document.createElement("base"); b.href = "/x/"; document.head.appendChild(b); cleanup.push(() => b.remove());`,
      ],
      [
        "form-action",
        `const f = document.createElement("form"); f.action = "/index.html?sent"; f.method = "post"; document.body.appendChild(f); cleanup.push(() => f.remove()); f.submit();`,
      ],
    ];
    for (const [directive, script] of cases) {
      const answer = await inPage(`
        const cleanup = [];
        const seen = new Promise((resolve) => {
          const on = (e) => { document.removeEventListener("securitypolicyviolation", on); resolve(e.effectiveDirective || e.violatedDirective); };
          document.addEventListener("securitypolicyviolation", on);
          setTimeout(() => resolve("no violation"), 3000);
        });
        ${script}
        const d = await seen;
        cleanup.forEach((f) => f());
        return d;`);
      assert.equal(answer, directive, directive);
    }
    assert.equal(
      await app.execute("return location.href"),
      "kelv://localhost/index.html",
    );
    assert.deepEqual(
      await app.invoke("get_elapsed"),
      { ok: true, value: 0 },
      "the page still works",
    );
  });

  test("random bad arguments through the real window are all answered", async () => {
    const seed = Number(
      process.env.KELV_BAD_INPUT_SEED ?? Math.floor(Math.random() * 2 ** 31),
    );
    console.log(
      `bridge bad-input seed ${seed} (replay with KELV_BAD_INPUT_SEED=${seed})`,
    );
    // Commands that leave the window, the machine or this computer's network alone.
    const commands = [
      "begin_capture",
      "end_capture",
      "get_elapsed",
      "keep_away_time",
      "capture_health",
      "local_shots",
      "queue_count",
      "set_sync_auth",
      "get_device_id",
      "set_tracking_indicator",
      "cancel_close",
      "window.is_focused",
      "window.is_visible",
      "app.version",
      "app.name",
      "notification.permission",
    ];
    const perCommand = 200;
    const tally = {};
    for (const [n, cmd] of commands.entries()) {
      tally[cmd] = await inPage(
        `const [seed, cmd, perCommand] = args;
      let s = seed >>> 0;
      const rand = () => { s = (s + 0x6d2b79f5) >>> 0; let t = s; t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61); return ((t ^ (t >>> 14)) >>> 0) / 4294967296; };
      const pick = (xs) => xs[Math.floor(rand() * xs.length)];
      const numbers = [0, -1, 1, 4294967295, 4294967296, 2 ** 53 + 2, -(2 ** 63), 1.5, -0, 1e308, NaN, Infinity, -Infinity];
      const texts = ["", "x", "\\ud800", "\\udfff\\ud800", "é€𝄞", "../x", "http://127.0.0.1:3099", "a".repeat(100000)];
      const keys = ["token", "backend", "sessionId", "screenshotsPerBlock", "blur", "idleMinutes", "baseElapsedSecs", "secs", "active", "extra"];
      const any = (depth) => {
        const r = rand();
        if (r < 0.01) { let v = 1; for (let i = 0; i < 3000; i++) v = [v]; return v; }
        if (r < 0.15) return pick(numbers);
        if (r < 0.35) return pick(texts);
        if (r < 0.45) return rand() < 0.5;
        if (r < 0.5) return null;
        if (r < 0.55) return undefined;
        if (depth <= 0 || r < 0.7) return pick(numbers);
        if (r < 0.85) return Array.from({ length: Math.floor(rand() * 4) }, () => any(depth - 1));
        const o = {};
        for (let i = Math.floor(rand() * 5); i > 0; i--) o[pick(keys)] = any(depth - 1);
        return o;
      };
      const argsFor = () => {
        if (rand() < 0.1) return any(2);
        const o = {};
        for (const k of keys) if (rand() < 0.6) o[k] = any(2);
        return o;
      };
      const t = { values: 0, errors: 0, bad: [] };
        for (let i = 0; i < perCommand; i++) {
          let r;
          try {
            r = await settle(window.kelvBridge.invoke(cmd, argsFor()));
          } catch (e) {
            r = { ok: false, error: String(e) };
          }
          if (r.ok) t.values++;
          else if (typeof r.error === "string" && r.error !== "") t.errors++;
          else t.bad.push(i);
        }
      return t;`,
        [seed + n, cmd, perCommand],
      );
    }
    console.log(
      "bridge bad-input figures (real window):",
      JSON.stringify(tally),
    );
    for (const cmd of commands) {
      assert.deepEqual(
        tally[cmd].bad,
        [],
        `${cmd}: calls answered with neither a value nor an error text (seed ${seed})`,
      );
      assert.equal(tally[cmd].values + tally[cmd].errors, perCommand, cmd);
    }
    assert.ok(appRunning(), "the application is still running");
    assert.deepEqual(
      await app.invoke("app.version"),
      { ok: true, value: "0.1.14" },
      "and still answers",
    );
    await app.invoke("end_capture");
  });
});
