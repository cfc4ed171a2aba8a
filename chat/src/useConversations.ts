import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import {
  CONVERSATIONS_KEY,
  loadConversations,
  saveConversations,
  type Conversation,
} from "./storage";

/** Writes are gathered for this long, so a streaming answer is not written for every piece. */
export const SAVE_DELAY_MS = 500;

type Update = (conversations: Conversation[]) => Conversation[];

/**
 * The conversations kept in the browser: read once, written shortly after each change and
 * when the page goes away, and read again when another tab of the page changed them.
 */
export function useConversations(storage: Storage | null) {
  const [conversations, setConversations] = useState<Conversation[]>(() =>
    loadConversations(storage),
  );
  const [saveFailed, setSaveFailed] = useState(false);
  const latest = useRef(conversations);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const dirty = useRef(false);

  const flush = useCallback(() => {
    clearTimeout(timer.current);
    timer.current = undefined;
    if (!dirty.current) return;
    dirty.current = false;
    setSaveFailed(!saveConversations(storage, latest.current));
  }, [storage]);

  const update = useCallback(
    (change: Update) => {
      const next = change(latest.current);
      latest.current = next;
      dirty.current = true;
      timer.current ??= setTimeout(flush, SAVE_DELAY_MS);
      setConversations(next);
    },
    [flush],
  );

  useEffect(() => {
    const onHide = () => flush();
    const onStorage = (event: StorageEvent) => {
      if (event.key !== CONVERSATIONS_KEY || dirty.current) return;
      const loaded = loadConversations(storage);
      latest.current = loaded;
      setConversations(loaded);
    };
    window.addEventListener("pagehide", onHide);
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener("pagehide", onHide);
      window.removeEventListener("storage", onStorage);
      flush();
    };
  }, [flush, storage]);

  return { conversations, update, saveFailed };
}
