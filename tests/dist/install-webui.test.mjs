// scripts/install-webui.sh, as make dist runs it: the chat page goes into webui/ only where
// that folder holds nothing of the user's.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";

const here = path.dirname(new URL(import.meta.url).pathname);
const script = path.resolve(here, "../../scripts/install-webui.sh");
const manifest = ".zelvoro-webui.sha256";

// The page that versions before the chat page put into webui/.
const PLACEHOLDER = `<!doctype html>
<html lang="zh-CN">
  <head>
    <meta charset="utf-8" />
    <title>Zelvoro WebUI</title>
    <style>
      body { font-family: system-ui, sans-serif; background: #1a1a2e; color: #e0e0e0; margin: 3rem; }
      code { color: #5dade2; }
    </style>
  </head>
  <body>
    <h1>Zelvoro WebUI</h1>
    <p>This folder (<code>webui</code> beside zelvoro) is served on <code>http://127.0.0.1:58080</code>.</p>
    <p>Replace this page with the web interface you want to use with your local server.</p>
  </body>
</html>
`;

function writeTree(dir, files) {
  for (const [name, content] of Object.entries(files)) {
    const file = path.join(dir, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
  }
}

/** Every file under dir (the manifest left out) with its content. */
function readTree(dir) {
  const tree = {};
  for (const entry of fs.readdirSync(dir, {
    recursive: true,
    withFileTypes: true,
  })) {
    if (!entry.isFile() || entry.name === manifest) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    tree[path.relative(dir, file)] = fs.readFileSync(file, "utf8");
  }
  return tree;
}

const BUILD_1 = {
  "index.html": "<p>chat 1</p>",
  "assets/index-aaaa.js": "one()",
  "assets/index-aaaa.css": "p{}",
};
const BUILD_2 = {
  "index.html": "<p>chat 2</p>",
  "assets/index-bbbb.js": "two()",
  "favicon.svg": "<svg/>",
};

function scratch() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "zelvoro-webui-"));
  const build = (files) => {
    const dir = fs.mkdtempSync(path.join(root, "build-"));
    writeTree(dir, files);
    return dir;
  };
  const webui = path.join(root, "dist", "webui");
  const install = (buildDir) =>
    execFileSync("bash", [script, buildDir, webui], { encoding: "utf8" });
  return { root, build, webui, install };
}

// How the folder looks before make dist runs, and whether it counts as the user's.
const CASES = [
  { name: "a missing folder", before: null, users: false },
  { name: "an empty folder", before: {}, users: false },
  {
    name: "the old placeholder page",
    before: { "index.html": PLACEHOLDER },
    users: false,
  },
  { name: "an earlier copy of the chat page", before: "build 1", users: false },
  {
    name: "the user's own site",
    before: { "index.html": "<h1>mine</h1>", "app.js": "mine()" },
    users: true,
  },
  {
    name: "the placeholder page edited by the user",
    before: { "index.html": PLACEHOLDER.replace("Replace", "I replaced") },
    users: true,
  },
  {
    name: "the placeholder page with a file of the user's beside it",
    before: { "index.html": PLACEHOLDER, "notes.txt": "mine" },
    users: true,
  },
  {
    name: "the chat page with a file the user changed",
    before: "build 1",
    change: (webui) =>
      fs.writeFileSync(path.join(webui, "index.html"), "<p>my edit</p>"),
    users: true,
  },
  {
    name: "the chat page with a file the user added",
    before: "build 1",
    change: (webui) =>
      writeTree(webui, { "assets/mine.js": "mine()" }),
    users: true,
  },
  {
    name: "the chat page with a file the user removed",
    before: "build 1",
    change: (webui) => fs.rmSync(path.join(webui, "assets/index-aaaa.css")),
    users: true,
  },
  {
    name: "the chat page with a file replaced by a link",
    before: "build 1",
    change: (webui) => {
      const file = path.join(webui, "assets/index-aaaa.js");
      fs.renameSync(file, path.join(webui, "..", "moved.js"));
      fs.symlinkSync(path.join(webui, "..", "moved.js"), file);
    },
    users: true,
  },
];

for (const { name, before, change, users } of CASES) {
  test(`${name}: ${users ? "kept" : "replaced by the chat page"}`, () => {
    const { root, build, webui, install } = scratch();
    try {
      if (before === "build 1") install(build(BUILD_1));
      else if (before !== null) {
        fs.mkdirSync(webui, { recursive: true });
        writeTree(webui, before);
      }
      change?.(webui);
      const was = fs.existsSync(webui) ? readTree(webui) : null;

      const output = install(build(BUILD_2));

      if (users) {
        assert.deepEqual(readTree(webui), was);
        assert.match(output, /Keeping the web site already in/);
      } else {
        assert.deepEqual(readTree(webui), BUILD_2);
        assert.ok(fs.existsSync(path.join(webui, manifest)));
        assert.equal(fs.existsSync(path.join(webui, "assets/index-aaaa.js")), false);
      }
    } finally {
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
}

test("a rebuild of the same page changes nothing but keeps it recognised", () => {
  const { root, build, webui, install } = scratch();
  try {
    const dir = build(BUILD_1);
    install(dir);
    install(dir);
    install(build(BUILD_2));
    assert.deepEqual(readTree(webui), BUILD_2);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test("refuses to run without a built page", () => {
  const { root, webui } = scratch();
  try {
    assert.throws(() =>
      execFileSync("bash", [script, path.join(root, "nothing"), webui], {
        stdio: "pipe",
      }),
    );
    assert.equal(fs.existsSync(webui), false);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});
