// Page interaction through WebDriver element commands, on an AppSession.
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const byTestId = (id) => `[data-testid="${id}"]`;

export async function find(app, testId, { timeoutMs = 20000 } = {}) {
  return await waitFor(`element ${testId}`, async () => {
    const found = await app.request("POST", `/session/${app.id}/elements`, {
      using: "css selector",
      value: byTestId(testId),
    });
    return found.length ? found[0][ELEMENT] : undefined;
  }, { timeoutMs });
}

export async function click(app, testId) {
  const el = await find(app, testId);
  await app.request("POST", `/session/${app.id}/element/${el}/click`, {});
}

export async function type(app, testId, text) {
  const el = await find(app, testId);
  await app.request("POST", `/session/${app.id}/element/${el}/clear`, {});
  await app.request("POST", `/session/${app.id}/element/${el}/value`, { text });
}

export async function text(app, testId) {
  const el = await find(app, testId);
  return await app.request("GET", `/session/${app.id}/element/${el}/text`);
}

/** Seconds of a clock text "HH:MM:SS". */
export function seconds(clock) {
  const m = /^(\d+):(\d\d):(\d\d)$/.exec(clock.trim());
  assert.ok(m, `a clock text, not ${JSON.stringify(clock)}`);
  return Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]);
}

export async function present(app, testId) {
  return await app.execute("return !!document.querySelector(arguments[0])", [byTestId(testId)]);
}
