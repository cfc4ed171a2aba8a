import { describe, expect, it, vi } from "vitest";
import type { Conversation } from "./conversation";
import {
  BrowserStore,
  ZelvoroStore,
  excerpt,
  moveBrowserConversations,
  type ConversationStore,
} from "./store";
import {
  CONVERSATIONS_KEY,
  MOVED_KEY,
  PRESETS_KEY,
  saveConversations,
} from "./storage";

const doc = (
  id: string,
  title: string,
  text: string,
  updated = 1,
  pinned = false,
): Conversation => ({
  version: 1,
  id,
  title,
  created: 1,
  updated,
  pinned,
  model: null,
  preset: null,
  current: `${id}-q`,
  messages: [
    { id: `${id}-q`, parent: null, role: "user", content: text, created: 1 },
  ],
});

describe("BrowserStore", () => {
  it("lists pinned conversations first, then the newest", async () => {
    saveConversations(localStorage, [
      doc("a", "A", "x", 3),
      doc("b", "B", "x", 1, true),
      doc("c", "C", "x", 2),
    ]);
    const list = await new BrowserStore(localStorage).list();
    expect(list.map((s) => s.id)).toEqual(["b", "a", "c"]);
  });

  it("finds titles and texts, ignoring the case of Latin letters, with an excerpt", async () => {
    saveConversations(localStorage, [
      doc("a", "Rust 入门", "所有权"),
      doc("b", "做饭", "番茄炒蛋要先炒 RUST 色的蛋"),
      doc("c", "别的", "无关"),
    ]);
    const found = await new BrowserStore(localStorage).list("rust");
    expect(found.map((s) => [s.id, s.match])).toEqual([
      ["a", "Rust 入门"],
      ["b", "番茄炒蛋要先炒 RUST 色的蛋"],
    ]);
  });

  it("keeps what it could not write out of its memory too", async () => {
    const full = {
      length: 0,
      clear: () => undefined,
      key: () => null,
      getItem: () => null,
      removeItem: () => undefined,
      setItem: () => {
        throw new DOMException("full", "QuotaExceededError");
      },
    } satisfies Storage;
    const store = new BrowserStore(full);
    await expect(store.save(doc("a", "A", "x"))).rejects.toThrow();
    expect(await store.list()).toEqual([]);
  });
});

it("excerpt gives a few words around the hit", () => {
  const text = "开头" + "字".repeat(40) + "目标" + "字".repeat(40);
  const hit = excerpt(text, "目标")!;
  expect(hit.startsWith("…")).toBe(true);
  expect(hit.endsWith("…")).toBe(true);
  expect(hit).toContain("目标");
  expect(excerpt("abc", "x")).toBeNull();
});

describe("ZelvoroStore", () => {
  function stub(answer: (url: string, init: RequestInit) => Response) {
    return vi.fn((url: RequestInfo | URL, init?: RequestInit) =>
      Promise.resolve(answer(String(url), init ?? {})),
    );
  }

  it("sends its token with every request and the search encoded", async () => {
    const fetchImpl = stub(() => Response.json([]));
    const store = new ZelvoroStore("secret-token-123456", fetchImpl as never);
    await store.list("a&b 你");
    const [url, init] = fetchImpl.mock.calls[0]!;
    expect(url).toBe("/.zelvoro/conversations?q=a%26b%20%E4%BD%A0");
    expect((init!.headers as Record<string, string>)["X-Zelvoro-Token"]).toBe(
      "secret-token-123456",
    );
  });

  it("writes a conversation whole with PUT and reads it back through the same checks", async () => {
    const saved = new Map<string, string>();
    const fetchImpl = stub((url, init) => {
      const id = url.split("/").pop()!;
      if (init.method === "PUT") {
        saved.set(id, init.body as string);
        return new Response(null, { status: 204 });
      }
      return saved.has(id)
        ? new Response(saved.get(id), { status: 200 })
        : new Response("", { status: 404 });
    });
    const store = new ZelvoroStore("secret-token-123456", fetchImpl as never);
    const c = doc("abc", "标题", "内容");
    await store.save(c);
    expect(await store.load("abc")).toEqual(c);
    expect(await store.load("none")).toBeNull();
  });

  it.each([403, 413, 500])("reports a refused write (%i)", async (status) => {
    const store = new ZelvoroStore(
      "secret-token-123456",
      stub(() => new Response("", { status })) as never,
    );
    await expect(store.save(doc("a", "A", "x"))).rejects.toThrow();
  });

  it("leaves out entries of the list that are not conversations", async () => {
    const store = new ZelvoroStore(
      "secret-token-123456",
      stub(() =>
        Response.json([
          { id: "a", title: "A", updated: 2, pinned: true, messages: 4 },
          { id: 5, title: "bad" },
          "junk",
        ]),
      ) as never,
    );
    expect(await store.list()).toEqual([
      {
        id: "a",
        title: "A",
        created: 2,
        updated: 2,
        pinned: true,
        model: null,
        messages: 4,
      },
    ]);
  });
});

