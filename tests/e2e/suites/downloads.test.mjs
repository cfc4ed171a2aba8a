import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  Display,
  Zelvoro,
  cpuConfig,
  freePort,
  makePortableFolder,
  startStandInHub,
  tinyModelPath,
  waitFor,
} from "../harness.mjs";
import {
  byTestId,
  click,
  text,
  typeInto,
  waitForText,
} from "../page-helpers.mjs";

const MiB = 1024 * 1024;
const TINY_REPO = "zelvoro-test/tiny-random-GGUF";
const BIG_REPO = "zelvoro-test/big-GGUF";

// The download rows as the user reads them: file, state and figures.
async function downloadRows(page) {
  return page.$$eval(byTestId("download-row"), (rows) =>
    rows.map((row) => ({
      file: row.querySelector('[data-testid="download-file"]').textContent,
      state: row.dataset.state,
      figures: row.querySelector('[data-testid="download-figures"]')
        .textContent,
      error:
        row.querySelector('[data-testid="download-error-text"]')?.textContent ??
        "",
    })),
  );
}

async function waitForDownload(page, file, state, timeout = 60000) {
  // On a timeout the rows as they stand say more than the timeout alone.
  await page
    .waitForFunction(
      (file, state) =>
        [...document.querySelectorAll('[data-testid="download-row"]')].some(
          (row) =>
            row.querySelector('[data-testid="download-file"]').textContent ===
              file && row.dataset.state === state,
        ),
      { timeout, polling: 50 },
      file,
      state,
    )
    .catch(async (error) => {
      const rows = await downloadRows(page).catch(() => []);
      throw new Error(
        `${file} never reached "${state}": ${JSON.stringify(rows)} (${error.message})`,
      );
    });
}

async function openRepository(page, reference) {
  await typeInto(page, "hub-entry", reference);
  await click(page, "hub-entry-open");
  await page.waitForFunction(
    (name) =>
      document.querySelector('[data-testid="hub-repository-name"]')
        ?.textContent === name,
    { timeout: 60000, polling: 50 },
    reference.split(":")[0],
  );
}

// A button near the bottom edge counts as visible, but the floating log button covers it.
async function clickInView(page, selector) {
  await page.waitForSelector(selector, { visible: true });
  await page.$eval(selector, (button) =>
    button.scrollIntoView({ block: "center" }),
  );
  await page.click(selector);
}

// Pause, resume or cancel on the row of that file (a failed download has its own 重试).
async function controlDownload(page, file, action) {
  await clickInView(
    page,
    `${byTestId("download-row")}[data-file="${file}"] ${byTestId(`download-${action}`)}`,
  );
}

async function clickDownloadOf(page, file) {
  const selector = `${byTestId("hub-file")}[data-file="${file}"] ${byTestId("hub-download")}`;
  await page.waitForSelector(selector, { visible: true });
  // A button near the bottom edge counts as visible, but the floating log button covers it.
  await page.$eval(selector, (button) =>
    button.scrollIntoView({ block: "center" }),
  );
  await page.click(selector);
}

async function libraryFiles(page) {
  await click(page, "model-refresh");
  return page.$$eval(byTestId("model-file"), (cells) =>
    cells.map((cell) => cell.textContent),
  );
}

