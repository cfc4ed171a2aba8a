// The files behind the window when they are not as Zelvoro would have them: a config.json the
// user made read-only, a portable folder its user cannot write, and a kept log on a full disk.
// Each time the window says what is going on, and nothing of the user's is lost.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  Display,
  Zelvoro,
  cpuConfig,
  exeName,
  makePortableFolder,
} from "../harness.mjs";
import {
  byTestId,
  click,
  logRows,
  waitForLogLine,
  waitForText,
} from "../page-helpers.mjs";

const asRoot = process.getuid() === 0;
const NOBODY = 65534;

async function openSettings(page) {
  await click(page, "nav-settings");
  await page.waitForSelector(byTestId("file-locations"));
}

describe("a config.json the user made read-only", () => {
  let display;
  let app;
  let dir;
  const config = cpuConfig({ api_port: 18193 });

  before(async () => {
    display = await Display.start();
    dir = makePortableFolder({ config });
    fs.chmodSync(path.join(dir, "config.json"), 0o444);
    app = await Zelvoro.launch({ dir, display });
  });

  after(async () => {
    await app?.close();
    await display?.stop();
  });

  test("a save is refused, said beside 保存, in the log and as a message, and the file stays", async () => {
    const { page } = app;
    const before = fs.readFileSync(app.configPath(), "utf8");
    await openSettings(page);
    await page.waitForFunction(
      (selector) => document.querySelector(selector).value === "18193",
      {},
      byTestId("field-api_port"),
    );
    await click(page, "save-button");
    const refusal = `保存配置失败: config.json 是只读文件 (${app.configPath()})，设置没有保存；取消它的只读属性后再保存`;
    await waitForText(page, "save-message", `✗ ${refusal}`);
    await waitForText(page, "toast-message", refusal);
    await app.screenshot("settings-read-only-config");
    await click(page, "nav-dashboard");
    await waitForLogLine(page, "log-viewer", `[配置] ${refusal}`);
    assert.equal(fs.readFileSync(app.configPath(), "utf8"), before);
    assert.equal(fs.statSync(app.configPath()).mode & 0o777, 0o444);
  });
});

describe(
  "a portable folder its user cannot write",
  { skip: !asRoot && "needs root" },
  () => {
    let display;
    let app;
    let dir;
    let home;
    const config = cpuConfig({ api_port: 18194 });

    before(async () => {
      display = await Display.start();
      dir = makePortableFolder({ config });
      // Root's folder, which the user may read but not write.
      fs.chmodSync(dir, 0o755);
      home = fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-home-"));
      fs.chownSync(home, NOBODY, NOBODY);
      app = await Zelvoro.launch({
        dir,
        display,
        command: (debugPort) => [
          "runuser",
          "-u",
          "nobody",
          "--",
          "env",
          "-i",
          `HOME=${home}`,
          "PATH=/usr/bin:/bin",
          "LANG=C.UTF-8",
          `DISPLAY=${display.name}`,
          "QT_QPA_PLATFORM=xcb",
          "QTWEBENGINE_DISABLE_SANDBOX=1",
          `QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:${debugPort}`,
          path.join(dir, exeName),
        ],
      });
    });

    after(async () => {
      await app?.close();
      await display?.stop();
      if (home) fs.rmSync(home, { recursive: true, force: true });
    });

    test("its settings are taken over, and the window says where they are saved from now on and why", async () => {
      const { page } = app;
      const userConfig = path.join(home, ".config", "zelvoro", "config.json");
      const notice = `程序所在的文件夹 ${dir} 无法写入：设置已从其中的 config.json 读入，从现在起保存在 ${userConfig}`;
      await waitForText(page, "toast-message", notice);
      await waitForLogLine(page, "log-viewer", `[配置] ${notice}`);
      await openSettings(page);
      await page.waitForFunction(
        (selector) => document.querySelector(selector).value === "18194",
        {},
        byTestId("field-api_port"),
      );
      await waitForText(page, "location-layout", "程序所在的文件夹无法写入");
      await waitForText(page, "location-config", userConfig);
      await page.$eval(byTestId("file-locations"), (element) =>
        element.scrollIntoView(),
      );
      await app.screenshot("settings-unwritable-portable-folder");
      assert.equal(
        fs.readFileSync(userConfig, "utf8"),
        fs.readFileSync(path.join(dir, "config.json"), "utf8"),
      );
    });
  },
);

describe(
  "the kept log on a full disk",
  { skip: !asRoot && "needs root" },
  () => {
    let display;
    let app;
    let dir;
    let logs;
    let mounted = false;
    const oldSession = (day) => `server-2020010${day}-080000-000.log`;

    before(async () => {
      display = await Display.start();
      dir = makePortableFolder({ config: cpuConfig({ api_port: 18195 }) });
      logs = path.join(dir, "logs");
      fs.mkdirSync(logs);
      execFileSync("mount", ["-t", "tmpfs", "-o", "size=256k", "tmpfs", logs]);
      mounted = true;
      for (const day of [1, 2, 3]) {
        fs.writeFileSync(path.join(logs, oldSession(day)), "o".repeat(70000));
      }
      fs.writeFileSync(
        path.join(dir, "llama", "fake-llama.script"),
        [
          `flood 800 ${"x".repeat(60)}`,
          "err main: model loaded",
          "err main: server is listening on http://127.0.0.1:18195 - starting the main loop",
          "err srv  update_slots: all slots are idle",
          "stay",
        ].join("\n") + "\n",
      );
      app = await Zelvoro.launch({ dir, display });
    });

    after(async () => {
      await app?.close();
      await display?.stop();
      if (mounted) execFileSync("umount", ["-l", logs]);
    });

    test("the oldest sessions make room, the log panel says so once, and the server runs", async () => {
      const { page } = app;
      await click(page, "start-button");
      await waitForText(page, "status-label", "运行中", 30000);
      const told = `[日志] 无法写入日志文件 (${logs}: No space left on device (os error 28))，已删除最早的日志以腾出空间`;
      await waitForLogLine(page, "log-viewer", told);
      await click(page, "log-button");
      await page.waitForSelector(byTestId("log-panel"));
      // The line is shown where it is, among the server's lines.
      await page.evaluate(() => {
        const rows = document.querySelectorAll(
          '[data-testid="log-panel"] [data-testid="log-row"]',
        );
        [...rows]
          .find((row) => row.textContent.startsWith("[日志]"))
          ?.scrollIntoView({ block: "center" });
      });
      await app.screenshot("log-full-disk");
      const rows = await logRows(page, "log-viewer");
      assert.equal(rows.filter((row) => row.startsWith("[日志]")).length, 1);
      const files = fs.readdirSync(logs);
      assert.ok(!files.includes(oldSession(1)), files.join(" "));
      assert.ok(files.includes(oldSession(3)), files.join(" "));
      const session = files.find((name) => !name.startsWith("server-2020"));
      await click(page, "stop-button");
      await waitForText(page, "status-label", "已停止");
      const kept = fs.readFileSync(path.join(logs, session), "utf8");
      assert.match(kept, /\[stderr\] x{60} 799\n/);
    });
  },
);
