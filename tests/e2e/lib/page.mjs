// Page interaction through WebDriver element commands, on an AppSession.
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

export async function present(app, testId) {
  return await app.execute("return !!document.querySelector(arguments[0])", [byTestId(testId)]);
}
