// @vitest-environment node
import { describe, expect, it } from "vitest";
import { panelLineKind, viewerLineKind, type LineKind } from "./lineKinds";

// [line, kind in the floating panel, kind in the dashboard viewer]
const cases: Array<[string, LineKind, LineKind]> = [
  ["[stderr] Vulkan error: device lost", "error", "error"],
  ["[stderr] ggml_vulkan: Found 1 Vulkan devices", "warn", "plain"],
  ["Error: model not found", "error", "error"],
  ["ERR something", "error", "error"],
  ["[崩溃] 进程退出", "error", "plain"],
  ["[错误] 异常退出", "error", "plain"],
  ["warning: low memory", "warn", "warn"],
  ["Warn about it", "warn", "warn"],
  ["WARN big", "warn", "warn"],
  ["main: INFO model loaded", "info", "info"],
  ["print_info: file type", "info", "info"],
  ["[启动] 正在后台启动 llama-server...", "info", "server"],
  ["llama_model_loader: loaded meta data", "server", "server"],
  ["main: server is listening", "server", "server"],
  ["[stderr] slot update", "server", "plain"],
  ["[进程] PID 1234", "plain", "plain"],
  ["", "plain", "plain"],
  ["ERROR in caps", "error", "error"],
  ["error and warn: error wins", "error", "error"],
  ["warn and INFO: warn wins", "warn", "warn"],
  ["info on the llama server: info wins", "info", "info"],
  ["INFOrmal Warn", "warn", "warn"],
  ["eRRor and LLAMA and Server", "plain", "plain"],
];

describe("line kinds", () => {
  it.each(cases)(
    "%j is %s in the panel and %s in the viewer",
    (line, panel, viewer) => {
      expect(panelLineKind(line)).toBe(panel);
      expect(viewerLineKind(line)).toBe(viewer);
    },
  );
});
