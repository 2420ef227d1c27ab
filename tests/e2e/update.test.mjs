// Self-update of the real application: the reference service serves a manifest and packages
// signed by `minisign` with fresh keys; the page checks, installs and restarts through the bridge.
// Refused packages leave the program as it was; a good one replaces it (never an AppImage it does
// not run from) and the restart runs it in the same process with the same arguments.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { APP, AppSession, appPids, run, startService, tempDataHome, visibleWindows, waitFor } from "./lib/harness.mjs";

const PLATFORM = { x64: "linux-x86_64", arm64: "linux-aarch64" }[process.arch];
const sha = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");

function makeKey(dir) {
  mkdirSync(dir, { recursive: true });
  const key = { pub: join(dir, "key.pub"), sec: join(dir, "key.sec") };
  const r = run("minisign", ["-G", "-W", "-p", key.pub, "-s", key.sec]);
  assert.equal(r.status, 0, r.stderr);
  return key;
}

function sign(key, file, comment) {
  const sig = `${file}.minisig`;
  const r = run("minisign", ["-S", "-s", key.sec, "-x", sig, "-t", comment, "-m", file]);
  assert.equal(r.status, 0, r.stderr);
  return readFileSync(sig);
}

/** The running application's process id (the one this test started). */
function appPid() {
  const pids = appPids();
  assert.equal(pids.length, 1, `one application process, found ${pids.length}`);
  return Number(pids[0]);
}

async function waitGone(pid) {
  await waitFor(`process ${pid} to end`, () => {
    try {
      process.kill(pid, 0);
      return false;
    } catch {
      return true;
    }
  });
}

/**
 * One application started from its own copy, with the update endpoint on the service. With
 * `appImage` the copy lies inside the folder $APPDIR names, as an AppImage runs it, but that folder
 * is a plain one, not the image's mount; with `foreignAppImage` the environment names an AppImage
 * that this program does not run from, as when another AppImage starts it. Either way the image is
 * not this program's, and the executable itself is the target.
 */
async function setup({ appImage = false, foreignAppImage = false } = {}) {
  const work = mkdtempSync(join(tmpdir(), "kelv-update-"));
  const key = makeKey(join(work, "key"));
  const other = makeKey(join(work, "other"));
  const updates = join(work, "updates");
  mkdirSync(updates);
  const service = await startService(["--updates-dir", updates]);
  const mount = join(work, "mnt");
  const binDir = appImage ? join(mount, "usr", "bin") : join(work, "bin");
  mkdirSync(binDir, { recursive: true });
  mkdirSync(mount, { recursive: true });
  const bin = join(binDir, "kelvory");
  copyFileSync(APP, bin);
  chmodSync(bin, 0o755);
  const env = {
    KELV_UPDATE_ENDPOINT: `${service.url}/latest.json`,
    KELV_UPDATE_PUBKEY: readFileSync(key.pub).toString("base64"),
  };
  let target = bin;
  const image = join(work, "Kelvory.AppImage");
  if (appImage || foreignAppImage) {
    writeFileSync(image, "#!/bin/sh\nexit 3\n", { mode: 0o755 });
    env.APPIMAGE = image;
    env.APPDIR = mount;
  }
  const home = tempDataHome();
  const app = await AppSession.start({ dataHome: home.dir, env, binary: bin });
  let n = 0;
  const publish = ({ version, bytes, signer = key, comment, tamper = false }) => {
    const file = join(updates, `kelvory-${version}-${++n}`);
    writeFileSync(file, bytes);
    const sig = sign(signer, file, comment ?? `kelvory version:${version}`);
    if (tamper) {
      const b = readFileSync(file);
      b[b.length >> 1] ^= 1;
      writeFileSync(file, b);
    }
    const manifest = {
      version,
      notes: `Release ${version}`,
      pub_date: "2025-05-01T12:00:00.000Z",
      platforms: { [PLATFORM]: { url: `${service.url}/downloads/${file.split("/").pop()}`, signature: sig.toString("base64") } },
    };
    writeFileSync(join(updates, "latest.json"), JSON.stringify(manifest));
  };
  const cleanup = async () => {
    await app.stop();
    service.stop();
    home.cleanup();
    rmSync(work, { recursive: true, force: true });
  };
  return { work, key, other, bin, image, target, app, publish, cleanup };
}

/** Installs the real program as version 0.1.15, restarts, and checks the same process runs it. */
async function installAndRestart(t) {
  t.publish({ version: "0.1.15", bytes: readFileSync(APP) });
  const pid = appPid();
  const argsBefore = readFileSync(`/proc/${pid}/cmdline`);
  assert.deepEqual(await t.app.invoke("updater.download_and_install"), { ok: true, value: null });
  assert.equal(sha(t.target), sha(APP), "the package is in place");
  assert.equal(statSync(t.target).mode & 0o777, 0o755);
  assert.deepEqual(readdirSync(join(t.target, "..")).filter((f) => f.startsWith(".")), [], "no staging file is left");

  try {
    // The answer may not reach the driver: the program leaves at once.
    await t.app.invoke("process.restart").catch(() => {});
    // The restart replaces the program in the same process: its executable becomes the new file.
    await waitFor("the restarted program", () => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === t.target;
      } catch {
        return false;
      }
    });
    assert.deepEqual(readFileSync(`/proc/${pid}/cmdline`), argsBefore, "the same arguments");
    await waitFor("the restarted program's window", () => visibleWindows("Kelvory").length === 1, {
      timeoutMs: 30000,
    });
  } finally {
    // The restarted program is no longer the driver's; end it here.
    try {
      process.kill(pid, "SIGTERM");
      await waitGone(pid);
    } catch {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
    }
  }
}

