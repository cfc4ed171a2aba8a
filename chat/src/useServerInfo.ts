import { useEffect, useState } from "preact/hooks";
import { fetchServerInfo, type ServerInfo } from "./discovery";

/** How often the page asks Zelvoro about the server (it notices a start or a stop by this). */
export const POLL_INTERVAL_MS = 2000;

/**
 * Zelvoro's latest answer about the server: undefined before the first answer, null while
 * Zelvoro cannot be reached.
 */
export function useServerInfo(
  fetchImpl?: typeof fetch,
): ServerInfo | null | undefined {
  const [info, setInfo] = useState<ServerInfo | null | undefined>(undefined);
  useEffect(() => {
    let ended = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      const answer = await fetchServerInfo(fetchImpl);
      if (ended) return;
      setInfo((previous) =>
        JSON.stringify(previous) === JSON.stringify(answer) ? previous : answer,
      );
      timer = setTimeout(() => void poll(), POLL_INTERVAL_MS);
    };
    void poll();
    return () => {
      ended = true;
      clearTimeout(timer);
    };
  }, [fetchImpl]);
  return info;
}
