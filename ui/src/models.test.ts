import { describe, expect, it } from "vitest";
import {
  contextHint,
  estimateMemory,
  fitsInMemory,
  formatBytes,
  formatContext,
  formatParameters,
  gpuLayersHint,
  modelTitle,
} from "./models";
import { brokenEntry, modelEntry } from "./test/modelEntries";

describe("formatting", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.00 KB"],
    [9246336, "8.82 MB"],
    [1048575, "1.00 MB"],
    [4683073952, "4.36 GB"],
    [47 * 2 ** 30, "47.0 GB"],
    [256 * 2 ** 20, "256 MB"],
  ])("%d bytes read as %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    ["8x7B", 46702792704, "8x7B"],
    ["", 7615616512, "7.62B"],
    ["", 4178240, "4.18M"],
    ["", 135000, "135K"],
    ["", 1.5e12, "1.5T"],
    ["", 999, "999"],
    ["", 0, "—"],
  ])(
    "label %j with %d parameters reads as %s",
    (size_label, parameter_count, text) => {
      expect(
        formatParameters(modelEntry({ size_label, parameter_count })),
      ).toBe(text);
    },
  );

  it.each([
    [2048, "2K"],
    [131072, "128K"],
    [4000, "4000"],
    [null, "—"],
    [0, "—"],
  ])("context %j reads as %s", (tokens, text) => {
    expect(formatContext(tokens)).toBe(text);
  });

  it("titles a model by its own name, else by its file name", () => {
    expect(modelTitle(modelEntry())).toBe("Qwen2.5 7B Instruct");
    expect(modelTitle(modelEntry({ name: "", file: "a-b.Q4.GGUF" }))).toBe(
      "a-b.Q4",
    );
  });
});

describe("context hint", () => {
  it.each([
    [4096, "模型训练长度: 32768", false],
    [32768, "模型训练长度: 32768", false],
    [65536, "⚠ 超过模型训练长度 32768，回答质量可能下降", true],
    [0, "自动 = 模型训练长度 32768，内存不足时由服务器缩小", false],
    ["", "模型训练长度: 32768", false],
  ])("context size %j: %s", (size, text, warning) => {
    expect(contextHint(size, modelEntry())).toEqual({ text, warning });
  });

  it("says nothing without a trained length", () => {
    expect(contextHint(4096, null)).toBeNull();
    expect(contextHint(4096, modelEntry({ context_length: null }))).toBeNull();
  });
});

describe("GPU layers hint", () => {
  it.each([
    [99, "vulkan", 33, "99 = 全部 33 层"],
    [33, "vulkan", 33, "33 = 全部 33 层"],
    [20, "vulkan", 33, "20 / 33 层放到 GPU"],
    [0, "vulkan", 33, "0 = 全部在 CPU 上运行（模型共 33 层）"],
    [
      -1,
      "vulkan",
      33,
      "自动 = 由服务器按显存决定放到 GPU 的层数（模型共 33 层）",
    ],
    [-1, "cpu", 33, "CPU 后端不使用此项（模型共 33 层）"],
    ["abc", "vulkan", 33, "模型共 33 层"],
    [99, "cpu", 33, "CPU 后端不使用此项（模型共 33 层）"],
  ])("%j layers on %s of %d: %s", (layers, backend, total, text) => {
    const model = modelEntry({ offloadable_layers: total });
    expect(gpuLayersHint(layers, model, backend)).toBe(text);
  });

  it("says nothing when the layer count is not known", () => {
    expect(gpuLayersHint(99, null, "vulkan")).toBeNull();
    expect(
      gpuLayersHint(99, modelEntry({ offloadable_layers: null }), "vulkan"),
    ).toBeNull();
  });
});

describe("memory estimate", () => {
  it("adds the key/value cache of the chosen context to the weights", () => {
    expect(estimateMemory(modelEntry(), 8192)).toEqual({
      weights: 4683073952,
      kvCache: 57344 * 8192,
      total: 4683073952 + 57344 * 8192,
      contextTokens: 8192,
    });
  });

  it("takes the trained length for a context size of 0", () => {
    expect(estimateMemory(modelEntry(), 0)?.kvCache).toBe(57344 * 32768);
  });

  it("counts the weights alone when the cache size is unknown", () => {
    const estimate = estimateMemory(
      modelEntry({ kv_cache_bytes_per_token: null }),
      4096,
    );
    expect(estimate).toMatchObject({ kvCache: null, total: 4683073952 });
  });

  it("gives nothing for an unusable model or a context that is not a number", () => {
    expect(
      estimateMemory(brokenEntry("x.gguf", "文件是空的"), 4096),
    ).toBeNull();
    expect(estimateMemory(modelEntry(), "")).toBeNull();
    expect(estimateMemory(null, 4096)).toBeNull();
  });

  it.each([
    [6e9, true],
    [5e9, false],
  ])("fits in %d available bytes: %s", (available, fits) => {
    const estimate = estimateMemory(modelEntry(), 8192)!;
    expect(
      fitsInMemory(estimate, { total_bytes: 8e9, available_bytes: available }),
    ).toBe(fits);
  });
});
