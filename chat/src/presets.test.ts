import { describe, expect, it } from "vitest";
import {
  defaultPresetFor,
  readPresetBook,
  removePreset,
  savePreset,
  setDefaultPreset,
} from "./presets";
import { DEFAULT_SETTINGS } from "./storage";

describe("presets", () => {
  it("save, become a model's default, and take the default with them when removed", () => {
    const settings = {
      ...DEFAULT_SETTINGS,
      systemPrompt: "翻译成英文",
      temperature: 0.2,
    };
    let book = savePreset(
      { presets: [], defaults: {} },
      "翻译",
      settings,
      "p1",
    );
    book = setDefaultPreset(book, "qwen.gguf", "p1");
    expect(defaultPresetFor(book, "qwen.gguf")?.settings).toEqual(settings);
    expect(defaultPresetFor(book, "other.gguf")).toBeNull();
    book = savePreset(book, "翻译（改）", settings, "p1");
    expect(book.presets.map((p) => p.name)).toEqual(["翻译（改）"]);
    book = removePreset(book, "p1");
    expect(book).toEqual({ presets: [], defaults: {} });
  });

  it("read from storage keep only what fits", () => {
    expect(
      readPresetBook({
        presets: [
          { id: "p1", name: "好", settings: { temperature: 0.3 } },
          { id: "p1", name: "同一个 id" },
          { id: "../x", name: "坏 id", settings: {} },
          { name: 5 },
        ],
        defaults: { "a.gguf": "p1", "b.gguf": "missing", "c.gguf": 3 },
      }),
    ).toMatchObject({
      presets: [
        {
          id: "p1",
          name: "好",
          settings: { ...DEFAULT_SETTINGS, temperature: 0.3 },
        },
        { name: "坏 id" },
      ],
      defaults: { "a.gguf": "p1" },
    });
  });
});
