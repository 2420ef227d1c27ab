// What the end-to-end tests' real desktop sessions (GNOME Shell, KWin) share: a folder with the
// session's own home and runtime folder, children whose output is kept, calls on the session bus,
// the member's screenshot permission, a watcher of the bus, the line-driven input tools, and an
// end that leaves no process or file behind. Each desktop's own start lives in its module; the
// checks both lanes make of a screenshot and of the window's connection are here too.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { AppSession, appPids, run, waitFor } from "./harness.mjs";

const X11_SOCKETS = "/tmp/.X11-unix";

/** A child process whose standard output and error are kept as text. */
function started(cmd, args, env) {
  const proc = spawn(cmd, args, { env, stdio: ["pipe", "pipe", "pipe"] });
  const out = { text: "" };
  proc.stdout.setEncoding("utf8");
  proc.stderr.setEncoding("utf8");
  proc.stdout.on("data", (d) => (out.text += d));
  proc.stderr.on("data", (d) => (out.text += d));
  proc.on("error", (e) => (out.text += `\n[could not start ${cmd}: ${e.message}]\n`));
  return { proc, output: () => out.text, name: cmd };
}

export const alive = (p) => p.proc.exitCode === null && p.proc.signalCode === null;

/** The address a bus daemon started with --print-address prints. */
export async function busAddress(daemon, what) {
  return await waitFor(what, () => daemon.output().split("\n").find((l) => l.startsWith("unix:")));
}

/** Processes whose environment holds `entry` exactly (those activated on our own buses). */
function processesWith(entry) {
  const pids = [];
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      if (readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(entry)) pids.push(Number(pid));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return pids;
}

/**
 * What each thread of a process waits in: the kernel's name for it, and the stacks when a debugger
 * is installed.
 */
export function waits(pid) {
  let text;
  try {
    text = readdirSync(`/proc/${pid}/task`)
      .map((t) => `${readFileSync(`/proc/${pid}/task/${t}/comm`, "utf8").trim()}:${readFileSync(`/proc/${pid}/task/${t}/wchan`, "utf8")}`)
      .join(" ");
  } catch (e) {
    text = e.message;
  }
  if (run("sh", ["-c", "command -v gdb"]).status === 0)
    text += `\n${run("gdb", ["-p", String(pid), "-batch", "-ex", "thread apply all bt 12"], { timeout: 60000 }).stdout}`;
  return text;
}

