// The pieces the accessibility tests share: the reference service with its demo organisation on
// the page's endpoint, sign-in, and page steps by CSS selector and by keys.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { run, serviceRequest, startService, waitFor } from "./harness.mjs";

export const SERVICE = "http://127.0.0.1:3099";
export const DEMO_EMAIL = "member@demo.kelvory.example";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export const KEYS = {
  tab: "\uE004",
  enter: "\uE007",
  escape: "\uE00C",
  space: "\uE00D",
  shift: "\uE008",
  left: "\uE012",
  up: "\uE013",
  right: "\uE014",
  down: "\uE015",
  end: "\uE010",
  home: "\uE011",
};

export const api = (method, path, opts) => serviceRequest(SERVICE, method, path, opts);

/**
 * The reference service with the demo organisation on the only endpoint the page speaks to; waits
 * while another run holds that port. Answers the service and the demo member's password.
 */
export async function startDemoService() {
  let service;
  // Another run may take the port between our look and our start; the service then exits at once.
  for (let attempt = 1; !service; attempt++) {
    await waitFor("port 3099 to be free", () => !/:3099\b/.test(run("ss", ["-ltnH"]).stdout), {
      timeoutMs: 300000,
      intervalMs: 2000,
    });
    try {
      service = await startService(["--port", "3099", "--control", "--seed", "demo"]);
    } catch (e) {
      if (attempt === 5) throw e;
    }
  }
  const password = service.output().match(/member@demo\.kelvory\.example \/ (\S+)/)?.[1] ?? "kelvory-demo";
  return { service, password };
}

export async function css(app, selector, { timeoutMs = 20000 } = {}) {
  return await waitFor(
    `element ${selector}`,
    async () => {
      const found = await app.request("POST", `/session/${app.id}/elements`, { using: "css selector", value: selector });
      return found.length ? found[0][ELEMENT] : undefined;
    },
    { timeoutMs },
  );
}

export async function clickCss(app, selector) {
  const el = await css(app, selector);
  await app.request("POST", `/session/${app.id}/element/${el}/click`, {});
}

export const shown = (app, selector) =>
  app.execute("return !!document.querySelector(arguments[0])", [selector]);

export async function gone(app, selector, what = selector) {
  await waitFor(`${what} to close`, async () => !(await shown(app, selector)));
}

/** Presses keys in order, as a keyboard would: each key down and up, `mods` held throughout. */
export async function press(app, keys, { mods = [] } = {}) {
  const actions = [
    ...mods.map((m) => ({ type: "keyDown", value: m })),
    ...[keys].flat().flatMap((k) => [
      { type: "keyDown", value: k },
      { type: "keyUp", value: k },
    ]),
    ...mods.map((m) => ({ type: "keyUp", value: m })),
  ];
  await app.request("POST", `/session/${app.id}/actions`, { actions: [{ type: "key", id: "keyboard", actions }] });
  await app.request("DELETE", `/session/${app.id}/actions`).catch(() => {});
}

/** Types text into whatever has the focus. */
export async function typeKeys(app, text) {
  await press(app, [...text]);
}

/**
 * Gives the window the keyboard focus of the X server, as a member's click on it would: without it
 * the engine draws no focus at all. The test's X server runs no window manager.
 */
export async function focusWindow(title = "Kelvory") {
  await waitFor("the window focused", () => {
    const ids = run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).stdout.split("\n").filter(Boolean);
    if (!ids.length) return false;
    run("xdotool", ["windowfocus", ids[0]]);
    return run("xdotool", ["getwindowfocus"]).stdout.trim() === ids[0];
  });
}

/** Raises an event of the core in the page, as the shell does. */
export async function emit(app, name, payload) {
  await app.execute("window.__kelv.emit(arguments[0], arguments[1])", [name, payload]);
}

/**
 * Every notice the timer can show at once, as the core would raise them: a sleep of the machine,
 * the idle hint, failed activity tracking and screenshots, and a sync error with blocks waiting.
 */
export async function raiseTimerNotices(app) {
  await emit(app, "kelv:resumed", { gapSecs: 720 });
  await emit(app, "kelv:idle", { minutes: 4 });
  await emit(app, "kelv:capture-health", { inputHook: false, screenshots: false });
  await emit(app, "kelv:sync-state", { pending: 3, online: false, lastError: "connection refused" });
  await waitFor("the timer's notices", async () => {
    const ids = ["banner-sleep", "banner-idle", "warning-input", "warning-shots", "sync-badge"];
    return (await app.execute(
      "return arguments[0].filter((id) => document.querySelector(`[data-testid=\"${id}\"]`)).length",
      [ids],
    )) === ids.length;
  });
}

