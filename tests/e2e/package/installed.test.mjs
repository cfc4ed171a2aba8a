// The Debian package installed on this machine (scripts/test-package.sh installs and purges it):
// the zelvoro command started by an ordinary user under Xvfb, the real server started from it,
// and where its files went. Also the portable archive, unpacked and started.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { Display, Zelvoro, cpuConfig, freePort, waitFor } from "../harness.mjs";

const user = process.env.ZELVORO_TEST_USER;
const version = process.env.ZELVORO_VERSION;
const model = process.env.ZELVORO_TEST_MODEL;
const archive = process.env.ZELVORO_ARCHIVE;
const installDir = "/opt/zelvoro";

assert.ok(
  user && version && model && archive,
  "run by scripts/test-package.sh",
);

const uid = Number(execFileSync("id", ["-u", user]).toString());
const gid = Number(execFileSync("id", ["-g", user]).toString());
const home = execFileSync("getent", ["passwd", user])
  .toString()
  .trim()
  .split(":")[5];
const configDir = path.join(home, ".config", "zelvoro");
const dataDir = path.join(home, ".local", "share", "zelvoro");

// Every file under the folder with its size and modification time.
function listing(dir) {
  return execFileSync("find", [dir, "-printf", "%p %s %T@ %m\n"])
    .toString()
    .split("\n")
    .sort();
}

// Makes a folder and file for the test user, as the user would have them.
function writeAsUser(file, bytes) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes);
  let dir = path.dirname(file);
  while (dir.startsWith(home) && dir !== home) {
    fs.chownSync(dir, uid, gid);
    dir = path.dirname(dir);
  }
  fs.chownSync(file, uid, gid);
}

// Only one Zelvoro runs on a machine (it holds 127.0.0.1:58081). On a machine shared with other
// test runs the guard may be taken for a while: wait until it is free again and try once more.
async function launchWhenFree(options) {
  const deadline = Date.now() + 300000;
  for (;;) {
    try {
      return await Zelvoro.launch(options);
    } catch (error) {
      if (!/already running/.test(String(error)) || Date.now() > deadline)
        throw error;
      await waitFor(
        () =>
          new Promise((resolve) => {
            const probe = net.connect(58081, "127.0.0.1");
            probe.once("connect", () => {
              probe.destroy();
              resolve(false);
            });
            probe.once("error", () => resolve(true));
          }),
        { timeout: 300000, interval: 500, what: "the single-instance port" },
      );
    }
  }
}

