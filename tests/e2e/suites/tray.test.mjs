import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import {
  projectVersion,
  Display,
  Zelvoro,
  makePortableFolder,
  processesRunningFrom,
  waitFor,
  cpuConfig,
  openerStub,
} from "../harness.mjs";
import { byTestId, waitForText } from "../page-helpers.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
// The window's title: a development build carries its git description after the version.
const TITLE = `Zelvoro v${projectVersion().replace(/\./g, "\\.")}(\\+dev\\.[0-9]+\\.g[0-9a-f]+(\\.dirty)?)?`;
const closeWindowTool = path.join(here, "..", "tools", "close-window.py");

const config = cpuConfig({ api_port: 18189 });

const menuItems = ["启动服务", "停止服务", "启动 WebUI", "显示窗口", "退出"];

function windowGeometry(display, id) {
  const text = display.xdotool("getwindowgeometry", id);
  const [, x, y] = text.match(/Position: (-?\d+),(-?\d+)/);
  const [, width, height] = text.match(/Geometry: (\d+)x(\d+)/);
  return {
    x: Number(x),
    y: Number(y),
    width: Number(width),
    height: Number(height),
  };
}

function findWindows(display, name, { visible = true } = {}) {
  try {
    const flags = visible ? ["--onlyvisible"] : [];
    return display
      .xdotool("search", ...flags, "--name", name)
      .trim()
      .split("\n")
      .filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

const visibleWindows = (display, name) => findWindows(display, name);

class Tray {
  constructor(display, app) {
    this.display = display;
    this.app = app;
  }

  // The program's windows (embedded ones do not count as visible to xdotool, and a docked icon
  // may carry no name yet).
  windows() {
    try {
      return this.display
        .xdotool("search", "--pid", String(this.app.process.pid))
        .trim()
        .split("\n")
        .filter(Boolean);
    } catch {
      return [];
    }
  }

  // The icon is the program's small window inside the tray host's panel.
  async icon() {
    const panel = windowGeometry(
      this.display,
      findWindows(this.display, "^panel$")[0],
    );
    return waitFor(
      () =>
        this.windows()
          .map((id) => ({ id, ...windowGeometry(this.display, id) }))
          .find(
            (window) =>
              window.width > 8 &&
              window.width <= 64 &&
              window.x >= panel.x &&
              window.x < panel.x + panel.width &&
              window.y >= panel.y &&
              window.y < panel.y + panel.height,
          ),
      { what: "the tray icon" },
    );
  }

  async clickIcon(button) {
    const icon = await this.icon();
    this.display.xdotool(
      "mousemove",
      String(icon.x + icon.width / 2),
      String(icon.y + icon.height / 2),
      "click",
      String(button),
    );
  }

  // Opens the menu with the right button and clicks the item with that text.
  async choose(text) {
    await this.clickIcon(3);
    const menu = await waitFor(() => this.menu(), { what: "the tray menu" });
    const rowHeight = menu.height / menuItems.length;
    const row = menuItems.indexOf(text);
    this.display.xdotool(
      "mousemove",
      String(menu.x + menu.width / 2),
      String(Math.round(menu.y + rowHeight * row + rowHeight / 2)),
      "click",
      "1",
    );
    await waitFor(() => !this.menu(), { what: "the menu to close" });
  }

  // The open menu: a visible popup of the program, taller than the icon and narrower than the window.
  menu() {
    const visible = new Set(findWindows(this.display, ".*"));
    return this.windows()
      .filter((id) => visible.has(id))
      .map((id) => ({ id, ...windowGeometry(this.display, id) }))
      .find((window) => window.height > 64 && window.width < 400);
  }
}

function mainWindowVisible(display) {
  return visibleWindows(display, `^${TITLE}`).length > 0;
}

function requestClose(display) {
  const id = display
    .xdotool("search", "--name", `^${TITLE}`)
    .trim()
    .split("\n")[0];
  display.run("python3", closeWindowTool, id);
}

describe("the tray and the window with a tray host", () => {
  let display;
  let app;
  let tray;
  let opener;
  // Where the API key file goes ($XDG_RUNTIME_DIR/zelvoro/api-key).
  const runtimeDir = fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-runtime-"));
  const keyFile = path.join(runtimeDir, "zelvoro", "api-key");

  before(async () => {
    display = await Display.start({ tray: true });
    opener = openerStub();
    const dir = makePortableFolder({
      config,
      webui: { "index.html": "<h1>served from webui</h1>" },
    });
    app = await Zelvoro.launch({
      dir,
      display,
      env: {
        PATH: `${opener.bin}:${process.env.PATH}`,
        XDG_RUNTIME_DIR: runtimeDir,
      },
    });
    tray = new Tray(display, app);
    await app.recordEvents(["log-event", "status-event"]);
  });

  after(async () => {
    await app?.close();
    await display?.stop();
    fs.rmSync(runtimeDir, { recursive: true, force: true });
    opener?.remove();
  });

  test("the icon sits in the tray", async () => {
    await tray.icon();
    assert.doesNotMatch(app.stderr(), /No system tray/);
  });

  test("closing the window hides it, the program lives on, and a click on the icon brings it back", async () => {
    assert.ok(mainWindowVisible(display));
    requestClose(display);
    await waitFor(() => !mainWindowVisible(display), {
      what: "the window to hide",
    });
    requestClose(display); // closing again changes nothing
    await sleep(300);
    assert.equal(app.process.exitCode, null);
    assert.deepEqual(await app.invoke("get_status"), {
      ok: true,
      value: "stopped",
    });

    await tray.clickIcon(1);
    await waitFor(() => mainWindowVisible(display), {
      what: "the window to come back",
    });
  });

  test("the menu's start and stop drive the server and the title follows", async () => {
    await tray.choose("启动服务");
    await waitForText(app.page, "status-label", "运行中");
    await waitFor(
      () => visibleWindows(display, `^${TITLE} CPU模式$`).length > 0,
      { what: "the CPU title" },
    );

    await tray.choose("停止服务");
    await app.waitForEvent(
      "log-event",
      "[停止] 正在停止 llama-server (后台处理)...",
    );
    await waitForText(app.page, "status-label", "已停止");
    await waitFor(() => visibleWindows(display, `^${TITLE}$`).length > 0, {
      what: "the plain title",
    });
  });

  test("启动 WebUI serves the folder and opens it in the browser", async () => {
    await tray.choose("启动 WebUI");
    await app.waitForEvent(
      "log-event",
      "[WebUI] HTTP 服务已启动 (http://127.0.0.1:58080)",
    );
    assert.deepEqual(await opener.waitForNotes(1), ["http://127.0.0.1:58080"]);
    const answer = await fetch("http://127.0.0.1:58080/");
    assert.equal(answer.status, 200);
    assert.equal(
      answer.headers.get("content-type"),
      "text/html; charset=utf-8",
    );
    assert.equal(await answer.text(), "<h1>served from webui</h1>");

    await tray.choose("启动 WebUI"); // a second launch only opens the browser again
    assert.deepEqual(await opener.waitForNotes(2, "the second opening"), [
      "http://127.0.0.1:58080",
      "http://127.0.0.1:58080",
    ]);
    const started = (await app.events()).filter(
      (event) =>
        event.payload === "[WebUI] HTTP 服务已启动 (http://127.0.0.1:58080)",
    );
    assert.equal(started.length, 1);
  });

  test("the WebUI's discovery answer follows the server the window shows", async () => {
    const discovery = async () => {
      const answer = await fetch("http://127.0.0.1:58080/.zelvoro/server.json");
      assert.equal(answer.status, 200);
      assert.equal(answer.headers.get("cache-control"), "no-store");
      assert.equal(answer.headers.get("access-control-allow-origin"), null);
      return answer.json();
    };
    const { store_token: token, ...described } = await discovery();
    assert.deepEqual(described, {
      status: "stopped",
      api_base: "http://127.0.0.1:18189",
      model: "demo.gguf",
      temperature: 0.1,
      top_p: 0.7,
      repeat_penalty: 1.05,
      serve_mode: "single",
      vision: false,
      store: true,
    });

    // The page keeps its conversations through the same server, behind this run's token.
    assert.match(token, /^[0-9a-f]{64}$/);
    const conversation = JSON.stringify({
      title: "托盘里的对话",
      updated: 1,
      messages: [{ role: "user", content: "你好" }],
    });
    const saved = await fetch(
      "http://127.0.0.1:58080/.zelvoro/conversations/e2e-1",
      {
        method: "PUT",
        headers: {
          "X-Zelvoro-Token": token,
          "Content-Type": "application/json",
        },
        body: conversation,
      },
    );
    assert.equal(saved.status, 204);
    assert.equal(
      fs.readFileSync(
        path.join(app.dir, "conversations", "e2e-1.json"),
        "utf8",
      ),
      conversation,
    );
    const listed = await fetch(
      "http://127.0.0.1:58080/.zelvoro/conversations?q=%E4%BD%A0",
      {
        headers: { "X-Zelvoro-Token": token },
      },
    );
    assert.deepEqual(await listed.json(), [
      {
        id: "e2e-1",
        title: "托盘里的对话",
        updated: 1,
        created: null,
        pinned: false,
        model: null,
        messages: 1,
        match: "你好",
      },
    ]);
    const refused = await fetch(
      "http://127.0.0.1:58080/.zelvoro/conversations",
      {
        headers: { "X-Zelvoro-Token": "0".repeat(64) },
      },
    );
    assert.equal(refused.status, 403);

    await tray.choose("启动服务");
    await waitForText(app.page, "status-label", "运行中");
    assert.equal((await discovery()).status, "running");

    await tray.choose("停止服务");
    await waitForText(app.page, "status-label", "已停止");
    assert.equal((await discovery()).status, "stopped");
  });

  test("退出 with a running server waits for the stop to end it, then ends the program with status 0 and leaves no key on disk", async () => {
    fs.writeFileSync(
      app.configPath(),
      JSON.stringify({ ...config, api_key: "sk-tray-quit-key" }, null, 2),
    );
    // A current server needs a moment to end after the request; the quit gives it that.
    fs.writeFileSync(
      path.join(app.dir, "llama", "fake-llama.script"),
      [
        "on-stop-delay 1500",
        "err main: model loaded",
        "err main: server is listening on http://127.0.0.1:18189 - starting the main loop",
        "err srv  update_slots: all slots are idle",
        "stay",
      ].join("\n") + "\n",
    );
    await tray.choose("启动服务");
    await waitForText(app.page, "status-label", "运行中");
    assert.equal(fs.readFileSync(keyFile, "utf8"), "sk-tray-quit-key\n");
    // The page sends every status it shows as it shows it: "正在停止..." lasts only as long as
    // the stop, and a look at the page after the click could come too late on a loaded machine
    // (the page is gone once the program has ended).
    const shown = [];
    await app.page.exposeFunction("__statusShown", (text) => shown.push(text));
    await app.page.$eval(byTestId("status-label"), (label) =>
      new MutationObserver(() =>
        window.__statusShown(label.textContent),
      ).observe(label, { childList: true, characterData: true, subtree: true }),
    );
    const clicked = Date.now();
    await tray.choose("退出");
    const { code } = await app.exited;
    const took = Date.now() - clicked;
    assert.equal(code, 0);
    assert.ok(
      shown.some((text) => text.includes("正在停止...")),
      `the page showed ${JSON.stringify(shown)}`,
    );
    assert.ok(took >= 1400 && took < 12000, `ended ${took} ms after the click`);
    assert.deepEqual(processesRunningFrom(path.join(app.dir, "llama")), []);
    assert.equal(
      fs.existsSync(keyFile),
      false,
      "the key file went with the program",
    );
  });
});

describe("the window without a tray host", () => {
  let display;
  let app;

  before(async () => {
    display = await Display.start();
    app = await Zelvoro.launch({
      dir: makePortableFolder({ config }),
      display,
    });
  });

  after(async () => {
    await app?.close();
    await display?.stop();
  });

  test("the program starts, says it has no tray, and closing keeps the window reachable", async () => {
    await waitFor(() => /No system tray is available/.test(app.stderr()), {
      what: "the diagnostic line",
    });
    requestClose(display);
    await sleep(500);
    assert.equal(app.process.exitCode, null);
    // A minimised window stays mapped (there is no window manager to iconify it); what matters
    // is that it is not hidden, since nothing could bring a hidden window back.
    assert.ok(mainWindowVisible(display));
    assert.deepEqual(await app.invoke("get_status"), {
      ok: true,
      value: "stopped",
    });
  });
});
