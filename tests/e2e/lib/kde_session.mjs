// A real KDE Plasma session, headless, for end-to-end tests: a session bus of its own with the
// machine's services on it (the member's desktop here, so the real portal, permission store and
// KDE services start on demand as they do at a login), KWin on a virtual monitor with Xwayland
// (KWin itself serves the screen locker's bus interface and the screenshot interface the KDE
// portal asks), then the desktop portal and its KDE backend. Every daemon runs with the session's
// own HOME and XDG_RUNTIME_DIR. Every wait has a time limit, and everything the session started
// is ended when it stops.
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { DesktopSession, alive, busAddress } from "./desktop_session.mjs";
import { BUILD_DIR, run, waitFor } from "./harness.mjs";

const KWIN = "/usr/bin/kwin_wayland";
const PORTAL = "/usr/libexec/xdg-desktop-portal";
const PORTAL_KDE = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde";
export const INPUT_TOOL = join(BUILD_DIR, "kelv-kwin-input");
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

export class KdeSession extends DesktopSession {
  static async start() {
    const s = new KdeSession();
    try {
      await s.#start();
    } catch (e) {
      const logs = s.logs();
      await s.stop();
      throw new Error(`${e.message}\n${logs}`);
    }
    return s;
  }

  constructor() {
    super("kelv-kde");
  }

  async #start() {
    this.prepareFolders();
    mkdirSync(join(this.home, ".config"), { recursive: true });
    mkdirSync(join(this.home, ".local/share/applications"), { recursive: true });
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
    const session = this.child("dbus-daemon", ["--session", "--nofork", "--print-address=1"], base);
    this.sessionBus = await busAddress(session, "the session bus");
    this.env = { ...base, DBUS_SESSION_BUS_ADDRESS: this.sessionBus };

    this.kwin = this.child(
      this.kwinBinary,
      ["--virtual", "--width", `${MONITOR.width}`, "--height", `${MONITOR.height}`, "--socket", SOCKET, "--xwayland"],
      { ...this.env, QT_QPA_PLATFORM: "offscreen" },
    );
    await waitFor(
      "KWin",
      () => {
        if (!alive(this.kwin)) throw new Error("KWin ended");
        return existsSync(join(this.runtime, SOCKET)) && this.hasName("org.kde.KWin") && this.hasName("org.freedesktop.ScreenSaver");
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
    this.child(PORTAL_KDE, [], this.appEnv);
    await waitFor("the KDE portal backend", () => this.hasName("org.freedesktop.impl.portal.desktop.kde"), { timeoutMs: 40000 });
    this.child(PORTAL, [], this.appEnv);
    await waitFor("the desktop portal", () => this.hasName("org.freedesktop.portal.Desktop"), { timeoutMs: 60000 });
  }

  /** Input the way KWin lets a permitted program make it, through its fake-input interface. */
  async injector() {
    const { send, sent, tool } = await this.lineTool(INPUT_TOOL, [], "KWin's fake input");
    return {
      /** A little pointer motion and a Shift press, as a member at work makes. */
      input: () => send(`input ${sent() % 2 ? 7 : -7}`),
      stop: () => tool.proc.stdin.end(),
    };
  }
}
