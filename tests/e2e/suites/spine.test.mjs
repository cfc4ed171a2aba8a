import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  Display,
  Zelvoro,
  exeName,
  makePortableFolder,
  projectVersion,
  waitFor,
} from "../harness.mjs";

const defaultConfigText = `{
  "model_path": "",
  "llama_path": "",
  "host": "0.0.0.0",
  "context_size": 0,
  "batch_size": 512,
  "gpu_layers": -1,
  "temperature": 0.1,
  "top_p": 0.7,
  "repeat_penalty": 1.05,
  "api_port": 58088,
  "cpu_threads": 4,
  "backend": "vulkan",
  "api_key": "",
  "start_with_session": false,
  "start_server_on_launch": false,
  "serve_mode": "single",
  "models_max": 0,
  "model_settings": {},
  "hub_endpoint": "https://huggingface.co",
  "hub_token": ""
}`;

describe("the window, its page and the single instance", () => {
  let display;
  let app;

  before(async () => {
    display = await Display.start();
    app = await Zelvoro.launch({
      dir: makePortableFolder({ server: null }),
      display,
    });
  });

  after(async () => {
    await app?.close();
    await display?.stop();
  });

  test("the page shows the status that get_status answers, and the window is drawn", async () => {
    const status = await app.invoke("get_status");
    assert.deepEqual(status, { ok: true, value: "stopped" });
    await app.page.waitForFunction(
      () => document.body.innerText.includes("已停止"),
      { timeout: 20000 },
    );
    const file = await app.screenshot("spine-dashboard");
    // A blank page compresses to almost nothing; the drawn dashboard does not.
    assert.ok(fs.statSync(file).size > 15000, `screenshot ${file} looks blank`);
  });

  test("the window carries the versioned title and the agreed size", async () => {
    const { value: version } = await app.invoke("get_app_version");
    const title = `^Zelvoro v${version.replace(/[.+]/g, "\\$&")}$`;
    const id = await waitFor(
      () => display.xdotool("search", "--name", title).trim(),
      {
        what: "the titled window",
      },
    );
    const geometry = display.xdotool("getwindowgeometry", id.split("\n")[0]);
    assert.match(geometry, /Geometry: 900x650/);
  });

  test("get_config with no file answers the defaults and creates the file", async () => {
    // The page's own first get_config has created the file already; start again without it.
    await waitFor(() => fs.existsSync(app.configPath()), {
      what: "the page's first get_config",
    });
    fs.rmSync(app.configPath());
    const answer = await app.invoke("get_config");
    assert.equal(answer.ok, true);
    assert.deepEqual(answer.value, JSON.parse(defaultConfigText));
    assert.deepEqual(
      Object.keys(answer.value),
      Object.keys(JSON.parse(defaultConfigText)),
    );
    assert.equal(fs.readFileSync(app.configPath(), "utf8"), defaultConfigText);
    assert.match(
      app.stderr(),
      /\[config\] loaded config: backend=vulkan, port=58088\n/,
    );
  });

  test("save_config without backend is rejected with the argument error and leaves the file alone", async () => {
    const before = fs.readFileSync(app.configPath());
    const record = JSON.parse(defaultConfigText);
    delete record.backend;
    record.api_port = 9000;
    const answer = await app.invoke("save_config", { configJson: record });
    assert.equal(answer.ok, false);
    assert.match(answer.error, /configJson/);
    assert.match(answer.error, /save_config/);
    assert.match(answer.error, /backend/);
    assert.deepEqual(fs.readFileSync(app.configPath()), before);
  });

  test("save_config writes the record that get_config then answers", async () => {
    const record = {
      ...JSON.parse(defaultConfigText),
      api_port: 9100,
      backend: "cpu",
      model_path: "C:\\m\\a.gguf",
    };
    assert.deepEqual(await app.invoke("save_config", { configJson: record }), {
      ok: true,
      value: null,
    });
    assert.deepEqual((await app.invoke("get_config")).value, record);
    assert.match(
      fs.readFileSync(app.configPath(), "utf8"),
      /"model_path": "C:\\\\m\\\\a.gguf"/,
    );
  });

  test("get_app_version answers the version; an unknown or miscased command is rejected", async () => {
    const answer = await app.invoke("get_app_version");
    assert.equal(answer.ok, true);
    // The project's version, with the git description for a development build.
    assert.match(
      answer.value,
      new RegExp(
        `^${projectVersion().replace(/\./g, "\\.")}(\\+dev\\.\\d+\\.g[0-9a-f]+(\\.dirty)?)?$`,
      ),
    );
    assert.equal((await app.invoke("no_such_command")).ok, false);
    assert.equal((await app.invoke("GET_STATUS")).ok, false);
  });

  test("the page cannot be navigated away from the app", async () => {
    await app.page.evaluate(() => {
      window.location.href = "http://127.0.0.1:9/elsewhere";
    });
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.match(app.page.url(), /^zelvoro:\/\/app\//);
    assert.deepEqual(await app.invoke("get_status"), {
      ok: true,
      value: "stopped",
    });
  });

  test("a second copy says Zelvoro is already running and exits 0 while the first lives on", async () => {
    const second = spawnSync(path.join(app.dir, exeName), [], {
      env: {
        ...process.env,
        ...display.env(),
        QTWEBENGINE_DISABLE_SANDBOX: "1",
      },
      timeout: 20000,
    });
    assert.equal(second.status, 0);
    assert.equal(second.stderr.toString(), "Zelvoro is already running.\n");
    assert.equal(app.process.exitCode, null);
    assert.deepEqual(await app.invoke("get_status"), {
      ok: true,
      value: "stopped",
    });
  });
});
