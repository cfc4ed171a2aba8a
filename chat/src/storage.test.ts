import { describe, expect, it } from "vitest";
import {
  BACKUP_SUFFIX,
  CONVERSATIONS_KEY,
  DEFAULT_SETTINGS,
  SETTINGS_KEY,
  TEXT_INTERRUPTED,
  loadConversations,
  loadSettings,
  saveConversations,
  saveSettings,
  titleFrom,
  type Conversation,
} from "./storage";

const conversation = (id: string, updatedAt: number): Conversation => ({
  id,
  title: `对话 ${id}`,
  createdAt: 1,
  updatedAt,
  messages: [
    { id: `${id}-q`, role: "user", content: "问题" },
    {
      id: `${id}-a`,
      role: "assistant",
      content: "回答",
      end: "done",
      model: "tiny.gguf",
      timings: { predicted_n: 3, predicted_per_second: 150 },
    },
  ],
});

/** A storage that refuses every write, as a full one does. */
class FullStorage implements Storage {
  private readonly items = new Map<string, string>();
  get length() {
    return this.items.size;
  }
  clear() {
    this.items.clear();
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  key() {
    return null;
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  setItem() {
    throw new DOMException("full", "QuotaExceededError");
  }
}

describe("conversations", () => {
  it("come back as they were saved, newest first", () => {
    const stored = [conversation("old", 10), conversation("new", 20)];
    expect(saveConversations(localStorage, stored)).toBe(true);
    expect(loadConversations(localStorage)).toEqual([stored[1], stored[0]]);
  });

  it("are none when nothing is stored or there is no storage", () => {
    expect(loadConversations(localStorage)).toEqual([]);
    expect(loadConversations(null)).toEqual([]);
    expect(saveConversations(null, [])).toBe(false);
  });

  it("keep an unreadable record aside instead of losing it", () => {
    localStorage.setItem(CONVERSATIONS_KEY, "[{broken");
    expect(loadConversations(localStorage)).toEqual([]);
    expect(localStorage.getItem(CONVERSATIONS_KEY + BACKUP_SUFFIX)).toBe(
      "[{broken",
    );
  });

  it("leave out entries that are not conversations, and messages that are not messages", () => {
    const good = conversation("good", 5);
    localStorage.setItem(
      CONVERSATIONS_KEY,
      JSON.stringify([
        good,
        null,
        { id: "no-messages", title: "x", createdAt: 1, updatedAt: 1 },
        { ...good, id: "bad-time", updatedAt: "yesterday" },
        {
          ...good,
          id: "mixed",
          messages: [
            { id: "1", role: "system", content: "x" },
            { id: "2", role: "user", content: 5 },
            { id: "3", role: "user", content: "kept" },
          ],
        },
      ]),
    );
    const loaded = loadConversations(localStorage);
    expect(loaded.map((c) => c.id)).toEqual(["good", "mixed"]);
    expect(loaded[1]!.messages).toEqual([
      { id: "3", role: "user", content: "kept" },
    ]);
  });

  it("mark an answer the page went away from as not finished, keeping its text", () => {
    const interrupted = conversation("c", 1);
    interrupted.messages[1] = { id: "a", role: "assistant", content: "一半" };
    saveConversations(localStorage, [interrupted]);
    expect(loadConversations(localStorage)[0]!.messages[1]).toEqual({
      id: "a",
      role: "assistant",
      content: "一半",
      end: "error",
      error: TEXT_INTERRUPTED,
    });
  });

  it("report a storage that refuses the write", () => {
    expect(saveConversations(new FullStorage(), [conversation("c", 1)])).toBe(
      false,
    );
  });
});

describe("settings", () => {
  it("default to following Zelvoro", () => {
    expect(loadSettings(localStorage)).toEqual(DEFAULT_SETTINGS);
    expect(DEFAULT_SETTINGS).toMatchObject({
      temperature: null,
      topP: null,
      repeatPenalty: null,
    });
  });

  it("come back as saved; values of the wrong kind follow Zelvoro", () => {
    const settings = {
      systemPrompt: "简短回答",
      temperature: 0.5,
      topP: null,
      repeatPenalty: 1.2,
      maxTokens: 256,
    };
    saveSettings(localStorage, settings);
    expect(loadSettings(localStorage)).toEqual(settings);
    localStorage.setItem(
      SETTINGS_KEY,
      JSON.stringify({ systemPrompt: 3, temperature: "hot", topP: 0.9 }),
    );
    expect(loadSettings(localStorage)).toEqual({
      ...DEFAULT_SETTINGS,
      topP: 0.9,
    });
  });
});

describe("titleFrom", () => {
  it.each([
    ["short", "  你好\n世界 ", "你好 世界"],
    ["empty", "   ", "新对话"],
    ["long, cut by characters", "问".repeat(40), "问".repeat(30) + "…"],
    ["emoji kept whole", "🌍".repeat(31), "🌍".repeat(30) + "…"],
  ])("%s", (_name, text, title) => {
    expect(titleFrom(text)).toBe(title);
  });
});