/** An update offer as the periodic check hands it to the application root. */
export async function offerUpdate(app) {
  await app.execute(
    `window.dispatchEvent(new CustomEvent("kelv:update-found", { detail: {
       version: "9.9.9", current: "0.1.14", notes: "Faster start-up.\\nClearer reports.",
       install: () => Promise.reject(new Error("not in this test")) } }))`,
  );
}

/**
 * Breaks the next draw of the running timer's clock figures (drawn every second while tracking),
 * so the guard around the page shows its crash screen, then mends the fault again.
 */
export async function breakDrawing(app) {
  await app.execute(
    `const pad = String.prototype.padStart;
     window.__kelvPad = pad;
     String.prototype.padStart = function () { throw new Error("a fault put there by the test"); };`,
  );
  await waitFor("the crash screen", () => shown(app, '[data-testid="crash"]'));
  await app.execute("String.prototype.padStart = window.__kelvPad");
}

/** Pictures of the window into `dir`, when set. */
export async function photograph(app, dir, name) {
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  await app.execute("window.scrollTo(0, 0)");
  await sleep(700); // transitions and images
  const png = await app.request("GET", `/session/${app.id}/screenshot`);
  writeFileSync(join(dir, `${name}.png`), Buffer.from(png, "base64"));
}

export function assertNoBlocking(lines, what) {
  assert.equal(lines.length, 0, `${what}:\n${lines.join("\n")}`);
}

/**
 * What has the keyboard focus: its test id, role, name and text, and whether a focus indicator is
 * drawn for it (an outline, or the ring some fields draw as a shadow) in the visible window.
 */
export function focused(app) {
  return app.execute(`
    const el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return { none: true };
    const cs = getComputedStyle(el);
    const outline = cs.outlineStyle !== "none" && parseFloat(cs.outlineWidth) > 0;
    const shadow = !!cs.boxShadow && cs.boxShadow !== "none";
    const r = el.getBoundingClientRect();
    const onScreen = r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 &&
      r.top < window.innerHeight && r.left < window.innerWidth;
    return {
      testId: el.dataset.testid ?? el.closest("[data-testid]")?.dataset.testid ?? null,
      tag: el.tagName.toLowerCase(),
      role: el.getAttribute("role"),
      name: el.getAttribute("aria-label") ?? (el.textContent ?? "").trim().slice(0, 60),
      indicator: outline || shadow,
      onScreen,
    };`);
}

const describeFocus = (f) => (f.none ? "(nothing)" : `${f.tag}${f.role ? `[${f.role}]` : ""} "${f.name}" in ${f.testId}`);

/** Whether the focused element satisfies `predicate`, the text of a function of the element. */
const focusMatches = (app, predicate) =>
  app.execute(`const el = document.activeElement; return !!el && el !== document.body && !!(${predicate})(el);`);

/**
 * Moves the focus with Tab (or Shift+Tab with `back`) until the focused element satisfies
 * `predicate`. Every element passed on the way must show where the focus is; running out of steps
 * means the focus is trapped or the target cannot be reached by keys.
 */
export async function tabTo(app, predicate, { back = false, max = 60, what = predicate } = {}) {
  const path = [];
  for (let step = 0; step <= max; step++) {
    if (await focusMatches(app, predicate)) {
      const f = await focused(app);
      assert.ok(f.indicator && f.onScreen, `no visible focus on ${describeFocus(f)} (${what})`);
      return f;
    }
    if (step === max) break;
    await press(app, KEYS.tab, { mods: back ? [KEYS.shift] : [] });
    const f = await focused(app);
    path.push(describeFocus(f));
    if (!f.none) assert.ok(f.indicator && f.onScreen, `no visible focus on ${describeFocus(f)} on the way to ${what}`);
  }
  assert.fail(`${what} not reached by ${back ? "Shift+Tab" : "Tab"}; the focus went:\n  ${path.join("\n  ")}`);
}

export const byTestId = (id) => `(el) => el.matches('[data-testid="${id}"]')`;
