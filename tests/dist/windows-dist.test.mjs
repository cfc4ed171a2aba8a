// scripts/make-windows-dist.sh, as make windows-dist runs it, with the cross-built server taken
// from a cache of the test's own: the folder's layout, and a zip that two runs make alike.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, "../..");

const SERVER = {
  "llama-server.exe": "MZ server",
  "ggml-cpu.dll": "MZ cpu",
  "libstdc++-6.dll": "MZ runtime",
  "SOURCE.txt": "node-llama-cpp 0.0.0 abc windows-x86_64 mingw-w64\n",
};

function run(args, env) {
  return execFileSync("bash", [path.join(root, "scripts/make-windows-dist.sh"), ...args], {
    env: { ...process.env, ...env },
    encoding: "utf8",
    timeout: 120_000,
  });
}

test("the portable folder's parts and their zip", { timeout: 300_000 }, (t) => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-windows-dist-"));
  t.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
  const cache = path.join(scratch, "cache");
  const env = { ZELVORO_CACHE: cache };
  const cached = execFileSync(
    "bash",
    [path.join(root, "llama-build/build-windows.sh"), "--print-dir"],
    { env: { ...process.env, ...env }, encoding: "utf8", timeout: 60_000 },
  ).trim();
  assert.ok(cached.startsWith(path.join(cache, "llama-server-windows") + "/"), cached);
  fs.mkdirSync(path.join(cached, "bin"), { recursive: true });
  for (const [name, content] of Object.entries(SERVER)) {
    fs.writeFileSync(path.join(cached, "bin", name), content);
  }
  fs.writeFileSync(path.join(cached, "done"), "");
  const page = path.join(scratch, "page");
  fs.mkdirSync(page);
  fs.writeFileSync(path.join(page, "index.html"), "<p>chat</p>");
  const versionFile = path.join(scratch, "version.txt");
  fs.writeFileSync(versionFile, "9.8.7\n");

  const zips = [];
  for (const run_ of ["first", "second"]) {
    const out = path.join(scratch, run_);
    run([versionFile, out, page], env);
    const folder = path.join(out, "zelvoro-9.8.7-windows-x86_64");
    for (const [name, content] of Object.entries(SERVER)) {
      assert.equal(fs.readFileSync(path.join(folder, "llama", name), "utf8"), content, name);
    }
    assert.equal(
      fs.readFileSync(path.join(folder, "llama/README.txt"), "utf8"),
      fs.readFileSync(path.join(root, "dist-template/llama-windows/README.txt"), "utf8"),
    );
    assert.ok(
      fs
        .readFileSync(path.join(folder, "models/tiny-random-llama.gguf"))
        .equals(fs.readFileSync(path.join(root, "dist-template/models/tiny-random-llama.gguf"))),
    );
    assert.equal(fs.readFileSync(path.join(folder, "webui/index.html"), "utf8"), "<p>chat</p>");
    const zip = path.join(out, "zelvoro-9.8.7-windows-x86_64-parts.zip");
    const listing = execFileSync("unzip", ["-Z1", zip], { encoding: "utf8", timeout: 60_000 })
      .trim()
      .split("\n");
    assert.ok(
      listing.every((entry) => entry.startsWith("zelvoro-9.8.7-windows-x86_64/")),
      listing.join("\n"),
    );
    assert.ok(listing.includes("zelvoro-9.8.7-windows-x86_64/llama/llama-server.exe"));
    zips.push(crypto.createHash("sha256").update(fs.readFileSync(zip)).digest("hex"));
  }
  assert.equal(zips[0], zips[1], "two runs of one commit make the same zip");
});
