// A vision model with its projector beside it, and the server's own page: the library pairs
// them, a start gives the server --mmproj, the WebUI's discovery answer says the model reads
// images, and "llama.cpp 网页" opens the server's address in the browser. The stand-in server
// records its arguments.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  Display,
  Zelvoro,
  cpuConfig,
  freePort,
  makePortableFolder,
  openerStub,
  tinyModelPath,
} from "../harness.mjs";
import { byTestId, click, waitForText } from "../page-helpers.mjs";

const MODEL = "gemma-3-4b-it-Q4_K_M.gguf";
const PROJECTOR = "mmproj-gemma-3-4b-it-f16.gguf";

describe("a vision model and the server's own page", () => {
  let display;
  let app;
  let opener;
  let dir;
  let port;

  before(async () => {
    display = await Display.start();
    opener = openerStub();
    port = await freePort();
    dir = makePortableFolder({
      config: cpuConfig({ api_port: port, model_path: `models/${MODEL}` }),
      webui: { "index.html": "<!doctype html><title>chat</title>" },
      models: [
        { name: MODEL, from: tinyModelPath },
        { name: "llama-3-8b-Q4.gguf", from: tinyModelPath },
        { name: PROJECTOR, bytes: "GGUF" },
        { name: "mmproj-F16.gguf", bytes: "GGUF" },
      ],
    });
    fs.writeFileSync(
      path.join(dir, "llama", "fake-llama.script"),
      [
        "write-args args.txt",
        "err main: model loaded",
        `err main: server is listening on http://127.0.0.1:${port} - starting the main loop`,
        "stay",
      ].join("\n") + "\n",
    );
    app = await Zelvoro.launch({
      dir,
      display,
      env: { PATH: `${opener.bin}:${process.env.PATH}` },
    });
  });

  after(async () => {
    await app?.close();
    await display?.stop();
    opener?.remove();
  });

  test("the library lists the projectors apart and marks the model that has one", async () => {
    const { page } = app;
    await page.waitForSelector(byTestId("model-projectors"));
    const rows = await page.$$eval(byTestId("model-row"), (rows) =>
      rows.map((row) => [
        row.querySelector('[data-testid="model-file"]').textContent,
        row.querySelector('[data-testid="model-vision-badge"]')?.textContent ??
          "",
      ]),
    );
    assert.deepEqual(rows.sort(), [
      [MODEL, "视觉"],
      ["llama-3-8b-Q4.gguf", ""],
    ]);
    assert.equal(
      await page.$eval(byTestId("model-projectors"), (e) => e.textContent),
      `视觉投影文件: mmproj-F16.gguf（未配对：同一文件夹里找不到名字相符的模型） · ${PROJECTOR}（配给 ${MODEL}）`,
    );
  });

  test("a start gives the server the projector and the page learns it reads images", async () => {
    const { page } = app;
    assert.equal(
      await page.$eval(byTestId("server-page-button"), (e) => e.disabled),
      true,
    );
    await click(page, "start-button");
    await waitForText(page, "status-label", "运行中");
    const args = fs
      .readFileSync(path.join(dir, "llama", "args.txt"), "utf8")
      .split("\n");
    const at = args.indexOf("--mmproj");
    assert.ok(at > 0, args.join(" "));
    assert.equal(path.basename(args[at + 1]), PROJECTOR);
    assert.equal(
      path.dirname(args[at + 1]),
      path.dirname(args[args.indexOf("-m") + 1]),
    );

    assert.deepEqual(await app.invoke("launch_webui"), {
      ok: true,
      value: "opened",
    });
    const discovery = await (
      await fetch("http://127.0.0.1:58080/.zelvoro/server.json")
    ).json();
    assert.equal(discovery.status, "running");
    assert.equal(discovery.model, MODEL);
    assert.equal(discovery.vision, true);
    await app.screenshot("dashboard-vision-running");
  });

  test("llama.cpp 网页 opens the server's address in the browser", async () => {
    const { page } = app;
    await click(page, "server-page-button");
    const notes = await opener.waitForNotes(2);
    assert.equal(notes[1], `http://127.0.0.1:${port}/`);
  });

  test("settings show where the conversations are kept", async () => {
    const { page } = app;
    await click(page, "nav-settings");
    await page.waitForSelector(byTestId("location-conversations"));
    assert.equal(
      await page.$eval(
        `${byTestId("location-conversations")} .location-path`,
        (e) => e.textContent,
      ),
      path.join(dir, "conversations"),
    );
    await page.$eval(byTestId("file-locations"), (e) => e.scrollIntoView());
    await app.screenshot("settings-file-locations");
    await click(page, "nav-dashboard");
  });
});
