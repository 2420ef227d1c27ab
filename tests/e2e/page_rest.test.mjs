// The page rests while the window is out of sight: the real application tracks against the
// reference service, its window is taken off the screen, and WebKit's web process ends while the
// capture, the blocks and the session's heartbeat go on from the core. Shown again, the page comes
// back on the same session; a tray action while it rests brings it back to carry the action out.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  AppSession,
  run,
  serviceRequest,
  startService,
  tempDataHome,
  visibleWindows,
  waitFor,
  webProcessPids,
} from "./lib/harness.mjs";
import { hasWebProcessModule, scavengerPeriodMs } from "./lib/engine.mjs";
import { click, find, type } from "./lib/page.mjs";
import { privateBus, probe, standin } from "./tray-bus.mjs";

const SERVICE = "http://127.0.0.1:3099";
const api = (method, path, opts) => serviceRequest(SERVICE, method, path, opts);
const requests = async (pathRe, method = "POST") =>
  (await api("GET", "/__control/requests")).requests.filter(
    (r) => r.method === method && pathRe.test(r.path),
  );

/**
 * The blocks of one capture that never started over: in sequence, each once, each chained to the
 * one before and beginning the instant it ended (a capture begun again would leave a gap).
 */
function assertOneRun(posted) {
  const blocks = posted.map((r) => r.json.block);
  blocks.forEach((b, i) =>
    assert.equal(b.sequenceNo, i, "blocks in order, none twice"),
  );
  for (let i = 1; i < blocks.length; i++) {
    assert.equal(blocks[i].prevHash, blocks[i - 1].hash, `block ${i} chained`);
    assert.equal(
      blocks[i].blockStart,
      blocks[i - 1].blockEnd,
      `block ${i} follows without a gap`,
    );
  }
}

