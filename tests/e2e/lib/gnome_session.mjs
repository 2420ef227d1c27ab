// A real GNOME Shell session, headless, for end-to-end tests: a private system bus with a mock
// logind (GNOME Shell will not start without one), a session bus of its own with the machine's
// services on it (it is the member's desktop here, so the real portal, permission store and
// notification service start on demand as they do at a login), GNOME Shell on a virtual monitor,
// then the desktop portal and its GNOME backend. Every wait has a time limit, and everything the
// session started is ended when it stops.
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { run, waitFor } from "./harness.mjs";

// Debian's own Python, with the Debian modules (python-dbusmock, PyGObject) the session needs,
// whatever interpreter comes first on the PATH.
export const PYTHON = "/usr/bin/python3";
const PORTAL = "/usr/libexec/xdg-desktop-portal";
const PORTAL_GNOME = "/usr/libexec/xdg-desktop-portal-gnome";
const X11_SOCKETS = "/tmp/.X11-unix";
export const MONITOR = { width: 1280, height: 800 };

/** Why a GNOME session cannot run on this machine, or null when it can. */
export function gnomeMissing() {
  const gone = ["gnome-shell", "gjs", "dbus-monitor"].filter((c) => run("sh", ["-c", `command -v ${c}`]).status !== 0);
  for (const f of [PORTAL, PORTAL_GNOME, PYTHON]) if (!existsSync(f)) gone.push(f);
  if (!gone.length && run(PYTHON, ["-c", "import dbusmock, gi"]).status !== 0) gone.push("python3-dbusmock");
  return gone.length
    ? `no GNOME session here: ${gone.join(", ")} missing (./scripts/install-deps installs gnome-shell, ` +
        "gjs, xdg-desktop-portal-gnome and python3-dbusmock)"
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

/** Lines of an address printed by a bus daemon. */
async function busAddress(p, what) {
  return await waitFor(what, () => p.output().split("\n").find((l) => l.startsWith("unix:")));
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

class BackendNeverCame extends Error {}

/**
 * What each thread of a process waits in: the kernel's name for it, and the stacks when a debugger
 * is installed.
 */
function waits(pid) {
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

export class GnomeSession {
  /**
   * A session ready for the program. Now and then, on a loaded machine, a headless GNOME Shell
   * stops answering its portal backend's first requests for good (every later backend in that
   * session waits the same way), so a session whose backend never comes is ended and one fresh
   * session is started in its place; the first one's account is printed either way.
   */
  static async start() {
    const failures = [];
    for (let attempt = 1; attempt <= 2; attempt++) {
      const s = new GnomeSession();
      try {
        await s.#start();
        if (failures.length) console.error(`# the first GNOME session was replaced:\n${failures.join("\n")}`);
        return s;
      } catch (e) {
        const logs = s.children.map((c) => `--- ${c.name}\n${c.output().slice(-3000)}`).join("\n");
        await s.stop();
        failures.push(`${e.message}\n${logs}`);
        if (!(e instanceof BackendNeverCame)) break;
      }
    }
    throw new Error(failures.join("\n=== the next session\n"));
  }

  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), "kelv-gnome-"));
    this.runtime = join(this.dir, "run");
    this.home = join(this.dir, "home");
    this.children = [];
  }

  async #start() {
    mkdirSync(this.runtime, { mode: 0o700 });
    mkdirSync(this.home);
    // Mutter starts Xwayland only when the X socket folder is writable by everyone, sticky (an X
    // server started earlier may have left it otherwise); without Xwayland it aborts.
    if (existsSync(X11_SOCKETS) && (statSync(X11_SOCKETS).mode & 0o7777) !== 0o1777) {
      try {
        chmodSync(X11_SOCKETS, 0o1777);
      } catch (e) {
        throw new Error(`${X11_SOCKETS} must be mode 1777 for Xwayland and could not be made so: ${e.message}`);
      }
    }

    // The session's own home and runtime folder from the first process on: the buses' activated
    // services (the accessibility bus, the permission store, dconf) inherit the daemon's
    // environment, and with the machine's they would write the member's real folders and meet
    // another session's sockets there.
    const base = {
      PATH: process.env.PATH,
      LANG: "C.UTF-8",
      HOME: this.home,
      XDG_RUNTIME_DIR: this.runtime,
      XDG_SESSION_TYPE: "wayland",
      XDG_CURRENT_DESKTOP: "GNOME",
    };
    const systemSocket = join(this.dir, "system_bus_socket");
    const systemConf = join(this.dir, "system.conf");
    writeFileSync(
      systemConf,
      `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=${systemSocket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
    );
    const system = this.#child("dbus-daemon", [`--config-file=${systemConf}`, "--nofork", "--print-address=1"], base);
    this.systemBus = await busAddress(system, "the private system bus");
    const session = this.#child("dbus-daemon", ["--session", "--nofork", "--print-address=1"], base);
    this.sessionBus = await busAddress(session, "the session bus");

    this.env = { ...base, DBUS_SYSTEM_BUS_ADDRESS: this.systemBus, DBUS_SESSION_BUS_ADDRESS: this.sessionBus };
    const logind = this.#child(PYTHON, ["-m", "dbusmock", "--system", "--template", "logind"], this.env);
    await waitFor("the mock logind", () => {
      if (!alive(logind)) throw new Error("the mock logind ended");
      return this.#hasName("org.freedesktop.login1", "--system");
    });

    this.shell = this.#child(
      "gnome-shell",
      ["--headless", "--wayland", "--virtual-monitor", `${MONITOR.width}x${MONITOR.height}`],
      this.env,
    );
    await waitFor(
      "GNOME Shell",
      () => {
        if (!alive(this.shell)) throw new Error("GNOME Shell ended");
        // Mutter's compositor, then the shell's own services (the portal's backend asks them).
        return (
          existsSync(join(this.runtime, "wayland-0")) &&
          this.#hasName("org.gnome.Mutter.IdleMonitor") &&
          this.#hasName("org.gnome.Shell.Screenshot")
        );
      },
      { timeoutMs: 90000, intervalMs: 250 },
    );
    const display = await waitFor("Xwayland's display", () => this.shell.output().match(/Using public X11 display (:\d+)/)?.[1]);
    const auth = await waitFor("Xwayland's authority file", () =>
      readdirSync(this.runtime).find((f) => f.startsWith(".mutter-Xwaylandauth.")),
    );
    this.appEnv = { ...this.env, WAYLAND_DISPLAY: "wayland-0", DISPLAY: display, XAUTHORITY: join(this.runtime, auth) };

    // What a login does for the services started on demand, then the portals.
    const update = run(
      "dbus-update-activation-environment",
      ["WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "XDG_CURRENT_DESKTOP", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "HOME"],
      { env: this.appEnv },
    );
    if (update.status !== 0) throw new Error(`dbus-update-activation-environment: ${update.stderr}`);
    // The backend logs its start (GLib's debug messages), so that a start that never takes its
    // name shows where it stopped, beside the names the bus had by then.
    const backend = this.#child(PORTAL_GNOME, [], { ...this.appEnv, G_MESSAGES_DEBUG: "all" });
    try {
      await waitFor("the GNOME portal backend", () => this.#hasName("org.freedesktop.impl.portal.desktop.gnome"), {
        timeoutMs: 30000,
      });
    } catch (e) {
      const names = run("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"], { env: this.appEnv }).stdout;
      const state = (c) => (alive(c) ? waits(c.proc.pid) : `ended: ${c.proc.exitCode ?? c.proc.signalCode}`);
      throw new BackendNeverCame(
        `${e.message}\nbus names: ${names}\nbackend: ${state(backend)}\nGNOME Shell: ${state(this.shell)}`,
      );
    }
    this.#child(PORTAL, [], this.appEnv);
    await waitFor("the desktop portal", () => this.#hasName("org.freedesktop.portal.Desktop"), { timeoutMs: 60000 });
  }

  #child(cmd, args, env) {
    const c = started(cmd, args, env);
    this.children.push(c);
    return c;
  }

  #hasName(name, bus = "--session") {
    const env = { ...process.env, ...(this.env ?? {}), DBUS_SYSTEM_BUS_ADDRESS: this.systemBus, DBUS_SESSION_BUS_ADDRESS: this.sessionBus };
    const r = run(
      "gdbus",
      ["call", bus, "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
        "org.freedesktop.DBus.NameHasOwner", name],
      { env },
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

  /** A process of the test in the session, its output kept: started like the session's own. */
  spawn(cmd, args) {
    return this.#child(cmd, args, this.appEnv);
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
   * Input the way GNOME lets a program make it, through a remote-desktop session of Mutter.
   */
  async injector() {
    const script = new URL("./mutter_input.py", import.meta.url).pathname;
    const c = this.spawn(PYTHON, [script]);
    await waitFor("the remote-desktop session", () => {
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
      /** Escape: GNOME Shell starts in its overview, which this leaves for the desktop. */
      escape: () => send("key 0xff1b"),
      stop: () => c.proc.stdin.end(),
    };
  }

  async stop() {
    for (const c of [...this.children].reverse()) {
      if (alive(c)) c.proc.kill("SIGTERM");
      await waitFor(`${c.name} to end`, () => !alive(c), { timeoutMs: 10000 }).catch(() => c.proc.kill("SIGKILL"));
    }
    // What the buses started on demand (permission store, document portal, notification
    // service, ...) carries the bus's own address in its environment.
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