describe("getting a model from the hub", () => {
  let display;
  let hub;
  let app;
  let dir;

  before(async () => {
    display = await Display.start();
    hub = await startStandInHub({ bigMiB: 96 });
    dir = makePortableFolder({
      // The GPU back end, so that the stand-in server's device list counts for the verdicts.
      config: cpuConfig({ api_port: await freePort(), backend: "vulkan" }),
      models: [],
    });
    app = await launch();
  });

  after(async () => {
    await app?.close();
    await hub?.stop();
    await display?.stop();
  });

  function launch() {
    return Zelvoro.launch({
      dir,
      display,
      env: {
        HF_ENDPOINT: hub.endpoint,
        HF_TOKEN: "",
        FAKE_LLAMA_DEVICE: "Vulkan0: stand-in gpu (8192 MiB, 6144 MiB free)",
      },
    });
  }

  test("search, files, download: the model is verified and listed, ready to start", async () => {
    const { page } = app;
    await page.waitForSelector(byTestId("model-empty"));
    await click(page, "open-downloads");
    await page.waitForSelector(byTestId("download-view"));
    await app.screenshot("downloads-empty");

    await typeInto(page, "hub-query", "tiny");
    await click(page, "hub-search");
    await page.waitForSelector(byTestId("hub-result"));
    const results = await page.$$eval(byTestId("hub-result"), (rows) =>
      rows.map((row) => row.firstChild.textContent),
    );
    assert.deepEqual(results, [TINY_REPO]);
    await app.screenshot("downloads-search");

    await page.click(byTestId("hub-result"));
    await page.waitForSelector(byTestId("hub-file"));
    const files = await page.$$eval(byTestId("hub-file"), (rows) =>
      rows.map((row) => ({ file: row.dataset.file, fit: row.dataset.fit })),
    );
    assert.deepEqual(files, [
      { file: "tiny-random-llama-F16.gguf", fit: "gpu" },
      { file: "split/tiny-random-llama-F16-00001-of-00003.gguf", fit: "gpu" },
    ]);
    assert.match(
      await text(page, "hub-machine"),
      /可用显存 6\.00 GB（Vulkan0）/,
    );
    assert.match(await text(page, "hub-facts"), /llama · 2 层 · 训练上下文 2K/);
    await app.screenshot("downloads-files");

    await clickDownloadOf(page, "tiny-random-llama-F16.gguf");
    await waitForDownload(page, "tiny-random-llama-F16.gguf", "done");
    const [row] = await downloadRows(page);
    assert.equal(row.figures, "8.82 MB / 8.82 MB");
    await waitForText(page, "toast", "tiny-random-llama-F16.gguf 已下载并校验");
    // The file's row says it is here now, and offers no second download.
    assert.deepEqual(
      await page.$eval(
        `${byTestId("hub-file")}[data-file="tiny-random-llama-F16.gguf"] ${byTestId("hub-download")}`,
        (button) => [button.textContent, button.disabled],
      ),
      ["已下载", true],
    );
    await app.screenshot("downloads-done");

    await click(page, "download-back");
    await page.waitForSelector(byTestId("model-row"));
    assert.deepEqual(await libraryFiles(page), ["tiny-random-llama-F16.gguf"]);
    // No model is configured, so the only one is already the model a start uses; a click on
    // it changes nothing (clicks that select are the model library suite's).
    assert.equal(
      await page.$eval(byTestId("model-row"), (row) => row.dataset.selected),
      "true",
    );
    await app.screenshot("library-after-download");
  });

  test("a split model comes as all its parts and is listed as one model", async () => {
    const { page } = app;
    await click(page, "open-downloads");
    await openRepository(page, TINY_REPO);
    await clickDownloadOf(
      page,
      "split/tiny-random-llama-F16-00001-of-00003.gguf",
    );
    await waitForDownload(
      page,
      "tiny-random-llama-F16-00001-of-00003.gguf",
      "done",
    );
    // The toast names the model, not its first part.
    await waitForText(
      page,
      "toast",
      "tiny-random-llama-F16.gguf（共 3 个分卷） 已下载并校验",
    );
    await app.screenshot("downloads-split-done");
    await click(page, "download-back");
    await page.waitForSelector(byTestId("model-row"));
    const listed = await libraryFiles(page);
    assert.deepEqual(listed.sort(), [
      "tiny-random-llama-F16-00001-of-00003.gguf · 3 个分卷",
      "tiny-random-llama-F16.gguf",
    ]);
  });

  test("a gated repository and a wrong hash are explained, and nothing is listed", async () => {
    const { page } = app;
    await click(page, "open-downloads");
    await typeInto(page, "hub-entry", "zelvoro-test/gated-GGUF");
    await click(page, "hub-entry-open");
    await page.waitForSelector(byTestId("hub-files-error"), { timeout: 60000 });
    const gated = await text(page, "hub-files-error");
    assert.match(gated, /需要授权/);
    assert.ok(gated.includes(`${hub.endpoint}/zelvoro-test/gated-GGUF`), gated);
    assert.ok(gated.includes("HF_TOKEN"), gated);
    await app.screenshot("downloads-gated");

    await openRepository(page, "zelvoro-test/broken-GGUF");
    await clickDownloadOf(page, "broken-F16.gguf");
    await waitForDownload(page, "broken-F16.gguf", "failed");
    const broken = (await downloadRows(page)).find(
      (row) => row.file === "broken-F16.gguf",
    );
    assert.match(broken.error, /校验失败/);
    assert.equal(
      fs.existsSync(path.join(dir, "models", "broken-F16.gguf")),
      false,
    );
    assert.equal(
      fs.existsSync(path.join(dir, "models", "broken-F16.gguf.part")),
      false,
    );
    await app.screenshot("downloads-failed");
    await click(page, "download-back");
  });

  test("pause and resume; Zelvoro killed mid-download goes on at the next start", async () => {
    let { page } = app;
    await hub.control(`faults?file=big-Q8_0.gguf&stall_at=${24 * MiB}`);
    await click(page, "open-downloads");
    await openRepository(page, BIG_REPO);
    await clickDownloadOf(page, "big-Q8_0.gguf");
    await waitFor(async () => Number(await hub.control("stalls")) >= 1, {
      what: "the stand-in to reach its stall",
      timeout: 60000,
    });
    await waitForDownload(page, "big-Q8_0.gguf", "downloading");
    await app.screenshot("downloads-progress");
    await controlDownload(page, "big-Q8_0.gguf", "pause");
    await waitForDownload(page, "big-Q8_0.gguf", "paused");
    await app.screenshot("downloads-paused");

    // Resumed, it goes on from its partial file and stalls again further on; then Zelvoro dies.
    await hub.control(`faults?file=big-Q8_0.gguf&stall_at=${64 * MiB}`);
    await controlDownload(page, "big-Q8_0.gguf", "resume");
    await waitForDownload(page, "big-Q8_0.gguf", "downloading");
    const part = path.join(dir, "models", "big-Q8_0.gguf.part");
    await waitFor(async () => Number(await hub.control("stalls")) >= 2, {
      what: "the stand-in to reach its second stall",
      timeout: 60000,
    });
    process.kill(-app.process.pid, "SIGKILL");
    await app.exited;
    const kept = fs.statSync(part).size;
    assert.ok(kept >= 24 * MiB, `${kept}`);
    await hub.control("clear");
    await hub.control("release");

    app = await launch();
    page = app.page;
    await click(page, "open-downloads");
    await waitForDownload(page, "big-Q8_0.gguf", "done", 120000);
    assert.equal(
      fs.statSync(path.join(dir, "models", "big-Q8_0.gguf")).size,
      96 * MiB,
    );
    assert.equal(fs.existsSync(part), false);
    await click(page, "download-back");
  });
});