describe("the page at rest", { timeout: 300000 }, () => {
  let service, bus, watcher, home, app, member, win, sessionId;
  let trayItem, trayMenu, trayLayout;

  const webProcesses = () => webProcessPids(home.dir);
  const blocksOf = async (id) =>
    (await requests(/^\/sync\/activity$/)).filter(
      (r) => r.json?.sessionId === id,
    );
  const listings = () => requests(/^\/sessions(\?|$)/, "GET");
  const heartbeatsOf = async (id) =>
    (await requests(new RegExp(`^/sessions/${id}/heartbeat$`))).length;

  /** Takes the window off the screen and waits until the page's process has ended. */
  async function rest() {
    assert.equal(run("xdotool", ["windowunmap", "--sync", win]).status, 0);
    await waitFor(
      "the page's process to end",
      () => webProcesses().length === 0,
      {
        timeoutMs: 30000,
      },
    );
  }

  before(async () => {
    service = await startService(["--port", "3099", "--control"]);
    const owner = await api("POST", "/__control/users", {
      body: {
        email: "owner@rest.example",
        password: "owner-pass-1",
        role: "owner",
        newOrg: "Rest Org",
      },
    });
    member = await api("POST", "/__control/users", {
      body: {
        email: "member@rest.example",
        password: "member-pass-1",
        orgId: owner.orgId,
        consentVersion: 0,
      },
    });
    await api("PATCH", "/orgs/settings", {
      token: owner.token,
      body: {
        screenshotsPerBlock: 0,
        idleTimeoutMinutes: 30,
        blurScreenshots: false,
      },
    });
    bus = await privateBus();
    watcher = await standin(bus, "watcher");
    home = tempDataHome();
    app = await AppSession.start({
      dataHome: home.dir,
      env: { ...bus.env, KELV_BLOCK_SECS: "30", KELV_PAGE_REST_SECS: "2" },
    });
    const line = await watcher.nextLine(
      (l) => l.includes('"registered"'),
      "the tray item",
    );
    trayItem = JSON.parse(line).registered;
    trayMenu = probe(bus, [
      "get",
      trayItem.service,
      trayItem.path,
      "org.kde.StatusNotifierItem",
      "Menu",
    ]);
    trayLayout = probe(bus, ["layout", trayItem.service, trayMenu]);
    [win] = visibleWindows("Kelvory");

    await type(app, "sign-in-email", "member@rest.example");
    await type(app, "sign-in-password", "member-pass-1");
    await click(app, "sign-in-submit");
    await click(app, "consent-accept");
    await click(app, "project-row");
    await find(app, "tracking-chip");
    const started = await waitFor(
      "the session registration",
      async () => (await requests(/^\/sessions\/start$/))[0],
    );
    sessionId = started.json.id;
  });

  after(async () => {
    await app?.stop();
    watcher?.stop();
    bus?.stop();
    service?.stop();
    home?.cleanup();
  });

  // WebKit's automation session does not outlive the page's process, so from the first rest on the
  // page is watched through what it asks of the service and what the core does for it.
  test("out of sight the capture goes on without the page, and shown again the page is back on the same session", async () => {
    assert.equal(
      webProcesses().length,
      1,
      "one web process while the window is shown",
    );
    const beatsBefore = await heartbeatsOf(sessionId);
    const blocksBefore = (await blocksOf(sessionId)).length;

    await rest();
    // The core stands in for the page: the service hears the session is alive, and blocks go on.
    await waitFor(
      "a heartbeat from the core",
      async () => (await heartbeatsOf(sessionId)) > beatsBefore,
    );
    await waitFor(
      "a block sealed while the page rests",
      async () => (await blocksOf(sessionId)).length > blocksBefore,
      {
        timeoutMs: 60000,
      },
    );
    assert.equal(webProcesses().length, 0, "the page still rests");

    const listsBefore = (await listings()).length;
    assert.equal(run("xdotool", ["windowmap", "--sync", win]).status, 0);
    await waitFor(
      "the page loaded again",
      async () => webProcesses().length === 1,
    );
    // The page loaded again refreshes from the service, and takes the running session back
    // rather than registering or stopping one.
    await waitFor(
      "the page's refresh",
      async () => (await listings()).length > listsBefore,
      { timeoutMs: 30000 },
    );
    assert.equal(
      (await requests(/^\/sessions\/start$/)).length,
      1,
      "no session registered anew",
    );
    assert.equal(
      (await requests(new RegExp(`^/sessions/${sessionId}/stop$`))).length,
      0,
    );
    // The capture went on through the rest: the blocks are one unbroken run, each once.
    assertOneRun(await blocksOf(sessionId));
  });

  test("the page taken back rests again, and a tray stop while it rests brings it back to stop the session", async () => {
    // It rests again only if it holds the restored session as registered and running.
    await rest();
    const blocksBefore = (await blocksOf(sessionId)).length;
    const stop = trayLayout.find((e) => e.label === "Stop Working");
    probe(bus, ["click", trayItem.service, trayMenu, String(stop.id)]);
    await waitFor(
      "the page loaded again",
      async () => webProcesses().length === 1,
      { timeoutMs: 30000 },
    );
    await waitFor(
      "the stop on the service",
      async () =>
        (await requests(new RegExp(`^/sessions/${sessionId}/stop$`))).length >
        0,
      { timeoutMs: 30000 },
    );
    // The session's last block goes out, and the chain holds across both rests.
    await waitFor(
      "the final block",
      async () => (await blocksOf(sessionId)).length > blocksBefore,
      {
        timeoutMs: 30000,
      },
    );
    assertOneRun(await blocksOf(sessionId));
    const record = await api("GET", `/sessions/${sessionId}`, {
      token: member.token,
    });
    assert.ok(record.endedAt, "the session ended on the service");
    assert.equal(
      record.tamperSuspected,
      false,
      "the chain verifies on the service",
    );
    assert.equal(
      visibleWindows("Kelvory").length,
      0,
      "the window stayed out of sight",
    );
  });

  test("a page process that crashes is replaced by the page loaded again", async () => {
    assert.equal(run("xdotool", ["windowmap", "--sync", win]).status, 0);
    const [crashed] = await waitFor(
      "the page's process",
      async () => {
        const pids = webProcesses();
        return pids.length === 1 ? pids : undefined;
      },
      { timeoutMs: 30000 },
    );
    const listsBefore = (await listings()).length;
    assert.equal(run("kill", ["-KILL", crashed]).status, 0);
    await waitFor(
      "a new page process",
      async () => {
        const pids = webProcesses();
        return pids.length === 1 && pids[0] !== crashed;
      },
      { timeoutMs: 30000 },
    );
    // Each page process the engine starts loads our module, not only the first.
    const [replacement] = webProcesses();
    await waitFor("the new page process to pace its allocator", () => scavengerPeriodMs(replacement) === 1000);
    assert.ok(hasWebProcessModule(replacement));
    await waitFor(
      "the page's refresh",
      async () => (await listings()).length > listsBefore,
      { timeoutMs: 30000 },
    );
  });
});
