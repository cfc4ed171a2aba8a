import { zipSync, strToU8 } from "fflate";
import { describe, expect, it } from "vitest";
import type { Conversation } from "./conversation";
import { translator } from "./i18n";
import {
  exportJson,
  exportMarkdown,
  fileNameFor,
  importFile,
} from "./transfer";

let n = 0;
const freshId = () => `new-${++n}`;
const bytes = (text: string) => new TextEncoder().encode(text);

const ours: Conversation = {
  version: 1,
  id: "ours",
  title: "我们的",
  created: 1,
  updated: 2,
  pinned: true,
  model: "m.gguf",
  preset: null,
  current: "a",
  messages: [
    {
      id: "q",
      parent: null,
      role: "user",
      content: "问",
      created: 1,
      attachments: [{ kind: "text", name: "n.md", size: 2, text: "笔记" }],
    },
    {
      id: "a",
      parent: "q",
      role: "assistant",
      content: "答",
      created: 2,
      reasoning: "想\n再想",
      end: "done",
      model: "m.gguf",
    },
  ],
};

// The llama.cpp server page's own export: a tree under a root node, one record per line.
const SERVER_PAGE_JSONL = [
  {
    type: "session",
    harness: "x",
    id: "c1",
    name: "服务器页面的对话",
    lastModified: 50,
    currNode: "m4",
    pinned: false,
  },
  {
    type: "message",
    message: {
      id: "root",
      convId: "c1",
      type: "root",
      role: "system",
      content: "",
      parent: null,
      timestamp: 1,
      children: ["m1"],
    },
  },
  {
    type: "message",
    message: {
      id: "m1",
      convId: "c1",
      type: "text",
      role: "user",
      content: "你好",
      parent: "root",
      timestamp: 2,
      children: ["m2", "m4"],
      extra: [
        { type: "TEXT", name: "a.txt", content: "附件" },
        {
          type: "IMAGE",
          name: "p.png",
          base64Url: "data:image/png;base64,AAAA",
        },
        {
          type: "AUDIO",
          name: "s.wav",
          base64Data: "x",
          mimeType: "audio/wav",
        },
      ],
    },
  },
  {
    type: "message",
    message: {
      id: "m2",
      convId: "c1",
      type: "text",
      role: "assistant",
      content: "第一版",
      parent: "m1",
      timestamp: 3,
      children: [],
      reasoningContent: "思考",
      model: "x.gguf",
      timings: { predicted_n: 5, predicted_ms: 50 },
    },
  },
  {
    type: "message",
    message: {
      id: "m3",
      convId: "c1",
      type: "text",
      role: "tool",
      content: "t",
      parent: "m2",
      timestamp: 4,
      children: [],
    },
  },
  {
    type: "message",
    message: {
      id: "m4",
      convId: "c1",
      type: "text",
      role: "assistant",
      content: "第二版",
      parent: "m1",
      timestamp: 5,
      children: [],
    },
  },
]
  .map((r) => JSON.stringify(r))
  .join("\n");

describe("importFile", () => {
  it("reads this page's export back, each conversation under a new id", async () => {
    const [read] = await importFile(bytes(exportJson([ours])), freshId);
    expect(read).toEqual({ ...ours, id: "new-1" });
  });

  it("reads the server page's JSONL as a tree with both versions of the answer", async () => {
    const [read] = await importFile(bytes(SERVER_PAGE_JSONL), freshId);
    expect(read!.title).toBe("服务器页面的对话");
    expect(read!.messages.map((m) => [m.id, m.parent, m.role])).toEqual([
      ["m1", null, "user"],
      ["m2", "m1", "assistant"],
      ["m4", "m1", "assistant"],
    ]);
    expect(read!.current).toBe("m4");
    expect(read!.messages[0]!.attachments!.map((a) => a.kind)).toEqual([
      "text",
      "image",
    ]);
    expect(read!.messages[1]).toMatchObject({
      reasoning: "思考",
      model: "x.gguf",
      timings: { predicted_n: 5 },
    });
  });

  it("reads the server page's ZIP of conversations and its older JSON", async () => {
    const zip = zipSync({
      "a.jsonl": strToU8(SERVER_PAGE_JSONL),
      "readme.txt": strToU8("not a conversation"),
    });
    expect(await importFile(zip, freshId)).toHaveLength(1);
    const older = JSON.stringify([
      {
        conv: { id: "c", name: "旧格式", lastModified: 3, currNode: "u" },
        messages: [
          {
            id: "u",
            role: "user",
            type: "text",
            content: "问",
            parent: null,
            timestamp: 1,
          },
        ],
      },
    ]);
    const [read] = await importFile(bytes(older), freshId);
    expect(read!.title).toBe("旧格式");
    expect(read!.messages).toHaveLength(1);
  });

  it.each([
    ["not JSON", "{{{"],
    ["JSONL cut in the middle", SERVER_PAGE_JSONL.slice(0, 200)],
  ])("refuses a file that is %s", async (_name, text) => {
    await expect(importFile(bytes(text), freshId)).rejects.toThrow();
  });

  it.each([
    ["a number", "5"],
    ["an empty list", "[]"],
    ["conversations without messages", '[{"title":"x"}]'],
    [
      "a session with hostile pieces",
      JSON.stringify({ type: "session", name: 5 }) +
        "\n" +
        JSON.stringify({
          type: "message",
          message: { id: "x", role: "user", content: 7, parent: "__proto__" },
        }),
    ],
  ])("finds nothing in %s", async (_name, text) => {
    const found = await importFile(bytes(text), freshId);
    expect(found.every((c) => c.messages.length === 0)).toBe(true);
  });

  it("skips a ZIP entry that would unpack beyond the limit", async () => {
    // Stored, not compressed: only its size matters, and storing is quick.
    const big = zipSync(
      { "big.jsonl": new Uint8Array(33 * 1024 * 1024) },
      { level: 0 },
    );
    expect(await importFile(big, freshId)).toEqual([]);
  }, 60_000);
});

describe("exports", () => {
  it("writes the branch on show as Markdown, thoughts quoted and files named", () => {
    const text = exportMarkdown(ours, translator("zh"), "zh");
    expect(text).toBe(
      [
        "# 我们的",
        "",
        "## 用户",
        "",
        "问",
        "",
        "> 📎 n.md",
        "",
        "## 助手 (m.gguf)",
        "",
        "> **思考过程**",
        ">",
        "> 想",
        "> 再想",
        "",
        "答",
        "",
      ].join("\n"),
    );
  });

  it.each([
    ["a/b:c*?", "a b c.md"],
    ["   ", "conversation.md"],
    ["普通标题", "普通标题.md"],
  ])("names the file for %j", (title, name) => {
    expect(fileNameFor(title, "md")).toBe(name);
  });
});
