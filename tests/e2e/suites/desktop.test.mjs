// Desktop integration of a portable copy: the server's log kept on disk through a crash, the
// crash dialog's "打开日志文件" and "导出日志", the autostart entry, and a start with the session.
import assert from "node:assert/strict";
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
  openerStub,
  waitFor,
} from "../harness.mjs";
import { click, waitForText } from "../page-helpers.mjs";

const floodLines = 20000;

function sessionFiles(dir) {
  const logs = path.join(dir, "logs");
  if (!fs.existsSync(logs)) return [];
  return fs
    .readdirSync(logs)
    .filter((name) => /^server-\d{8}-\d{6}-\d{3}(\.1)?\.log$/.test(name))
    .sort()
    .map((name) => path.join(logs, name));
}

describe("a crash: the log on disk, opened and exported from the crash dialog", () => {
  let display;
  let app;
  let opener;
  let home;

  before(async () => {
    display = await Display.start();
    opener = openerStub();
    home = fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-home-"));
    const dir = makePortableFolder({ config: cpuConfig({ api_port: 18191 }) });
    fs.writeFileSync(
      path.join(dir, "llama", "fake-llama.script"),
      [
        "err main: model loaded",
        "err main: server is listening on http://{host}:{port} - starting the main loop",
        `flood ${floodLines} slot update_slots: id  0 | task 42 | line`,
        "err the last line before the crash",
        "crash",
      ].join("\n"),
    );
    app = await Zelvoro.launch({
      dir,
      display,
      env: { PATH: `${opener.bin}:${process.env.PATH}`, HOME: home },
    });
    await app.recordEvents(["status-event", "crash-event"]);
  });

  after(async () => {
    await app?.close();
    await display?.stop();
    if (home) fs.rmSync(home, { recursive: true, force: true });
    opener?.remove();
  });

  test("every line up to the crash is in the session's file", async () => {
    await app.invoke("start_server");
    await app.waitForEvent("status-event", "error", 120000);
    const [file] = await waitFor(
      () => {
        const files = sessionFiles(app.dir);
        const last = files.at(-1);
        return last &&
          fs.readFileSync(last, "utf8").includes("[崩溃] llama-server")
          ? files
          : null;
      },
      { what: "the crash line in the kept log", timeout: 60000 },
    );
    const lines = fs
      .readFileSync(file, "utf8")
      .split("\n")
      .filter(Boolean)
      .map((line) => (line.startsWith("====") ? line : line.slice(13)));
    assert.match(
      lines[0],
      /^==== Zelvoro \S+ · \d{4}-\d\d-\d\d \d\d:\d\d:\d\d ====$/,
    );
    assert.equal(lines[1], "[启动] 正在后台启动 llama-server...");
    const flood = lines.filter((line) => line.includes("| task 42 | line"));
    assert.equal(flood.length, floodLines);
    flood.forEach((line, i) =>
      assert.equal(
        line,
        `[stderr] slot update_slots: id  0 | task 42 | line ${i}`,
      ),
    );
    // The exit monitor's report may come before the reader's last lines: both are there.
    assert.ok(lines.includes("[stderr] the last line before the crash"));
    assert.ok(
      lines.some((line) => line.startsWith("[崩溃] llama-server 异常退出")),
    );
  });

  test("the crash dialog opens the kept log and exports it", async () => {
    await app.page.waitForSelector('[data-testid="crash-dialog"]');
    await app.screenshot("desktop-crash-dialog");
    const [file] = sessionFiles(app.dir).slice(-1);

    await click(app.page, "open-log-file");
    assert.deepEqual(await opener.waitForNotes(1), [`file://${file}`]);

    // The save dialog offers the session's name in the home folder; Enter takes it.
    await click(app.page, "export-log");
    const dialog = await waitFor(
      () => {
        try {
          return display
            .xdotool("search", "--onlyvisible", "--name", "^导出日志$")
            .trim()
            .split("\n")[0];
        } catch {
          return null; // xdotool exits 1 while nothing matches
        }
      },
      { what: "the save dialog" },
    );
    display.screenshot("desktop-export-dialog");
    // No window manager here: focus the dialog directly, then press Enter in it.
    display.xdotool("windowfocus", "--sync", dialog);
    display.xdotool("key", "Return");
    const exported = path.join(
      home,
      `zelvoro-${path.basename(file, ".log")}.log`,
    );
    await waitForText(app.page, "log-file-message", "✓ 日志已导出到");
    assert.equal(
      fs.readFileSync(exported, "utf8"),
      fs.readFileSync(file, "utf8"),
    );
  });
});

describe("start with the session", () => {
  let display;
  let app;
  let configHome;

  before(async () => {
    display = await Display.start({ tray: true });
    configHome = fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-xdg-"));
  });

  after(async () => {
    await app?.close();
    await display?.stop();
    if (configHome) fs.rmSync(configHome, { recursive: true, force: true });
  });

  test("the setting writes the autostart entry and removes it again", async () => {
    const dir = makePortableFolder({ server: null });
    app = await Zelvoro.launch({
      dir,
      display,
      env: { XDG_CONFIG_HOME: configHome },
    });
    const entry = path.join(configHome, "autostart", "zelvoro.desktop");
    const on = await app.invoke("save_config", {
      configJson: cpuConfig({ start_with_session: true }),
    });
    assert.deepEqual(on, { ok: true, value: null });
    assert.match(
      fs.readFileSync(entry, "utf8"),
      new RegExp(`\\nExec="${path.join(dir, exeName)}" --autostart\\n`),
    );

    await click(app.page, "nav-settings");
    await app.page.waitForSelector('[data-testid="file-locations"]');
    await app.page.evaluate(() =>
      document
        .querySelector('[data-testid="launch-settings"]')
        .scrollIntoView({ block: "start" }),
    );
    await app.screenshot("desktop-settings-portable");
    assert.equal(
      await app.page.$eval(
        '[data-testid="field-start_with_session"]',
        (box) => box.checked,
      ),
      true,
    );

    const off = await app.invoke("save_config", {
      configJson: cpuConfig({ start_with_session: false }),
    });
    assert.deepEqual(off, { ok: true, value: null });
    assert.equal(fs.existsSync(entry), false);
    await app.close();
    app = null;
  });

  test("started by the entry, Zelvoro waits in the tray without its window", async () => {
    const dir = makePortableFolder({ server: null });
    app = await Zelvoro.launch({
      dir,
      display,
      command: () => [path.join(dir, exeName), "--autostart"],
    });
    assert.deepEqual(await app.invoke("get_status"), {
      ok: true,
      value: "stopped",
    });
    const visible = () => {
      try {
        return display
          .xdotool("search", "--onlyvisible", "--name", "^Zelvoro v")
          .trim();
      } catch {
        return "";
      }
    };
    // The page answers, so the program is past its start; a shown window would be mapped.
    assert.equal(visible(), "");
    assert.equal(app.process.exitCode, null);
  });
});
