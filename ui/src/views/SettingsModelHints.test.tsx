import { act, fireEvent, render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it } from "vitest";
import { PAGE_DEFAULTS, type ServerConfig } from "../config";
import { FakeBridge } from "../test/fakeBridge";
import { settle, useFakeBridge } from "../test/harness";
import { brokenEntry, modelEntry } from "../test/modelEntries";
import { SettingsView } from "./SettingsView";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = useFakeBridge();
});

const GIB = 2 ** 30;
// Llama 3 8B at Q4_K_M: 32 blocks (33 offloadable layers), 128 KiB a token.
const LLAMA = modelEntry({
  path: "/portable/models/llama3.gguf",
  file: "llama3.gguf",
  name: "Meta Llama 3 8B Instruct",
  architecture: "llama",
  size_label: "8B",
  context_length: 8192,
  block_count: 32,
  offloadable_layers: 33,
  kv_cache_bytes_per_token: 131072,
  file_size: 4.58 * GIB,
});

// A configuration that holds numbers, as one from before "自动" does.
const STORED: ServerConfig = {
  ...PAGE_DEFAULTS,
  model_path: "models/llama3.gguf",
  api_port: 58088,
  context_size: 4096,
  gpu_layers: 99,
};

async function renderSettings({
  model = LLAMA as unknown,
  availableGiB = 16,
  stored = STORED,
} = {}) {
  bridge.answerWith("get_config", stored);
  bridge.answerWith("inspect_model", model);
  bridge.answerWith("get_system_memory", {
    total_bytes: 32 * GIB,
    available_bytes: availableGiB * GIB,
  });
  render(<SettingsView apiPort={58088} />);
  await settle();
}

const text = (id: string) => screen.getByTestId(id).textContent;
const type = (name: string, value: string) =>
  fireEvent.input(screen.getByTestId(`field-${name}`), { target: { value } });

describe("settings that know the model", () => {
  it("read the model the path field names, and read it again when the path changes", async () => {
    await renderSettings();
    const asked = () =>
      bridge.sent
        .filter((e) => e.command === "inspect_model")
        .map((e) => e.args);
    expect(asked().at(-1)).toEqual({ path: "models/llama3.gguf" });
    expect(text("model-summary")).toBe(
      "✓ Meta Llama 3 8B Instruct · llama · 8B · Q4_K_M · 4.58 GB · 上下文 8K",
    );

    bridge.answerWith(
      "inspect_model",
      brokenEntry("other.gguf", "不是 GGUF 模型文件"),
    );
    type("model_path", "models/other.gguf");
    await settle();
    expect(asked().at(-1)).toEqual({ path: "models/other.gguf" });
    expect(text("model-summary")).toBe("⚠ 不是 GGUF 模型文件");
    expect(screen.queryByTestId("memory-estimate")).toBeNull();
  });

  it("drop an answer about a path that is no longer in the field", async () => {
    bridge.answerWith("get_config", STORED);
    render(<SettingsView apiPort={58088} />);
    await settle();
    // Two questions open: the page default's empty path, then the stored one.
    const [first, second] = bridge.sent.filter(
      (e) => e.command === "inspect_model",
    );
    await act(() => {
      bridge.answer(second!.requestId, true, LLAMA);
      bridge.answer(
        first!.requestId,
        true,
        brokenEntry("x.gguf", "文件是空的"),
      );
    });
    await settle();
    expect(text("model-summary")).toContain("Meta Llama 3 8B Instruct");
  });

  it.each([
    ["4096", "模型训练长度: 8192", false],
    ["16384", "⚠ 超过模型训练长度 8192，回答质量可能下降", true],
    ["0", "自动 = 模型训练长度 8192，内存不足时由服务器缩小", false],
  ])("context size %s: %s", async (size, hint, warning) => {
    await renderSettings();
    type("context_size", size);
    await settle();
    expect(text("context-hint")).toBe(hint);
    expect(
      screen.getByTestId("context-hint").className.includes("warning"),
    ).toBe(warning);
  });

  it.each([
    ["99", "vulkan", "99 = 全部 33 层"],
    ["10", "vulkan", "10 / 33 层放到 GPU"],
    ["99", "cpu", "CPU 后端不使用此项（模型共 33 层）"],
  ])("GPU layers %s on %s: %s", async (layers, backend, hint) => {
    await renderSettings({ stored: { ...STORED, backend } });
    type("gpu_layers", layers);
    await settle();
    expect(text("gpu-layers-hint")).toBe(hint);
  });

  it("estimates weights plus cache against free memory", async () => {
    await renderSettings();
    expect(text("memory-needed")).toBe(
      "预计需要内存 约 5.08 GB（模型 4.58 GB + KV 缓存 512 MB，上下文 4096）",
    );
    expect(text("memory-available")).toBe("可用内存 16.0 GB / 共 32.0 GB");
    expect(screen.queryByTestId("memory-warning")).toBeNull();
  });

  it.each([
    [
      "vulkan",
      "⚠ 可用内存可能不够：放到 GPU 的层占用显存，其余的仍需内存；可减小 Context Size 或换更小的量化",
    ],
    [
      "cpu",
      "⚠ 可用内存不够，启动可能失败或非常慢；可减小 Context Size 或换更小的量化",
    ],
  ])("warns on %s when the estimate does not fit", async (backend, warning) => {
    await renderSettings({ availableGiB: 6, stored: { ...STORED, backend } });
    expect(screen.queryByTestId("memory-warning")).toBeNull();
    // 4096 tokens (512 MB of cache) fit in the 6 GB free; 32768 tokens (4 GB) do not.
    type("context_size", "32768");
    await settle();
    expect(text("memory-needed")).toContain("KV 缓存 4.00 GB，上下文 32768");
    expect(text("memory-warning")).toBe(warning);
  });

  it("show nothing of the kind while no model is known", async () => {
    await renderSettings({ model: { path: "" } });
    for (const id of [
      "model-summary",
      "context-hint",
      "gpu-layers-hint",
      "memory-estimate",
    ]) {
      expect(screen.queryByTestId(id)).toBeNull();
    }
  });
});
