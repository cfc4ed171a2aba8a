import { describe, expect, it } from "vitest";
import type { Conversation } from "./conversation";
import { readConversation } from "./documents";
import {
  BACKUP_SUFFIX,
  CONVERSATIONS_KEY,
  DEFAULT_SETTINGS,
  SETTINGS_KEY,
  TEXT_INTERRUPTED,
  loadConversations,
  loadPreferences,
  loadSettings,
  saveConversations,
  saveSettings,
  thinkingFields,
  titleFrom,
  type ChatSettings,
} from "./storage";

const conversation = (id: string, updated: number): Conversation => ({
  version: 1,
  id,
  title: `对话 ${id}`,
  created: 1,
  updated,
  pinned: false,
  model: "tiny.gguf",
  preset: null,
  current: `${id}-a`,
  messages: [
    { id: `${id}-q`, parent: null, role: "user", content: "问题", created: 1 },
    {
      id: `${id}-a`,
      parent: `${id}-q`,
      role: "assistant",
      content: "回答",
      created: 2,
      reasoning: "想一想",
      reasoningMs: 1200,
      end: "done",
      finishReason: "stop",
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

describe("conversations in the browser", () => {
  it("come back as they were saved, newest first", () => {
    const stored = [conversation("old", 10), conversation("new", 20)];
    expect(saveConversations(localStorage, stored)).toBe(true);
    expect(loadConversations(localStorage)).toEqual([stored[1], stored[0]]);
  });

  it("are none when nothing is stored or there is no storage", () => {
    expect(loadConversations(localStorage)).toEqual([]);
    expect(loadConversations(null)).toEqual([]);
  });

  it("keep an unreadable record aside instead of losing it", () => {
    localStorage.setItem(CONVERSATIONS_KEY, "{not json");
    expect(loadConversations(localStorage)).toEqual([]);
    expect(localStorage.getItem(CONVERSATIONS_KEY + BACKUP_SUFFIX)).toBe(
      "{not json",
    );
  });

  it("report a storage that refuses the write", () => {
    expect(saveConversations(new FullStorage(), [conversation("c", 1)])).toBe(
      false,
    );
  });

  it("read the one-branch records of earlier pages as a chain, the last message shown", () => {
    localStorage.setItem(
      CONVERSATIONS_KEY,
      JSON.stringify([
        {
          id: "old-1",
          title: "旧对话",
          createdAt: 5,
          updatedAt: 9,
          messages: [
            { id: "1", role: "user", content: "问" },
            { id: "2", role: "assistant", content: "答", end: "done" },
            { id: "3", role: "user", content: "再问" },
            { id: "4", role: "assistant", content: "写到一半" },
          ],
        },
      ]),
    );
    const [read] = loadConversations(localStorage);
    expect(read).toMatchObject({
      version: 1,
      id: "old-1",
      created: 5,
      updated: 9,
      pinned: false,
      current: "4",
    });
    expect(read!.messages.map((m) => [m.id, m.parent])).toEqual([
      ["1", null],
      ["2", "1"],
      ["3", "2"],
      ["4", "3"],
    ]);
    // Written down while it streamed, and the page went away before it ended.
    expect(read!.messages[3]).toMatchObject({
      end: "error",
      error: TEXT_INTERRUPTED,
      content: "写到一半",
    });
  });
});

describe("readConversation with what it must not trust", () => {
  const base = conversation("c", 3);
  it.each([
    ["not an object", 5],
    ["an array", []],
    ["no title", { ...base, title: undefined }],
    ["messages not a list", { ...base, messages: {} }],
    ["no time", { ...base, created: "yesterday", createdAt: undefined }],
  ])("%s is no conversation", (_name, value) => {
    expect(readConversation(value)).toBeNull();
  });

  it.each([
    [
      "a message of an unknown role",
      { id: "x", parent: null, role: "system", content: "s" },
    ],
    ["a message without text", { id: "x", parent: null, role: "user" }],
    [
      "a message whose parent is missing",
      { id: "x", parent: "nowhere", role: "user", content: "q" },
    ],
    [
      "a message that repeats an id",
      { id: "c-q", parent: null, role: "user", content: "again" },
    ],
  ])("leaves out %s and keeps the rest", (_name, bad) => {
    const read = readConversation({
      ...base,
      messages: [...base.messages, bad],
    })!;
    expect(read.messages.map((m) => m.id)).toEqual(["c-q", "c-a"]);
  });

  it("gives an id that cannot name a file a new one, and cuts an overlong title", () => {
    const read = readConversation({
      ...base,
      id: "../../etc/passwd",
      title: "长".repeat(600),
    })!;
    expect(read.id).toMatch(/^[A-Za-z0-9_-]{1,64}$/);
    expect(read.title).toHaveLength(500);
  });

  it("keeps only pictures that are pictures and failures that are failures", () => {
    const read = readConversation({
      ...base,
      messages: [
        {
          id: "q",
          parent: null,
          role: "user",
          content: "看图",
          attachments: [
            {
              kind: "image",
              name: "a.png",
              dataUrl: "data:image/png;base64,AAAA",
            },
            { kind: "image", name: "b", dataUrl: "javascript:alert(1)" },
            { kind: "image", name: "c", dataUrl: "http://203.0.113.9/c.png" },
            { kind: "text", name: "t.txt", text: "文本" },
            { kind: "exe", name: "x", text: "" },
          ],
        },
        {
          id: "a",
          parent: "q",
          role: "assistant",
          content: "",
          end: "error",
          failure: {
            reason: "context",
            promptTokens: "many",
            contextSize: 4096,
          },
        },
      ],
    })!;
    expect(read.messages[0]!.attachments!.map((a) => a.name)).toEqual([
      "a.png",
      "t.txt",
    ]);
    expect(read.messages[1]!.failure).toEqual({
      reason: "context",
      status: null,
      detail: "",
      promptTokens: null,
      contextSize: 4096,
    });
  });
});

describe("settings", () => {
  it("default to following Zelvoro and to the model's own thinking", () => {
    expect(loadSettings(localStorage)).toEqual(DEFAULT_SETTINGS);
    expect(DEFAULT_SETTINGS).toMatchObject({
      temperature: null,
      topP: null,
      repeatPenalty: null,
      thinking: "auto",
      sendReasoning: false,
    });
  });

  it("come back as saved; values of the wrong kind follow the defaults", () => {
    const settings = {
      ...DEFAULT_SETTINGS,
      systemPrompt: "简短回答",
      temperature: 0.5,
      repeatPenalty: 1.2,
      maxTokens: 256,
      thinking: "off" as const,
      reasoningEffort: "high" as const,
      thinkingBudget: 512,
      sendReasoning: true,
    };
    saveSettings(localStorage, settings);
    expect(loadSettings(localStorage)).toEqual(settings);
    localStorage.setItem(
      SETTINGS_KEY,
      JSON.stringify({
        systemPrompt: 3,
        temperature: "hot",
        topP: 0.9,
        thinking: "maybe",
        reasoningEffort: "extreme",
        sendReasoning: "yes",
      }),
    );
    expect(loadSettings(localStorage)).toEqual({
      ...DEFAULT_SETTINGS,
      topP: 0.9,
    });
  });

  it.each([
    ["auto sends nothing", {}, {}],
    [
      "off turns the template's thinking off",
      { thinking: "off" },
      { chat_template_kwargs: { enable_thinking: false } },
    ],
    [
      "on, with an effort and a budget",
      { thinking: "on", reasoningEffort: "low", thinkingBudget: 0 },
      {
        chat_template_kwargs: { enable_thinking: true },
        reasoning_effort: "low",
        thinking_budget_tokens: 0,
      },
    ],
  ] as [string, Partial<ChatSettings>, object][])(
    "thinking fields: %s",
    (_name, change, fields) => {
      expect(thinkingFields({ ...DEFAULT_SETTINGS, ...change })).toEqual(
        fields,
      );
    },
  );
});

describe("preferences", () => {
  it("start as the system's theme and Chinese; unknown values fall back", () => {
    expect(loadPreferences(localStorage)).toEqual({
      theme: "system",
      language: "zh",
    });
    localStorage.setItem(
      "zelvoro-chat.preferences",
      JSON.stringify({ theme: "neon", language: "en" }),
    );
    expect(loadPreferences(localStorage)).toEqual({
      theme: "system",
      language: "en",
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
