// axe-core run inside the real window: the page's own engine computes every colour, name and role,
// so what it reports is what a member's assistive technology meets.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { waitFor } from "./harness.mjs";

const SOURCE_DIR = process.env.KELV_SOURCE_DIR ?? new URL("../../..", import.meta.url).pathname;
const AXE_PATH = join(SOURCE_DIR, "ui", "node_modules", "axe-core", "axe.min.js");

/** The rule sets checked: WCAG 2.0 to 2.2 at levels A and AA, and axe's own good practice. */
export const AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa", "best-practice"];

/** Impacts that fail a view; a minor finding is printed but tolerated. */
export const BLOCKING = new Set(["critical", "serious", "moderate"]);

let source;

/** Violations in the window as it is now: [{id, impact, help, nodes: [{target, summary}]}]. */
export async function axeViolations(app) {
  // Colours are judged as drawn: a toast or a card half-way through fading in is not what stays.
  await waitFor(
    "the page's animations to end",
    () =>
      app.execute(
        `return document.getAnimations().every((a) =>
           a.playState !== "running" || a.effect?.getComputedTiming().endTime === Infinity)`,
      ),
    { timeoutMs: 15000 },
  );
  if (!(await app.execute("return !!window.axe"))) {
    source ??= readFileSync(AXE_PATH, "utf8");
    await app.execute(`${source}\nreturn !!window.axe;`);
  }
  const result = await app.request("POST", `/session/${app.id}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      window.axe
        .run(document, { resultTypes: ["violations"], runOnly: { type: "tag", values: arguments[0] } })
        .then(
          (r) => done(r.violations.map((v) => ({
            id: v.id,
            impact: v.impact,
            help: v.help,
            nodes: v.nodes.map((n) => ({ target: n.target.join(" "), summary: n.failureSummary ?? "" })),
          }))),
          (e) => done({ error: String(e && e.message ? e.message : e) }),
        );`,
    args: [AXE_TAGS],
  });
  if (!Array.isArray(result)) throw new Error(`axe failed: ${result?.error ?? JSON.stringify(result)}`);
  return result;
}

/** One line per violating element, for a failure message a developer can act on. */
export function describeViolations(view, violations) {
  return violations.flatMap((v) =>
    v.nodes.map((n) => `  [${view}] ${v.impact} ${v.id}: ${v.help} — ${n.target}\n      ${n.summary.replace(/\n/g, "\n      ")}`),
  );
}

/** Elements with a finding, counted by impact. */
export function countByImpact(violations) {
  const counts = {};
  for (const v of violations) counts[v.impact] = (counts[v.impact] ?? 0) + v.nodes.length;
  return counts;
}
