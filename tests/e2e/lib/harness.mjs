// Helpers for end-to-end tests: the real application under WebKitWebDriver, the reference
// service on an ephemeral port, and X11 tools. Every wait has a time limit.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const BUILD_DIR = process.env.KELV_BUILD_DIR ?? new URL("../../../build", import.meta.url).pathname;
export const SOURCE_DIR = process.env.KELV_SOURCE_DIR ?? new URL("../../..", import.meta.url).pathname;
export const APP = join(BUILD_DIR, "kelvory");
export const PAGE_URL = "kelv://localhost/index.html";

export async function freePort() {
  return await new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export async function waitFor(what, fn, { timeoutMs = 20000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(intervalMs);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message ?? last}` : ""}`);
}

export function tempDataHome() {
  const dir = mkdtempSync(join(tmpdir(), "kelv-e2e-"));
  return { dir, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

/** Runs a command to completion and returns its status and output. */
export function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: "utf8", timeout: 30000, ...opts });
  return { status: r.status, stdout: r.stdout ?? "", stderr: r.stderr ?? "" };
}

/** Top-level mapped windows titled exactly `title`. */
export function visibleWindows(title) {
  const r = run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]);
  return r.stdout.split("\n").filter(Boolean);
}

/** Sends WM_DELETE_WINDOW to the window, as a window manager's close button would. */
export function closeWindow(title = "Kelvory") {
  return run(join(BUILD_DIR, "kelv-xclose"), [title]).status === 0;
}

// The data directory of the application this process started last. Other test runs and
// developers' own copies may be running on the same machine; only ours are watched or killed.
let ownDataHome;

/** Process ids of the applications started with `dataHome` as their data directory. */
/** Processes pgrep finds with `args` that run with `dataHome` (every one when it is undefined). */
function pidsOf(args, dataHome) {
  const listed = run("pgrep", args).stdout.split("\n").filter(Boolean);
  if (dataHome === undefined) return listed;
  return listed.filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(`XDG_DATA_HOME=${dataHome}`);
    } catch {
      return false; // gone meanwhile, or not ours to read
    }
  });
}

export function appPids(dataHome = ownDataHome) {
  return pidsOf(["-x", "kelvory"], dataHome);
}

/** WebKit's web processes of the application of `dataHome` (they inherit its data directory). */
export function webProcessPids(dataHome) {
  return pidsOf(["-f", "WebKitWebProcess"], dataHome);
}

export function appRunning(dataHome = ownDataHome) {
  return appPids(dataHome).length > 0;
}

/** A WebDriver session on the real application window. */
export class AppSession {
  /** `stderr`: a file descriptor for what the driver and the application write there. */
  static async start({ dataHome, env = {}, args = [], binary = APP, stderr = "inherit" } = {}) {
    ownDataHome = dataHome;
    const port = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
      env: { ...process.env, XDG_DATA_HOME: dataHome, ...env },
      stdio: ["ignore", "inherit", stderr],
    });
    const s = new AppSession(driver, `http://127.0.0.1:${port}`);
    await waitFor("WebKitWebDriver", async () => (await fetch(`${s.base}/status`)).ok);
    const created = await s.request("POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] } },
      },
    });
    s.id = created.sessionId;
    const started = Date.now();
    await waitFor("the page", async () => {
      const url = await s.request("GET", `/session/${s.id}/url`);
      if (url !== PAGE_URL) await s.request("POST", `/session/${s.id}/url`, { url: PAGE_URL });
      return await s.execute("return !!(window.kelvBridge && document.readyState === 'complete')");
    });
    s.readyAfterMs = Date.now() - started;
    return s;
  }

  constructor(driver, base) {
    this.driver = driver;
    this.base = base;
  }

  async request(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(30000),
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) {
      const err = new Error(`${method} ${path}: ${res.status} ${JSON.stringify(json.value ?? json)}`);
      err.status = res.status;
      throw err;
    }
    return json.value ?? json;
  }

  execute(script, args = []) {
    return this.request("POST", `/session/${this.id}/execute/sync`, { script, args });
  }

  /** Calls a bridge command from the page; resolves {ok, value} or {ok: false, error}. */
  invoke(cmd, args) {
    return this.request("POST", `/session/${this.id}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        window.kelvBridge.invoke(arguments[0], arguments[1]).then(
          (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
      args: [cmd, args ?? {}],
    });
  }

  /** Starts recording an event in the page; read it back with events(). */
  async record(event) {
    await this.execute(
      `const name = arguments[0]; window.__recorded ??= {}; window.__recorded[name] ??= [];
       window.kelvBridge.listen(name, (p) => window.__recorded[name].push(p));`,
      [event],
    );
  }

  events(event) {
    return this.execute("return (window.__recorded ?? {})[arguments[0]] ?? []", [event]);
  }

  windowRect() {
    return this.request("GET", `/session/${this.id}/window/rect`);
  }

  setWindowRect(rect) {
    return this.request("POST", `/session/${this.id}/window/rect`, rect);
  }

  /** Ends the WebDriver session and the driver; the application is expected to be gone or is killed. */
  async stop() {
    if (this.id) await this.request("DELETE", `/session/${this.id}`).catch(() => {});
    this.id = undefined;
    this.driver.kill("SIGTERM");
    await waitFor("the driver to exit", () => this.driver.exitCode !== null || this.driver.signalCode !== null, {
      timeoutMs: 10000,
    }).catch(() => this.driver.kill("SIGKILL"));
    await waitFor("the application to exit", () => !appRunning(), { timeoutMs: 10000 }).catch(() =>
      run("kill", ["-KILL", ...appPids()]),
    );
  }
}

/**
 * A JSON request to the reference service at `base`, with the bearer token when given; throws on
 * a status that is not 2xx, with the answer's text.
 */
export async function serviceRequest(base, method, path, { token, body } = {}) {
  const res = await fetch(base + path, {
    method,
    headers: { "content-type": "application/json", ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(15000),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

/** The reference tracking service on an ephemeral port. */
export async function startService(extraArgs = []) {
  const proc = spawn(join(BUILD_DIR, "kelvory-devservice"), ["--port", "0", ...extraArgs], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  let out = "";
  proc.stdout.setEncoding("utf8");
  proc.stdout.on("data", (d) => (out += d));
  const url = await waitFor("the service", () => out.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/)?.[1]);
  return { url, proc, output: () => out, stop: () => proc.kill("SIGTERM") };
}
