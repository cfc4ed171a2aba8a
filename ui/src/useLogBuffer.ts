import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import {
  appendLines,
  entryLineCount,
  LOG_LIMIT,
  type LogEntry,
  type LogLine,
} from "./logBuffer";

// When frames stop (a page hidden behind the tray gets none), lines are still
// applied this often.
const HIDDEN_FLUSH_MS = 250;

interface Scheduled {
  frame: number;
  timer: ReturnType<typeof setTimeout>;
}

/**
 * The global log: its lines, `push` for a line and `skip` for a number of lines
 * that count but are not shown (see LogEntry). Entries are collected and
 * applied in one state update before the next frame, so however many bridge
 * messages arrive in between, the page renders at most once per frame. A
 * backlog of LOG_LIMIT entries is applied at once, which keeps the collection
 * bounded.
 */
export function useLogBuffer(): [
  LogLine[],
  (line: string) => void,
  (count: number) => void,
] {
  const [logs, setLogs] = useState<LogLine[]>([]);
  const pending = useRef<LogEntry[]>([]);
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
    const entries = pending.current;
    if (entries.length === 0) return;
    pending.current = [];
    const firstId = nextId.current;
    nextId.current += entryLineCount(entries);
    setLogs((current) => appendLines(current, entries, firstId));
  }, [cancel]);

  const add = useCallback(
    (entry: LogEntry) => {
      pending.current.push(entry);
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

  const push = useCallback((line: string) => add(line), [add]);
  const skip = useCallback(
    (count: number) => {
      if (Number.isInteger(count) && count > 0) add(count);
    },
    [add],
  );

  useEffect(() => cancel, [cancel]);

  return [logs, push, skip];
}
