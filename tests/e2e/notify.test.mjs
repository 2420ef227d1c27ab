// notify_os from the real page: the notification reaches a stand-in notification service on a
// private session bus, clipped and with the icon file of the application data directory; a
// failing service never becomes an error for the page.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { AppSession, tempDataHome } from "./lib/harness.mjs";
import { privateBus, standin } from "./tray-bus.mjs";

describe("notifications", () => {
  let bus, home, app;
  before(async () => {
    bus = await privateBus();
    home = tempDataHome();
    app = await AppSession.start({ dataHome: home.dir, env: bus.env });
  });
  after(async () => {
    await app?.stop();
    bus?.stop();
    home?.cleanup();
  });

  test("the page's notification arrives clipped, with the program's icon", async () => {
    const service = await standin(bus, "notifications");
    try {
      const title = "a".repeat(181);
      const body = `  ${"é".repeat(200)}\n`;
      assert.deepEqual(await app.invoke("notify_os", { title, body }), { ok: true, value: null });
      const got = JSON.parse(await service.nextLine((l) => l.includes('"notify"'), "the notification")).notify;
      assert.equal(got.summary, `${"a".repeat(180)}…`);
      assert.equal(got.body, `${"é".repeat(180)}…`);
      const icon = join(home.dir, "com.kelv.tracker", "kelv-icon.png");
      assert.equal(got.appIcon, icon);
      assert.ok(existsSync(icon));
      const png = readFileSync(icon);
      assert.equal(png.subarray(1, 4).toString(), "PNG");
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [128, 128, 8, 6]);
    } finally {
      service.stop();
    }
  });

  test("a failing notification service is no error for the page", async () => {
    const service = await standin(bus, "notifications", ["--fail"]);
    try {
      assert.deepEqual(await app.invoke("notify_os", { title: "Break time", body: "b" }), { ok: true, value: null });
      await service.nextLine((l) => l.includes('"Break time"'), "the refused notification");
      assert.deepEqual(await app.invoke("get_elapsed"), { ok: true, value: 0 }, "the application goes on");
    } finally {
      service.stop();
    }
    // Without any service at all.
    assert.deepEqual(await app.invoke("notify_os", { title: "Nobody", body: "b" }), { ok: true, value: null });
  });
});