describe("updates of the executable", () => {
  let t;
  before(async () => {
    t = await setup();
  });
  after(async () => {
    await t?.cleanup();
  });

  test("the check offers only a newer release", async () => {
    assert.deepEqual(await t.app.invoke("app.version"), { ok: true, value: "0.1.14" });
    t.publish({ version: "0.1.15", bytes: "new" });
    assert.deepEqual(await t.app.invoke("updater.check"), {
      ok: true,
      value: { body: "Release 0.1.15", date: "2025-05-01T12:00:00.000Z", version: "0.1.15" },
    });
    for (const version of ["0.1.14", "0.1.13", "0.1.9"]) {
      t.publish({ version, bytes: "old" });
      assert.deepEqual(await t.app.invoke("updater.check"), { ok: true, value: null }, version);
    }
  });

  test("refused packages leave the program as it was", async () => {
    const before = sha(t.bin);
    const cases = [
      ["tampered", { version: "0.1.15", bytes: "x".repeat(5000), tamper: true }, "signature does not verify"],
      ["another key", { version: "0.1.15", bytes: "x", signer: t.other }, "signed with another key"],
      ["equal", { version: "0.1.14", bytes: "x" }, "refusing 0.1.14: not newer than the running 0.1.14"],
      ["older", { version: "0.1.13", bytes: "x" }, "not newer"],
      ["signed for an older version", { version: "0.1.15", bytes: "x", comment: "version:0.1.13" }, "does not name version 0.1.15"],
    ];
    for (const [what, release, error] of cases) {
      t.publish(release);
      const r = await t.app.invoke("updater.download_and_install");
      assert.equal(r.ok, false, what);
      assert.ok(r.error.includes(error), `${what}: ${r.error}`);
      assert.equal(sha(t.bin), before, `${what}: the program is unchanged`);
      assert.deepEqual(readdirSync(join(t.bin, "..")), ["kelvory"], `${what}: nothing is left beside it`);
    }
  });

  test("a good package replaces the executable and the restart runs it", async () => {
    await installAndRestart(t);
  });
});

describe("updates of an AppImage", () => {
  let t;
  before(async () => {
    t = await setup({ appImage: true });
  });
  after(async () => {
    await t?.cleanup();
  });

  // Only a FUSE mount (how an image's runtime mounts it) holding this program makes the image
  // the target; this plain folder does not, so APPDIR=/ or any folder cannot point the install at
  // another file.
  test("with APPDIR a plain folder, the executable is replaced and the AppImage is not", async () => {
    const image = sha(t.image);
    await installAndRestart(t);
    assert.equal(sha(t.image), image, "the AppImage is untouched");
  });
});

describe("updates started from another application's AppImage", () => {
  let t;
  before(async () => {
    t = await setup({ foreignAppImage: true });
  });
  after(async () => {
    await t?.cleanup();
  });

  test("replace this executable, never the AppImage the environment names", async () => {
    const foreign = sha(t.image);
    await installAndRestart(t);
    assert.equal(sha(t.image), foreign, "the other application is untouched");
  });
});

describe("a program this user cannot replace", () => {
  test("the check says updates come through the package manager, and nothing is installed", async (t) => {
    const work = mkdtempSync(join(tmpdir(), "kelv-update-"));
    const dir = join(work, "system");
    mkdirSync(dir);
    const bin = join(dir, "kelvory");
    // Root may write whatever the permission bits say: it gets a read-only file system instead.
    const root = process.getuid() === 0;
    let mounted = false;
    try {
      if (root) {
        if (run("mount", ["-t", "tmpfs", "-o", "size=256m", "tmpfs", dir]).status !== 0) {
          t.skip("cannot mount a read-only file system here");
          return;
        }
        mounted = true;
        copyFileSync(APP, bin);
        chmodSync(bin, 0o755);
        assert.equal(run("mount", ["-o", "remount,ro", dir]).status, 0);
      } else {
        copyFileSync(APP, bin);
        chmodSync(bin, 0o555);
        chmodSync(dir, 0o555);
      }
      const before = sha(bin);
      const home = tempDataHome();
      // Nothing listens at this endpoint: a check that went to the network would fail.
      const app = await AppSession.start({
        dataHome: home.dir,
        binary: bin,
        env: { KELV_UPDATE_ENDPOINT: "http://127.0.0.1:9/latest.json" },
      });
      try {
        const message = "Updates for Kelvory come through your system's package manager.";
        assert.deepEqual(await app.invoke("updater.check"), { ok: true, value: { managed: true, message } });
        assert.deepEqual(await app.invoke("updater.download_and_install"), { ok: false, error: message });
        assert.equal(sha(bin), before);
      } finally {
        await app.stop();
        home.cleanup();
      }
    } finally {
      if (mounted) run("umount", ["-l", dir]);
      else if (!root) chmodSync(dir, 0o755);
      rmSync(work, { recursive: true, force: true });
    }
  });
});
