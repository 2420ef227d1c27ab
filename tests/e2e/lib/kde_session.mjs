// A real KDE Plasma session, headless, for end-to-end tests: a session bus of its own with the
// machine's services on it (the member's desktop here, so the real portal, permission store and
// KDE services start on demand as they do at a login), KWin on a virtual monitor with Xwayland
// (KWin itself serves the screen locker's bus interface and the screenshot interface the KDE
// portal asks), then the desktop portal and its KDE backend. Every daemon runs with the session's
// own HOME and XDG_RUNTIME_DIR. Every wait has a time limit, and everything the session started
// is ended when it stops.
import { spawn } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { BUILD_DIR, run, waitFor } from "./harness.mjs";

const KWIN = "/usr/bin/kwin_wayland";
const PORTAL = "/usr/libexec/xdg-desktop-portal";
const PORTAL_KDE = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde";
export const INPUT_TOOL = join(BUILD_DIR, "kelv-kwin-input");
const X11_SOCKETS = "/tmp/.X11-unix";
export const MONITOR = { width: 1280, height: 800 };
const SOCKET = "wayland-kde";

/** Why a KDE session cannot run on this machine, or null when it can. */
export function kdeMissing() {
  const gone = ["dbus-monitor", "gdbus", "dbus-update-activation-environment"].filter(
    (c) => run("sh", ["-c", `command -v ${c}`]).status !== 0,
  );
  for (const f of [KWIN, PORTAL, PORTAL_KDE, INPUT_TOOL]) if (!existsSync(f)) gone.push(f);
  return gone.length
    ? `no KDE session here: ${gone.join(", ")} missing (./scripts/install-deps installs kwin-wayland, ` +
        "xdg-desktop-portal-kde and plasma-wayland-protocols; the build makes kelv-kwin-input)"
    : null;
}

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

const alive = (p) => p.proc.exitCode === null && p.proc.signalCode === null;

/** Processes whose environment holds `entry` exactly (those activated on our own bus). */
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

/** The command line of the Xwayland that KWin started: its display and authority file. */
function xwaylandOf(kwinPid) {
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "latin1");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid !== kwinPid) continue;
      const argv = readFileSync(`/proc/${pid}/cmdline`, "latin1").split("\0");
      if (!argv[0].endsWith("Xwayland")) continue;
      const display = argv.find((a) => /^:\d+$/.test(a));
      const auth = argv[argv.indexOf("-auth") + 1];
      if (display) return { display, auth: argv.includes("-auth") ? auth : undefined };
    } catch {
      // gone meanwhile
    }
  }
  return undefined;
}