describe("the installed package, run by an ordinary user", () => {
  let display;
  let app;
  let optBefore;

  before(async () => {
    optBefore = listing(installDir);
    display = await Display.start();
    app = await launchWhenFree({
      dir: installDir,
      display,
      // A clean environment, as a desktop session gives it: the user's home, no XDG overrides.
      command: (debugPort) => [
        "runuser",
        "-u",
        user,
        "--",
        "env",
        "-i",
        `HOME=${home}`,
        `USER=${user}`,
        `LOGNAME=${user}`,
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "LANG=C.UTF-8",
        `DISPLAY=${display.name}`,
        "QT_QPA_PLATFORM=xcb",
        `QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:${debugPort}`,
        ...(process.env.ZELVORO_TEST_NO_SANDBOX
          ? ["QTWEBENGINE_DISABLE_SANDBOX=1"]
          : []),
        "zelvoro",
      ],
    });
  });

  after(async () => {
    await app?.close();
    await display?.stop();
  });

  test("the zelvoro command is the installed program, running as the user", async () => {
    const pid = app.process.pid;
    const zelvoro = await waitFor(
      () =>
        fs
          .readdirSync("/proc")
          .filter((entry) => /^\d+$/.test(entry))
          .find((entry) => {
            try {
              return (
                fs.readlinkSync(`/proc/${entry}/exe`) ===
                  `${installDir}/zelvoro` &&
                fs.statSync(`/proc/${entry}`).uid === uid
              );
            } catch {
              return false;
            }
          }),
      { what: `zelvoro running as ${user} (launcher ${pid})` },
    );
    assert.ok(zelvoro);
    assert.deepEqual(await app.invoke("get_app_version"), {
      ok: true,
      value: version,
    });
  });

  test("its files are in the user's folders", async () => {
    const answer = await app.invoke("get_app_paths");
    assert.equal(answer.ok, true, answer.error);
    assert.equal(answer.value.layout, "installed");
    assert.equal(answer.value.program_dir, installDir);
    assert.equal(answer.value.config_file, path.join(configDir, "config.json"));
    assert.deepEqual(answer.value.model_dirs, [
      path.join(dataDir, "models"),
      path.join(installDir, "models"),
    ]);
    assert.equal(answer.value.webui_dir, path.join(installDir, "webui"));
    assert.equal(answer.value.log_dir, path.join(dataDir, "logs"));
    assert.equal(
      answer.value.autostart_entry,
      path.join(home, ".config", "autostart", "zelvoro.desktop"),
    );
    // The page's first get_config wrote the defaults.
    const config = path.join(configDir, "config.json");
    await waitFor(() => fs.existsSync(config), { what: "config.json" });
    assert.equal(fs.statSync(config).uid, uid);
  });

  test("it starts the real server it ships with a model from the user's folder", async () => {
    writeAsUser(
      path.join(dataDir, "models", path.basename(model)),
      fs.readFileSync(model),
    );
    const port = await freePort();
    const saved = await app.invoke("save_config", {
      configJson: cpuConfig({ api_port: port, start_with_session: true }),
    });
    assert.deepEqual(saved, { ok: true, value: null });

    await app.recordEvents(["status-event", "log-event"]);
    assert.deepEqual(await app.invoke("start_server"), {
      ok: true,
      value: "starting",
    });
    await app.waitForEvent("status-event", "running", 180000);

    const servers = fs
      .readdirSync("/proc")
      .filter((entry) => /^\d+$/.test(entry))
      .filter((entry) => {
        try {
          return (
            fs.readlinkSync(`/proc/${entry}/exe`) ===
            `${installDir}/llama/llama-server`
          );
        } catch {
          return false;
        }
      });
    try {
      assert.equal(servers.length, 1, "one llama-server from the package");
      assert.equal(fs.statSync(`/proc/${servers[0]}`).uid, uid);
      const health = await fetch(`http://127.0.0.1:${port}/health`);
      assert.equal(health.status, 200);
      await app.screenshot("package-installed-dashboard");
    } finally {
      assert.deepEqual(await app.invoke("stop_server"), {
        ok: true,
        value: "stopping",
      });
      await app.waitForEvent("status-event", "stopped", 30000);
    }
  });

  test("the server's log is kept in the user's data folder", async () => {
    const logs = path.join(dataDir, "logs");
    const file = await waitFor(
      () => {
        const sessions = fs.existsSync(logs)
          ? fs.readdirSync(logs).filter((name) => name.endsWith(".log"))
          : [];
        for (const name of sessions.sort().reverse()) {
          const text = fs.readFileSync(path.join(logs, name), "utf8");
          if (text.includes("[进程] llama-server"))
            return path.join(logs, name);
        }
        return null;
      },
      { what: "the kept log of the session", timeout: 30000 },
    );
    const text = fs.readFileSync(file, "utf8");
    assert.match(text, /^==== Zelvoro /);
    assert.match(text, /\[启动\] 正在后台启动 llama-server\.\.\./);
    assert.match(text, /\[启动\] llama-server -m=\S*tiny-random-llama\.gguf /);
    assert.match(text, /listening on http:\/\/127\.0\.0\.1:/);
    assert.equal(fs.statSync(file).uid, uid);
  });

  test("the autostart entry follows the setting", async () => {
    const entry = path.join(home, ".config", "autostart", "zelvoro.desktop");
    const text = fs.readFileSync(entry, "utf8");
    assert.match(text, /\nExec="\/opt\/zelvoro\/zelvoro" --autostart\n/);
    assert.equal(fs.statSync(entry).uid, uid);
    const saved = await app.invoke("save_config", {
      configJson: cpuConfig({ start_with_session: false }),
    });
    assert.deepEqual(saved, { ok: true, value: null });
    assert.equal(fs.existsSync(entry), false);
  });

  test("the settings show where each file is", async () => {
    await app.page.click('[data-testid="nav-settings"]');
    await app.page.waitForSelector('[data-testid="file-locations"]');
    await app.page.evaluate(() =>
      document
        .querySelector('[data-testid="launch-settings"]')
        .scrollIntoView({ block: "start" }),
    );
    await app.screenshot("package-installed-settings");
    const layout = await app.page.$eval(
      '[data-testid="location-layout"]',
      (element) => element.textContent,
    );
    assert.match(layout, /^安装模式/);
  });

  test("nothing was written into the program's folder", async () => {
    await app.close();
    assert.deepEqual(listing(installDir), optBefore);
  });
});

describe("the portable archive", () => {
  let display;
  let app;
  let folder;
  let unpackedEntries;

  before(async () => {
    const unpacked = fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-archive-"));
    execFileSync("tar", ["-xzf", archive, "-C", unpacked]);
    const [top] = fs.readdirSync(unpacked);
    assert.equal(top, `zelvoro-${version}-linux-x86_64`);
    folder = path.join(unpacked, top);
    unpackedEntries = fs.readdirSync(folder).sort();
    display = await Display.start();
    app = await launchWhenFree({ dir: folder, display });
  });

  after(async () => {
    await app?.close();
    await display?.stop();
    if (folder)
      fs.rmSync(path.dirname(folder), { recursive: true, force: true });
  });

  test("unpacks to a folder where ./zelvoro starts and keeps its files beside itself", async () => {
    assert.deepEqual(unpackedEntries, ["llama", "models", "webui", "zelvoro"]);
    assert.deepEqual(await app.invoke("get_app_version"), {
      ok: true,
      value: version,
    });
    const answer = await app.invoke("get_app_paths");
    assert.equal(answer.value.layout, "portable");
    assert.equal(answer.value.config_file, path.join(folder, "config.json"));
    await waitFor(() => fs.existsSync(path.join(folder, "config.json")), {
      what: "config.json beside the program",
    });
    assert.ok(fs.existsSync(path.join(folder, "llama", "llama-server")));
  });
});
