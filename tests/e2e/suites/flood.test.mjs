import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  Display,
  Zelvoro,
  cpuConfig,
  makePortableFolder,
} from "../harness.mjs";
import {
  byTestId,
  click,
  logRows,
  text,
  waitForLogLine,
  waitForText,
} from "../page-helpers.mjs";

const FLOOD_LINES = 50000;
const FLOOD_TEXT =
  "slot update_slots: id  0 | task 42 | prompt processing progress, n_past = 7";

// The page's bound on its log: more than 1000 lines are cut to the last 500.
function lengthAfter(length, appended) {
  for (let i = 0; i < appended; i++)
    length = length + 1 > 1000 ? 500 : length + 1;
  return length;
}

// Whether the box shows its last row: following the end must reach the true end, also where
// the rows above it were never laid out.
async function showsLastRow(page, boxId) {
  return page.$eval(byTestId(boxId), (box) => {
    const rows = box.querySelectorAll('[data-testid="log-row"]');
    const last = rows[rows.length - 1].getBoundingClientRect();
    const view = box.getBoundingClientRect();
    return last.top >= view.top - 1 && last.bottom <= view.bottom + 1;
  });
}

async function totalLines(page) {
  return page.$eval(byTestId("log-total"), (element) =>
    Number(element.dataset.total),
  );
}

// Starts the flood the script awaits at `go`, checks that commands are answered meanwhile, waits
// for every line and the end line, and gives the rows the log view must then show: the server's
// last lines in order.
async function floodAndExpectedTail(app, dir, { go, endLine, timeout }) {
  const { page } = app;
  const rowsBefore = (await logRows(page, "log-viewer")).length;
  const expectedTotal = (await totalLines(page)) + FLOOD_LINES + 1;
  for (const file of go) fs.writeFileSync(path.join(dir, "llama", file), "");
  assert.deepEqual(await app.invoke("get_status"), {
    ok: true,
    value: "running",
  });
  await page.waitForFunction(
    (selector, expected) =>
      Number(document.querySelector(selector)?.dataset.total) >= expected,
    { timeout, polling: 100 },
    byTestId("log-total"),
    expectedTotal,
  );
  await waitForLogLine(page, "log-viewer", `[stderr] ${endLine}`);
  assert.equal(await totalLines(page), expectedTotal);
  const shown = lengthAfter(rowsBefore, FLOOD_LINES + 1);
  const tail = [
    ...Array.from(
      { length: shown - 1 },
      (_, i) => `[stderr] ${FLOOD_TEXT} ${FLOOD_LINES - shown + 1 + i}`,
    ),
    `[stderr] ${endLine}`,
  ];
  return { expectedTotal, shown, tail };
}

describe("a server that floods the log", () => {
  let display;
  let app;
  let dir;

  before(async () => {
    display = await Display.start();
    dir = makePortableFolder({ config: cpuConfig() });
    fs.writeFileSync(
      path.join(dir, "llama", "fake-llama.script"),
      [
        "err main: model loaded",
        "err main: server is listening on http://{host}:{port} - starting the main loop",
        "err srv  update_slots: all slots are idle",
        // "D:\你好\a.gguf" as a Chinese Windows server prints it (GBK).
        "err model D:\\\\\\xC4\\xE3\\xBA\\xC3\\\\a.gguf",
        "await go-flood",
        `flood ${FLOOD_LINES} ${FLOOD_TEXT}`,
        "err flood-end",
        // Then busy on every core, as a server generating there, and flooding again.
        "await go-burn",
        "burn 0",
        "await go-flood-busy",
        `flood ${FLOOD_LINES} ${FLOOD_TEXT}`,
        "err flood-end-busy",
      ].join("\n") + "\n",
    );
    app = await Zelvoro.launch({ dir, display });
    await click(app.page, "start-button");
    await waitForText(app.page, "status-label", "运行中");
  });

  after(async () => {
    await app?.close();
    await display?.stop();
  });

  test("a line that is not UTF-8 is shown with its bad bytes replaced", async () => {
    await waitForLogLine(
      app.page,
      "log-viewer",
      "[stderr] model D:\\\uFFFD\uFFFD\uFFFD\uFFFD\\a.gguf",
    );
  });

  test("after a flood the page shows the server's last lines in order and counts every line", async () => {
    const { page } = app;
    await click(page, "log-button");
    await page.waitForSelector(byTestId("log-panel"), { visible: true });
    const {
      expectedTotal,
      shown,
      tail: serverTail,
    } = await floodAndExpectedTail(app, dir, {
      go: ["go-flood"],
      endLine: "flood-end",
      timeout: 120000,
    });
    assert.deepEqual(await logRows(page, "log-viewer"), serverTail);
    assert.deepEqual(await logRows(page, "log-panel-body"), serverTail);
    assert.ok(await showsLastRow(page, "log-viewer"));
    assert.ok(await showsLastRow(page, "log-panel-body"));
    assert.equal(await text(page, "log-panel-title"), `全局日志 (${shown})`);
    assert.equal(
      await text(page, "log-total"),
      `共 ${expectedTotal.toLocaleString("en-US")} 行，显示最近 ${shown} 行`,
    );
    await app.screenshot("flood-after");
    await click(page, "log-panel-close");
    assert.equal(await text(page, "log-button"), `📋 日志 (${shown})`);
    await page.$eval(byTestId("log-total"), (count) =>
      count.scrollIntoView({ block: "end" }),
    );
    await app.screenshot("flood-count");
  });

  // A server generating on every core leaves the window little time: the lines may come later,
  // never out of order or miscounted.
  test("with every core busy a flood still ends with the server's last lines in order", async () => {
    const { tail } = await floodAndExpectedTail(app, dir, {
      go: ["go-burn", "go-flood-busy"],
      endLine: "flood-end-busy",
      timeout: 300000,
    });
    assert.deepEqual(await logRows(app.page, "log-viewer"), tail);
    assert.ok(await showsLastRow(app.page, "log-viewer"));
  });
});