/** Width and height of a lossy or extended WebP image. */
export function webpSize(bytes) {
  assert.equal(bytes.subarray(0, 4).toString(), "RIFF");
  assert.equal(bytes.subarray(8, 12).toString(), "WEBP");
  const chunk = bytes.subarray(12, 16).toString();
  if (chunk === "VP8 ") return [bytes.readUInt16LE(26) & 0x3fff, bytes.readUInt16LE(28) & 0x3fff];
  if (chunk === "VP8X") return [bytes.readUIntLE(24, 3) + 1, bytes.readUIntLE(27, 3) + 1];
  if (chunk === "VP8L") {
    const bits = bytes.readUInt32LE(21);
    return [(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1];
  }
  throw new Error(`not a WebP image I know: ${chunk}`);
}

/** The unix-socket peers of every process, from `ss`: local path and inode, peer inode, pids. */
function unixSockets() {
  const r = run("ss", ["-xpn"]);
  assert.equal(r.status, 0, r.stderr);
  return r.stdout
    .split("\n")
    .slice(1)
    .map((l) => l.trim().split(/\s+/))
    .filter((f) => f.length >= 8)
    .map((f) => ({
      path: f[4],
      inode: f[5],
      peer: f[7],
      pids: [...(f.slice(8).join(" ").matchAll(/pid=(\d+)/g) ?? [])].map((m) => m[1]),
    }));
}

export class DesktopSession {
  /** A session folder named after `prefix`, with its home and runtime folder not made yet. */
  constructor(prefix) {
    this.dir = mkdtempSync(join(tmpdir(), `${prefix}-`));
    this.runtime = join(this.dir, "run");
    this.home = join(this.dir, "home");
    this.children = [];
  }

  /**
   * Makes the runtime folder and the home, and the X socket folder writable by everyone and sticky:
   * the compositor starts Xwayland only then (an X server started earlier may have left it
   * otherwise), and without Xwayland it aborts.
   */
  prepareFolders() {
    mkdirSync(this.runtime, { mode: 0o700 });
    mkdirSync(this.home, { recursive: true });
    if (existsSync(X11_SOCKETS) && (statSync(X11_SOCKETS).mode & 0o7777) !== 0o1777) {
      try {
        chmodSync(X11_SOCKETS, 0o1777);
      } catch (e) {
        throw new Error(`${X11_SOCKETS} must be mode 1777 for Xwayland and could not be made so: ${e.message}`);
      }
    }
  }

  /** Starts a process of the session; it is ended with the session. */
  child(cmd, args, env) {
    const c = started(cmd, args, env);
    this.children.push(c);
    return c;
  }

  /** The last lines of every child's output, for a failure's message. */
  logs() {
    return this.children.map((c) => `--- ${c.name}\n${c.output().slice(-3000)}`).join("\n");
  }

  /** Whether `name` has an owner now on the session bus, or the system bus with "--system". */
  hasName(name, bus = "--session") {
    const r = run(
      "gdbus",
      ["call", bus, "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
        "org.freedesktop.DBus.NameHasOwner", name],
      { env: { ...process.env, ...this.env } },
    );
    return r.stdout.includes("true");
  }

  /** Runs `gdbus call` on the session bus; answers its output, throws on failure. */
  call(dest, path, method, ...args) {
    const r = run("gdbus", ["call", "--session", "--timeout", "20", "--dest", dest, "--object-path", path, "--method", method, ...args], {
      env: { ...process.env, ...this.env },
    });
    if (r.status !== 0) throw new Error(`${method}: ${r.stderr}`);
    return r.stdout;
  }

  /** The unique bus name of the current owner of `name`. */
  owner(name) {
    const out = this.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner", name);
    return out.match(/'(:[\d.]+)'/)[1];
  }

  /** The member's "Allow" for screenshots, as the privacy settings leave it in the permission store. */
  allowScreenshots() {
    this.call(
      "org.freedesktop.impl.portal.PermissionStore",
      "/org/freedesktop/impl/portal/PermissionStore",
      "org.freedesktop.impl.portal.PermissionStore.SetPermission",
      "screenshot",
      "true",
      "screenshot",
      "",
      "['yes']",
    );
  }

  /**
   * The application started in the session as the member's desktop starts it: the session's
   * displays and bus in place of the test run's, no screenshot route or toolkit backend forced,
   * blocks of 30 s; its log goes to app.log in `home`. Answers the application and that log's path.
   */
  async startApp(home) {
    const log = join(home.dir, "app.log");
    const fd = openSync(log, "w");
    try {
      // undefined leaves a variable out
      const env = { ...this.appEnv, KELV_BLOCK_SECS: "30", KELV_SCREENSHOT_ROUTE: undefined, GDK_BACKEND: undefined };
      return { app: await AppSession.start({ dataHome: home.dir, env, stderr: fd }), log };
    } finally {
      closeSync(fd);
    }
  }

  /**
   * That the application of `home` is one process, connected to the compositor's socket
   * `socketName` in the session's runtime folder, with no window on Xwayland.
   */
  assertWaylandClient(home, socketName) {
    const pids = appPids(home.dir);
    assert.equal(pids.length, 1, `application processes: ${pids}`);
    const socket = join(this.runtime, socketName);
    const sockets = unixSockets();
    const served = new Set(sockets.filter((s) => s.path === socket).map((s) => s.peer));
    const connected = sockets.filter((s) => s.pids.includes(pids[0]) && served.has(s.inode));
    assert.ok(connected.length > 0, `the application has no connection to ${socket}`);
    const onX = run("xdotool", ["search", "--name", "Kelvory"], { env: { ...process.env, ...this.appEnv } });
    assert.equal(onX.stdout.trim(), "", "a Kelvory window on Xwayland");
  }

  /** A process of the test in the session, its output kept: started like the session's own. */
  spawn(cmd, args, extraEnv = {}) {
    return this.child(cmd, args, { ...this.appEnv, ...extraEnv });
  }

  /**
   * Watches the session bus for the messages that match `rules` (dbus-monitor's match rules);
   * `messages()` answers those seen so far, each its header line and its argument lines.
   */
  async monitor(rules) {
    const c = this.spawn("dbus-monitor", ["--session", ...rules]);
    // dbus-monitor reports its own name being lost once it has become a monitor.
    await waitFor("dbus-monitor", () => {
      if (!alive(c)) throw new Error(`dbus-monitor ended: ${c.output()}`);
      return c.output().includes("NameLost");
    });
    return {
      messages: () => {
        const out = [];
        for (const line of c.output().split("\n")) {
          if (/^(method call|method return|signal|error) /.test(line)) out.push({ head: line, body: "" });
          else if (out.length) out.at(-1).body += `${line}\n`;
        }
        return out;
      },
    };
  }

  /**
   * An input tool of the session that says "ready" once it can make input, then takes one command
   * a line and answers each with "done". Answers `send(line)`, which waits for that answer, and the
   * tool's child.
   */
  async lineTool(cmd, args, what) {
    const c = this.spawn(cmd, args);
    await waitFor(what, () => {
      if (!alive(c)) throw new Error(`the input injector ended: ${c.output()}`);
      return c.output().includes("ready\n");
    });
    let n = 0;
    const send = async (line) => {
      const want = ++n;
      c.proc.stdin.write(`${line}\n`);
      await waitFor("the injected input", () => {
        if (!alive(c)) throw new Error(`the input injector ended: ${c.output()}`);
        return c.output().split("\n").filter((l) => l === "done").length >= want;
      });
    };
    return { send, sent: () => n, tool: c };
  }

  async stop() {
    for (const c of [...this.children].reverse()) {
      if (alive(c)) c.proc.kill("SIGTERM");
      await waitFor(`${c.name} to end`, () => !alive(c), { timeoutMs: 10000 }).catch(() => c.proc.kill("SIGKILL"));
    }
    // What the buses started on demand (permission store, document portal, notification
    // service, the desktop's own services) carries the bus's own address in its environment.
    for (const address of [this.sessionBus, this.systemBus].filter(Boolean)) {
      for (const pid of processesWith(`DBUS_SESSION_BUS_ADDRESS=${address}`)) {
        try {
          process.kill(pid, "SIGTERM");
        } catch {
          // already gone
        }
      }
    }
    await sleep(500);
    try {
      rmSync(this.dir, { recursive: true, force: true });
    } catch {
      // a mount the document portal left behind goes with its process; the folder is temporary
    }
  }
}
