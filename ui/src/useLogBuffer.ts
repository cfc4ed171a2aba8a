import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { appendLines, LOG_LIMIT, type LogLine } from "./logBuffer";

// When frames stop (a page hidden behind the tray gets none), lines are still
// applied this often.
const HIDDEN_FLUSH_MS = 250;

interface Scheduled {
  frame: number;
  timer: ReturnType<typeof setTimeout>;
}

/**
 * The global log. Lines are collected and applied in one state update before
 * the next frame, so however many bridge messages arrive in between, the page
 * renders at most once per frame. A backlog of LOG_LIMIT lines is applied at
 * once, which keeps the collection bounded.
 */
export function useLogBuffer(): [LogLine[], (line: string) => void] {
  const [logs, setLogs] = useState<LogLine[]>([]);
  const pending = useRef<string[]>([]);
  const nextId = useRef(1);
  const scheduled = useRef<Scheduled | null>(null);

  const cancel = useCallback(() => {
    if (scheduled.current === null) return;
    cancelAnimationFrame(scheduled.current.frame);
    clearTimeout(scheduled.current.timer);
    scheduled.current = null;
  }, []);

  const flush = useCallback(() => {
    cancel();
    const texts = pending.current;
    if (texts.length === 0) return;
    pending.current = [];
    const firstId = nextId.current;
    nextId.current += texts.length;
    setLogs((current) => appendLines(current, texts, firstId));
  }, [cancel]);

  const push = useCallback(
    (line: string) => {
      pending.current.push(line);
      if (pending.current.length >= LOG_LIMIT) {
        flush();
        return;
      }
      if (scheduled.current !== null) return;
      scheduled.current = {
        frame: requestAnimationFrame(flush),
        timer: setTimeout(flush, HIDDEN_FLUSH_MS),
      };
    },
    [flush],
  );

  useEffect(() => cancel, [cancel]);

  return [logs, push];
}