// A small disk: the free space is checked before a download starts, and a disk that fills
// during one stops it with the reason, its partial file kept for later.
describe(
  "a full disk",
  { skip: process.getuid?.() !== 0 && "mounting a small disk needs root" },
  () => {
    let display;
    let hub;
    let app;
    let dir;
    let mounted = false;

    before(async () => {
      display = await Display.start();
      hub = await startStandInHub({ bigMiB: 48 });
      dir = makePortableFolder({
        // The GPU back end, so that the stand-in server's device list counts for the verdicts.
        config: cpuConfig({ api_port: await freePort(), backend: "vulkan" }),
        models: [],
      });
      execFileSync("mount", [
        "-t",
        "tmpfs",
        "-o",
        "size=128m",
        "tmpfs",
        path.join(dir, "models"),
      ]);
      mounted = true;
      app = await Zelvoro.launch({
        dir,
        display,
        env: { HF_ENDPOINT: hub.endpoint, HF_TOKEN: "" },
      });
    });

    after(async () => {
      await app?.close();
      await hub?.stop();
      await display?.stop();
      if (mounted) execFileSync("umount", ["-l", path.join(dir, "models")]);
    });

    test("refused before the start when the space is short, stopped when the disk fills", async () => {
      const { page } = app;
      const models = path.join(dir, "models");
      // 80 MiB taken: 48 MiB and its 64 MiB margin do not fit into what is left.
      fs.writeFileSync(path.join(models, "filler"), Buffer.alloc(80 * MiB));
      await click(page, "open-downloads");
      await openRepository(page, BIG_REPO);
      await clickDownloadOf(page, "big-Q8_0.gguf");
      await waitForDownload(page, "big-Q8_0.gguf", "failed");
      let [row] = await downloadRows(page);
      assert.match(
        row.error,
        /磁盘空间不足：还需下载 48\.0 MB（另需保留 64\.0 MB 余量）/,
      );
      await app.screenshot("downloads-no-space");

      // Room enough to start; then the disk fills half-way.
      fs.rmSync(path.join(models, "filler"));
      await hub.control(`faults?file=big-Q8_0.gguf&stall_at=${16 * MiB}`);
      await controlDownload(page, "big-Q8_0.gguf", "resume");
      await waitFor(async () => Number(await hub.control("stalls")) >= 1, {
        what: "the stand-in to reach its stall",
        timeout: 60000,
      });
      // What the stand-in sent before its stall may still be on its way through the loopback's
      // buffers: the space is measured once Zelvoro has written nearly all of it, so that what
      // still comes (less than a MiB, and what Zelvoro holds in its write buffer) stays inside
      // the 2 MiB left free below.
      const part = path.join(models, "big-Q8_0.gguf.part");
      await waitFor(
        () => fs.existsSync(part) && fs.statSync(part).size >= 15 * MiB,
        { what: "the partial file to reach the stall", timeout: 60000 },
      );
      const free = Number(
        execFileSync("df", ["--output=avail", "-B1", models])
          .toString()
          .split("\n")[1],
      );
      fs.writeFileSync(
        path.join(models, "filler"),
        Buffer.alloc(free - 2 * MiB),
      );
      await hub.control("release");
      await waitForDownload(page, "big-Q8_0.gguf", "failed");
      [row] = await downloadRows(page);
      assert.match(row.error, /磁盘已满，下载已停止/);
      assert.ok(
        fs.statSync(path.join(models, "big-Q8_0.gguf.part")).size >= 12 * MiB,
      );
      await app.screenshot("downloads-disk-full");

      fs.rmSync(path.join(models, "filler"));
      await hub.control("clear");
      await controlDownload(page, "big-Q8_0.gguf", "resume");
      await waitForDownload(page, "big-Q8_0.gguf", "done");
      assert.equal(
        fs.statSync(path.join(models, "big-Q8_0.gguf")).size,
        48 * MiB,
      );
    });
  },
);
