// @vitest-environment node
import { describe, expect, it } from "vitest";
import { modelNameFromPath, readNumberInput } from "./config";

describe("modelNameFromPath", () => {
  it.each([
    ["C:\\models\\demo-7b.Q4.GGUF", "demo-7b.Q4"],
    ["C:\\models\\", ""],
    ["/opt/models/tiny.gguf", "tiny"],
    ["tiny.Gguf", "tiny"],
    ["C:/mixed\\dir/name.gguf.bin", "name.gguf.bin"],
    ["model.gguf.gguf", "model.gguf"],
    ["no-extension", "no-extension"],
    [".gguf", ""],
  ])("%j gives %j", (path, name) => {
    expect(modelNameFromPath(path)).toBe(name);
  });
});

describe("readNumberInput", () => {
  it.each([
    ["4096", 4096],
    ["0.05", 0.05],
    ["-1", -1],
    ["", ""],
    ["  ", "  "],
    ["abc", "abc"],
  ])("%j is stored as %j", (raw, stored) => {
    expect(readNumberInput(raw)).toBe(stored);
  });
});