/** A store in memory whose writes fail for the ids given. */
function memoryStore(failFor: string[] = []): ConversationStore & {
  docs: Map<string, Conversation>;
} {
  const docs = new Map<string, Conversation>();
  let book = { presets: [], defaults: {} } as never;
  return {
    kind: "zelvoro",
    docs,
    list: async () => [],
    load: async (id) => docs.get(id) ?? null,
    save: async (c) => {
      if (failFor.includes(c.id)) throw new Error("refused");
      docs.set(c.id, c);
    },
    remove: async (id) => void docs.delete(id),
    loadPresets: async () => book,
    savePresets: async (b) => void (book = b as never),
  };
}

describe("moving the browser's conversations into Zelvoro", () => {
  it("moves each once, keeps a copy aside and leaves the browser's list empty", async () => {
    saveConversations(localStorage, [doc("a", "A", "x"), doc("b", "B", "y")]);
    const store = memoryStore();
    expect(await moveBrowserConversations(localStorage, store)).toBe(2);
    expect([...store.docs.keys()].sort()).toEqual(["a", "b"]);
    expect(localStorage.getItem(CONVERSATIONS_KEY)).toBeNull();
    expect(JSON.parse(localStorage.getItem(MOVED_KEY)!)).toHaveLength(2);
    // Nothing left to move the next time.
    expect(await moveBrowserConversations(localStorage, store)).toBe(0);
  });

  it("keeps in the browser what Zelvoro refused, for the next time", async () => {
    saveConversations(localStorage, [doc("a", "A", "x"), doc("b", "B", "y")]);
    const store = memoryStore(["b"]);
    expect(await moveBrowserConversations(localStorage, store)).toBe(1);
    const left = JSON.parse(localStorage.getItem(CONVERSATIONS_KEY)!);
    expect(left.map((c: Conversation) => c.id)).toEqual(["b"]);
  });

  it("never writes over a conversation Zelvoro already has", async () => {
    const store = memoryStore();
    const there = doc("a", "已在 Zelvoro", "新的");
    store.docs.set("a", there);
    saveConversations(localStorage, [doc("a", "旧的", "旧")]);
    await moveBrowserConversations(localStorage, store);
    expect(store.docs.get("a")).toBe(there);
  });

  it("moves the presets too, keeping Zelvoro's own", async () => {
    localStorage.setItem(
      PRESETS_KEY,
      JSON.stringify({
        presets: [{ id: "p1", name: "本地", settings: {} }],
        defaults: { "m.gguf": "p1" },
      }),
    );
    const store = memoryStore();
    await moveBrowserConversations(localStorage, store);
    const book = await store.loadPresets();
    expect(book.presets.map((p) => p.name)).toEqual(["本地"]);
    expect(book.defaults).toEqual({ "m.gguf": "p1" });
    expect(localStorage.getItem(PRESETS_KEY)).toBeNull();
  });
});
