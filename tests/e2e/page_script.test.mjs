// How the page's script runs in the page's process: the engine compiles it only in its baseline
// tier, with no optimising compilation, while a member signs in and tracks. The engine reports
// each compilation it makes when asked to through its environment; that report is read here.
import assert from "node:assert/strict";
import { closeSync, openSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import {
  AppSession,
  startService,
  tempDataHome,
  waitFor,
} from "./lib/harness.mjs";
import { click, find, present, type } from "./lib/page.mjs";

describe("the page's script", { timeout: 240000 }, () => {
  let service, home, app, log;
  const report = () => readFileSync(log, "utf8");

  before(async () => {
    service = await startService(["--port", "3099", "--seed", "demo"]);
    const password =
      service.output().match(/member@demo\.kelvory\.example \/ (\S+)/)?.[1] ??
      "kelvory-demo";
    home = tempDataHome();
    log = join(home.dir, "engine-report.txt");
    const fd = openSync(log, "w");
    try {
      app = await AppSession.start({
        dataHome: home.dir,
        env: { JSC_reportCompileTimes: "1" },
        stderr: fd,
      });
    } finally {
      closeSync(fd);
    }
    await type(app, "sign-in-email", "member@demo.kelvory.example");
    await type(app, "sign-in-password", password);
    await click(app, "sign-in-submit");
    await waitFor(
      "the consent or the timer",
      async () =>
        (await present(app, "consent-accept")) ||
        (await present(app, "project-row")),
      { timeoutMs: 30000 },
    );
    if (await present(app, "consent-accept"))
      await click(app, "consent-accept");
    await click(app, "project-row");
    await find(app, "tracking-chip");
    // A while of tracking with the window shown: the clock's figures move every second.
    await sleep(20000);
  });
  after(async () => {
    await app?.stop();
    service?.stop();
    home?.cleanup();
  });

  test("is compiled by the baseline compiler only, never by the optimising ones", () => {
    const text = report();
    const compiled = text.split("\n").filter((l) => l.startsWith("Optimized "));
    // The report works in this engine: the page's functions do get compiled.
    assert.ok(
      compiled.some((l) => l.includes(" using Baseline ")),
      "the engine reported no compilation at all",
    );
    const optimising = compiled.filter((l) =>
      / using (DFG|FTL|FTLForOSREntry) /.test(l),
    );
    assert.deepEqual(
      optimising.slice(0, 5),
      [],
      `${optimising.length} optimising compilations`,
    );
  });
});
