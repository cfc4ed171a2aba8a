import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import type { Conversation } from "./conversation";
import { CONVERSATIONS_KEY } from "./storage";
import {
  BrowserStore,
  sortSummaries,
  summaryOf,
  type ConversationStore,
  type Summary,
} from "./store";

/** Writes are gathered for this long, so a streaming answer is not written for every piece. */
export const SAVE_DELAY_MS = 500;

type Change = (conversation: Conversation) => Conversation;

/**
 * The conversations of a store: the list (or a search's hits), the ones opened so far, and
 * their writes, gathered shortly after each change and sent once more when the page goes away.
 * A conversation is written whole, one write at a time: a change made while one is on its way
 * is written after it.
 */
export function useConversations(store: ConversationStore | null) {
  const [summaries, setSummaries] = useState<Summary[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [activeId, setActiveId] = useState<string | null>(null);
  const [saveFailed, setSaveFailed] = useState(false);
  const [, setTick] = useState(0);
  const docs = useRef(new Map<string, Conversation>());
  const dirty = useRef(new Set<string>());
  const writing = useRef(new Set<string>());
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const storeRef = useRef(store);
  storeRef.current = store;
  const activeRef = useRef<string | null>(null);
  activeRef.current = activeId;

  const redraw = () => setTick((n) => n + 1);

  const refresh = useCallback(async () => {
    if (!store) return;
    try {
      const list = await store.list();
      if (storeRef.current !== store) return;
      // Conversations written here but not yet in the store's answer stay in the list.
      const known = new Set(list.map((s) => s.id));
      const pending = [...docs.current.values()]
        .filter((c) => !known.has(c.id) && dirty.current.has(c.id))
        .map(summaryOf);
      setSummaries(sortSummaries([...list, ...pending]));
    } catch {
      setSaveFailed(true);
    }
    setLoaded(true);
  }, [store]);

  const flush = useCallback(() => {
    clearTimeout(timer.current);
    timer.current = undefined;
    const target = storeRef.current;
    if (!target) return;
    for (const id of [...dirty.current]) {
      if (writing.current.has(id)) continue;
      const doc = docs.current.get(id);
      dirty.current.delete(id);
      if (!doc) continue;
      writing.current.add(id);
      void target
        .save(doc)
        .then(
          () => setSaveFailed(false),
          () => {
            setSaveFailed(true);
            dirty.current.add(id);
          },
        )
        .finally(() => {
          writing.current.delete(id);
          if (dirty.current.has(id) && storeRef.current === target) {
            timer.current ??= setTimeout(flush, SAVE_DELAY_MS);
          }
        });
    }
  }, []);

  const schedule = useCallback(() => {
    timer.current ??= setTimeout(flush, SAVE_DELAY_MS);
  }, [flush]);

  /** Changes a conversation (or, with `created`, starts one) and writes it soon. */
  const update = useCallback(
    (id: string, change: Change, created?: Conversation) => {
      const before = docs.current.get(id) ?? created;
      if (!before) return;
      const after = change(before);
      docs.current.set(id, after);
      dirty.current.add(id);
      schedule();
      setSummaries((list) => {
        const summary = summaryOf(after);
        const others = list.filter((s) => s.id !== id);
        return sortSummaries([summary, ...others]);
      });
      redraw();
    },
    [schedule],
  );

  /** Reads a conversation into memory (without showing it); null when the store has none. */
  const load = useCallback(
    async (id: string): Promise<Conversation | null> => {
      const cached = docs.current.get(id);
      if (cached || !store) return cached ?? null;
      try {
        const doc = await store.load(id);
        if (doc && !docs.current.has(id)) docs.current.set(id, doc);
      } catch {
        setSaveFailed(true);
      }
      return docs.current.get(id) ?? null;
    },
    [store],
  );

  const open = useCallback(
    async (id: string | null) => {
      setActiveId(id);
      if (id === null) return;
      await load(id);
      redraw();
    },
    [load],
  );

  const remove = useCallback(
    async (id: string) => {
      docs.current.delete(id);
      dirty.current.delete(id);
      setSummaries((list) => list.filter((s) => s.id !== id));
      setActiveId((current) => (current === id ? null : current));
      try {
        await store?.remove(id);
      } catch {
        setSaveFailed(true);
      }
    },
    [store],
  );

  /** A conversation as opened so far (loading it if it is not yet). */
  const get = useCallback((id: string) => docs.current.get(id) ?? null, []);

  useEffect(() => {
    docs.current = new Map();
    dirty.current = new Set();
    setSummaries([]);
    setLoaded(false);
    void refresh().then(() => {
      // A conversation on show before the store changed is read from the new one.
      if (activeRef.current !== null) void open(activeRef.current);
    });
  }, [refresh, open]);

  useEffect(() => {
    const onHide = () => flush();
    const onStorage = (event: StorageEvent) => {
      if (!(store instanceof BrowserStore)) return;
      if (event.key !== CONVERSATIONS_KEY || dirty.current.size) return;
      store.reload();
      docs.current = new Map();
      void refresh();
      void open(activeRef.current);
    };
    const onVisible = () => {
      if (document.visibilityState === "visible" && !dirty.current.size)
        void refresh();
    };
    window.addEventListener("pagehide", onHide);
    window.addEventListener("storage", onStorage);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("pagehide", onHide);
      window.removeEventListener("storage", onStorage);
      document.removeEventListener("visibilitychange", onVisible);
      flush();
    };
  }, [flush, refresh, open, store]);

  // The conversation on show, once the store has given it.
  const active = activeId ? (docs.current.get(activeId) ?? null) : null;

  return {
    summaries,
    loaded,
    active,
    activeId,
    open,
    load,
    update,
    remove,
    get,
    refresh,
    saveFailed,
  };
}