export class KdeSession {
  static async start() {
    const s = new KdeSession();
    try {
      await s.#start();
    } catch (e) {
      const logs = s.children.map((c) => `--- ${c.name}\n${c.output().slice(-3000)}`).join("\n");
      await s.stop();
      throw new Error(`${e.message}\n${logs}`);
    }
    return s;
  }

  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), "kelv-kde-"));
    this.runtime = join(this.dir, "run");
    this.home = join(this.dir, "home");
    this.children = [];
  }

  async #start() {
    mkdirSync(this.runtime, { mode: 0o700 });
    mkdirSync(join(this.home, ".config"), { recursive: true });
    mkdirSync(join(this.home, ".local/share/applications"), { recursive: true });
    // KWin starts Xwayland only when the X socket folder is writable by everyone and sticky.
    if (existsSync(X11_SOCKETS) && (statSync(X11_SOCKETS).mode & 0o7777) !== 0o1777) {
      try {
        chmodSync(X11_SOCKETS, 0o1777);
      } catch (e) {
        throw new Error(`${X11_SOCKETS} must be mode 1777 for Xwayland and could not be made so: ${e.message}`);
      }
    }
    // The screen locker in KWin locks an idle session after five minutes; a test's pauses must
    // not lock it.
    writeFileSync(join(this.home, ".config/kscreenlockerrc"), "[Daemon]\nAutolock=false\nLockOnResume=false\n");
    // KWin lets a program make input only when a desktop entry for it asks for that interface
    // (as it does for the desktop's own input tools).
    writeFileSync(
      join(this.home, ".local/share/applications/kelv-kwin-input.desktop"),
      `[Desktop Entry]\nType=Application\nName=Kelvory test input\nExec=${INPUT_TOOL}\nNoDisplay=true\n` +
        "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n",
    );
    // The installed KWin carries a file capability, which a container may refuse to execute; a
    // copy runs without it (it only raises KWin's own resource limits).
    this.kwinBinary = join(this.dir, "kwin_wayland");
    copyFileSync(KWIN, this.kwinBinary);
    chmodSync(this.kwinBinary, 0o755);

    const base = {
      PATH: process.env.PATH,
      LANG: "C.UTF-8",
      XDG_RUNTIME_DIR: this.runtime,
      HOME: this.home,
      XDG_SESSION_TYPE: "wayland",
      XDG_CURRENT_DESKTOP: "KDE",
      KDE_FULL_SESSION: "true",
      KDE_SESSION_VERSION: "5",
      // KELV_KDE_LOG_RULES (Qt's logging rules, "kwin_*.debug=true" say) makes KDE's programs
      // in the session say more, for finding out why a step fails.
      ...(process.env.KELV_KDE_LOG_RULES ? { QT_LOGGING_RULES: process.env.KELV_KDE_LOG_RULES } : {}),
    };
    const session = this.#child("dbus-daemon", ["--session", "--nofork", "--print-address=1"], base);
    this.sessionBus = await waitFor("the session bus", () => session.output().split("\n").find((l) => l.startsWith("unix:")));
    this.env = { ...base, DBUS_SESSION_BUS_ADDRESS: this.sessionBus };

    this.kwin = this.#child(
      this.kwinBinary,
      ["--virtual", "--width", `${MONITOR.width}`, "--height", `${MONITOR.height}`, "--socket", SOCKET, "--xwayland"],
      { ...this.env, QT_QPA_PLATFORM: "offscreen" },
    );
    await waitFor(
      "KWin",
      () => {
        if (!alive(this.kwin)) throw new Error("KWin ended");
        return existsSync(join(this.runtime, SOCKET)) && this.#hasName("org.kde.KWin") && this.#hasName("org.freedesktop.ScreenSaver");
      },
      { timeoutMs: 60000, intervalMs: 250 },
    );
    const x = await waitFor("KWin's Xwayland", () => xwaylandOf(this.kwin.proc.pid), { timeoutMs: 30000 });
    this.appEnv = { ...this.env, WAYLAND_DISPLAY: SOCKET, DISPLAY: x.display, ...(x.auth ? { XAUTHORITY: x.auth } : {}) };

    // What a login does for the services started on demand, then the portals.
    const update = run(
      "dbus-update-activation-environment",
      ["WAYLAND_DISPLAY", "DISPLAY", ...(x.auth ? ["XAUTHORITY"] : []), "XDG_CURRENT_DESKTOP", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "HOME", "KDE_FULL_SESSION", "KDE_SESSION_VERSION"],
      { env: this.appEnv },
    );
    if (update.status !== 0) throw new Error(`dbus-update-activation-environment: ${update.stderr}`);
    this.#child(PORTAL_KDE, [], this.appEnv);
    await waitFor("the KDE portal backend", () => this.#hasName("org.freedesktop.impl.portal.desktop.kde"), { timeoutMs: 40000 });
    this.#child(PORTAL, [], this.appEnv);
    await waitFor("the desktop portal", () => this.#hasName("org.freedesktop.portal.Desktop"), { timeoutMs: 60000 });
  }

  #child(cmd, args, env) {
    const c = started(cmd, args, env);
    this.children.push(c);
    return c;
  }

  #hasName(name) {
    const r = run(
      "gdbus",
      ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
        "org.freedesktop.DBus.NameHasOwner", name],
      { env: { ...process.env, ...this.env } },
    );
    return r.stdout.includes("true");
  }

  /** Whether `name` has an owner on the session bus now. */
  hasName(name) {
    return this.#hasName(name);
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

  /** The member's "Allow" for screenshots, as it is kept in the permission store. */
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

  /** A process of the test in the session, its output kept: started like the session's own. */
  spawn(cmd, args, extraEnv = {}) {
    return this.#child(cmd, args, { ...this.appEnv, ...extraEnv });
  }

  /**
   * Watches the session bus for the messages that match `rules` (dbus-monitor's match rules);
   * `messages()` answers those seen so far, each its header line and its argument lines.
   */
  async monitor(rules) {
    const c = this.spawn("dbus-monitor", ["--session", ...rules]);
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

  /** Input the way KWin lets a permitted program make it, through its fake-input interface. */
  async injector() {
    const c = this.spawn(INPUT_TOOL, []);
    await waitFor("KWin's fake input", () => {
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
    return {
      /** A little pointer motion and a Shift press, as a member at work makes. */
      input: () => send(`input ${n % 2 ? 7 : -7}`),
      stop: () => c.proc.stdin.end(),
    };
  }

  async stop() {
    for (const c of [...this.children].reverse()) {
      if (alive(c)) c.proc.kill("SIGTERM");
      await waitFor(`${c.name} to end`, () => !alive(c), { timeoutMs: 10000 }).catch(() => c.proc.kill("SIGKILL"));
    }
    // What the bus started on demand (permission store, document portal, KDE services, ...)
    // carries the bus's own address in its environment.
    if (this.sessionBus) {
      for (const pid of processesWith(`DBUS_SESSION_BUS_ADDRESS=${this.sessionBus}`)) {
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
