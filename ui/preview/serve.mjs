// Serves the built page (ui/dist) on 127.0.0.1 with a fake shell in place of
// Qt's web channel, for looking at the page in a plain browser. Not shipped.
//
//   node preview/serve.mjs [port]     then open http://127.0.0.1:PORT/?scene=dashboard
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const dist = process.env.PREVIEW_DIST ?? join(here, "..", "dist");
const transcript = join(
  here,
  "..",
  "..",
  "tests",
  "data",
  "llama-server-output",
  "2026-vulkan-build-no-usable-device.stderr",
);
const port = Number(process.argv[2] ?? 5179);

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json; charset=utf-8",
};

async function sampleLines() {
  try {
    const text = await readFile(
      process.env.PREVIEW_TRANSCRIPT ?? transcript,
      "utf8",
    );
    return text
      .split("\n")
      .filter(Boolean)
      .map((line) => `[stderr] ${line}`);
  } catch {
    return ["[stderr] (no transcript found)"];
  }
}

createServer(async (request, response) => {
  const path = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
  try {
    let body;
    let file = path;
    if (path === "/" || path === "/index.html") {
      const html = await readFile(join(dist, "index.html"), "utf8");
      body = html.replace(
        "qrc:///qtwebchannel/qwebchannel.js",
        "./preview/fake-qwebchannel.js",
      );
      file = "/index.html";
    } else if (path === "/preview/fake-qwebchannel.js") {
      body = await readFile(join(here, "fake-qwebchannel.js"));
    } else if (path === "/preview/lines.json") {
      body = JSON.stringify(await sampleLines());
    } else {
      const resolved = normalize(join(dist, path));
      if (!resolved.startsWith(dist)) throw new Error("outside dist");
      body = await readFile(resolved);
    }
    response.writeHead(200, {
      "content-type": types[extname(file)] ?? "application/octet-stream",
    });
    response.end(body);
  } catch {
    response.writeHead(404);
    response.end();
  }
}).listen(port, "127.0.0.1", () => {
  console.log(`preview on http://127.0.0.1:${port}/`);
});
