import { describe, expect, it } from "vitest";
import {
  backendLabel,
  isStartStage,
  parseBackendDetail,
  serverChoices,
  stageIndex,
} from "./startProgress";

describe("start stages", () => {
  it.each([
    ["launching", 0],
    ["loading-model", 1],
    ["initializing", 2],
    ["listening", 3],
    ["Launching", -1],
    ["ready", -1],
    ["", -1],
    [2, -1],
    [null, -1],
    [{ stage: "launching" }, -1],
  ])("%j is stage %i", (value, index) => {
    expect(stageIndex(value)).toBe(index);
    expect(isStartStage(value)).toBe(index >= 0);
  });
});

describe("back end detail", () => {
  const long = "x".repeat(200);

  it.each([
    {
      name: "Vulkan with device and layers",
      payload: {
        backend: "vulkan",
        device: "llvmpipe",
        offloaded: 3,
        total: 3,
      },
      label: "Vulkan · llvmpipe · 3/3 层",
    },
    {
      name: "some layers on the GPU",
      payload: { backend: "vulkan", device: "RTX", offloaded: 20, total: 33 },
      label: "Vulkan · RTX · 20/33 层",
    },
    {
      name: "no layers on the GPU",
      payload: { backend: "vulkan", device: "RTX", offloaded: 0, total: 33 },
      label: "Vulkan · RTX · 0/33 层",
    },
    {
      name: "Vulkan without layer counts",
      payload: { backend: "vulkan", device: "AMD Radeon RX 6600" },
      label: "Vulkan · AMD Radeon RX 6600",
    },
    {
      name: "only one of the counts",
      payload: { backend: "vulkan", device: "RTX", offloaded: 33 },
      label: "Vulkan · RTX",
    },
    {
      name: "counts that are no whole numbers",
      payload: { backend: "vulkan", device: "RTX", offloaded: 1.5, total: 3 },
      label: "Vulkan · RTX",
    },
    {
      name: "counts given as text",
      payload: { backend: "vulkan", device: "RTX", offloaded: "3", total: "3" },
      label: "Vulkan · RTX",
    },
    {
      name: "a negative count",
      payload: { backend: "vulkan", device: "RTX", offloaded: -1, total: 3 },
      label: "Vulkan · RTX",
    },
    {
      name: "more offloaded than there are",
      payload: { backend: "vulkan", device: "RTX", offloaded: 34, total: 33 },
      label: "Vulkan · RTX",
    },
    {
      name: "Vulkan without a device",
      payload: { backend: "vulkan", device: "  " },
      label: "Vulkan",
    },
    {
      name: "a device that is no text",
      payload: { backend: "vulkan", device: 7 },
      label: "Vulkan",
    },
    {
      name: "a runaway device name",
      payload: { backend: "vulkan", device: long },
      label: `Vulkan · ${"x".repeat(79)}…`,
    },
    {
      name: "the CPU, with a device and layers it does not use",
      payload: { backend: "cpu", device: "llvmpipe", offloaded: 3, total: 3 },
      label: "CPU",
    },
  ])("labels $name", ({ payload, label }) => {
    const detail = parseBackendDetail(payload);
    expect(detail).not.toBeNull();
    expect(backendLabel(detail!)).toBe(label);
  });

  it("keeps the reason whole and trimmed", () => {
    expect(
      parseBackendDetail({ backend: "cpu", reason: ` ${long}\n` }),
    ).toEqual({ backend: "cpu", reason: long });
    expect(parseBackendDetail({ backend: "cpu", reason: "" })).toEqual({
      backend: "cpu",
    });
  });

  it.each([
    ["nothing", null],
    ["a text", "vulkan"],
    ["a list", ["vulkan"]],
    ["no back end", { device: "RTX" }],
    ["another back end", { backend: "metal", device: "M2" }],
    ["a back end in capitals", { backend: "Vulkan" }],
  ])("refuses %s", (_name, payload) => {
    expect(parseBackendDetail(payload)).toBeNull();
  });
});

describe("what the server chose", () => {
  it.each([
    [
      { backend: "cpu", slots: 4, context_per_slot: 4096 },
      ["每个槽位上下文 4096 tokens × 4 个槽位"],
    ],
    [
      { backend: "vulkan", slots: 1, context_per_slot: 8192 },
      ["每个槽位上下文 8192 tokens × 1 个槽位", "GPU 层数: 服务器未报告"],
    ],
    [{ backend: "vulkan", offloaded: 20, total: 33 }, ["上下文: 服务器未报告"]],
    [
      { backend: "cpu", slots: 0, context_per_slot: 4096 },
      ["上下文: 服务器未报告"],
    ],
    [
      { backend: "cpu", slots: 4, context_per_slot: "4096" },
      ["上下文: 服务器未报告"],
    ],
  ])("%j says %j", (payload, expected) => {
    expect(serverChoices(parseBackendDetail(payload)!)).toEqual(expected);
  });
});
