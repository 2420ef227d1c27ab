// A real GNOME Shell session, headless, for end-to-end tests: a private system bus with a mock
// logind (GNOME Shell will not start without one), a session bus of its own with the machine's
// services on it (it is the member's desktop here, so the real portal, permission store and
// notification service start on demand as they do at a login), GNOME Shell on a virtual monitor,
// then the desktop portal and its GNOME backend. Every wait has a time limit, and everything the
// session started is ended when it stops.
import { existsSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { DesktopSession, alive, busAddress, waits } from "./desktop_session.mjs";
import { run, waitFor } from "./harness.mjs";

// Debian's own Python, with the Debian modules (python-dbusmock, PyGObject) the session needs,
// whatever interpreter comes first on the PATH.
export const PYTHON = "/usr/bin/python3";
const PORTAL = "/usr/libexec/xdg-desktop-portal";
const PORTAL_GNOME = "/usr/libexec/xdg-desktop-portal-gnome";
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

class BackendNeverCame extends Error {}

export class GnomeSession extends DesktopSession {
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
        const logs = s.logs();
        await s.stop();
        failures.push(`${e.message}\n${logs}`);
        if (!(e instanceof BackendNeverCame)) break;
      }
    }
    throw new Error(failures.join("\n=== the next session\n"));
  }

  constructor() {
    super("kelv-gnome");
  }

  async #start() {
    this.prepareFolders();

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
    const system = this.child("dbus-daemon", [`--config-file=${systemConf}`, "--nofork", "--print-address=1"], base);
    this.systemBus = await busAddress(system, "the private system bus");
    const session = this.child("dbus-daemon", ["--session", "--nofork", "--print-address=1"], base);
    this.sessionBus = await busAddress(session, "the session bus");

    this.env = { ...base, DBUS_SYSTEM_BUS_ADDRESS: this.systemBus, DBUS_SESSION_BUS_ADDRESS: this.sessionBus };
    const logind = this.child(PYTHON, ["-m", "dbusmock", "--system", "--template", "logind"], this.env);
    await waitFor("the mock logind", () => {
      if (!alive(logind)) throw new Error("the mock logind ended");
      return this.hasName("org.freedesktop.login1", "--system");
    });

    this.shell = this.child(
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
          this.hasName("org.gnome.Mutter.IdleMonitor") &&
          this.hasName("org.gnome.Shell.Screenshot")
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
    const backend = this.child(PORTAL_GNOME, [], { ...this.appEnv, G_MESSAGES_DEBUG: "all" });
    try {
      await waitFor("the GNOME portal backend", () => this.hasName("org.freedesktop.impl.portal.desktop.gnome"), {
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
    this.child(PORTAL, [], this.appEnv);
    await waitFor("the desktop portal", () => this.hasName("org.freedesktop.portal.Desktop"), { timeoutMs: 60000 });
  }

  /**
   * Input the way GNOME lets a program make it, through a remote-desktop session of Mutter.
   */
  async injector() {
    const script = new URL("./mutter_input.py", import.meta.url).pathname;
    const { send, sent, tool } = await this.lineTool(PYTHON, [script], "the remote-desktop session");
    return {
      /** A little pointer motion and a Shift press, as a member at work makes. */
      input: () => send(`input ${sent() % 2 ? 7 : -7}`),
      /** Escape: GNOME Shell starts in its overview, which this leaves for the desktop. */
      escape: () => send("key 0xff1b"),
      stop: () => tool.proc.stdin.end(),
    };
  }
}
