// The page's one global log. Rows are keyed by `id` so that appending a line
// adds one row instead of redrawing the list.

export interface LogLine {
  /** The line's number since the page started: the last id is the number of
   * lines received, shown or not. */
  id: number;
  text: string;
}

// The shell keeps the same bound (page_event_queue.h, kPageLogLines).
export const LOG_LIMIT = 1000;
export const LOG_KEEP_AFTER_CUT = 500;

/**
 * A line to append, or a number of lines the shell did not send because later
 * lines of the same batch push them out of the log anyway: they count, but are
 * never shown.
 */
export type LogEntry = string | number;

/** The length after `count` single appends to a log of `length` lines. */
function lengthAfter(length: number, count: number): number {
  if (length + count <= LOG_LIMIT) return length + count;
  const afterFirstCut = count - (LOG_LIMIT + 1 - length);
  return (
    LOG_KEEP_AFTER_CUT + (afterFirstCut % (LOG_LIMIT - LOG_KEEP_AFTER_CUT + 1))
  );
}

/**
 * Appends `entries` one by one as if each line arrived alone: whenever an
 * append makes the list longer than LOG_LIMIT it is cut to its last
 * LOG_KEEP_AFTER_CUT lines. A cut always keeps a tail, so the result is a tail
 * of `lines` + the new lines; only its length needs working out. New lines are
 * numbered from `firstId`, skipped ones included.
 */
export function appendLines(
  lines: readonly LogLine[],
  entries: readonly LogEntry[],
  firstId: number,
): LogLine[] {
  let length = lines.length;
  let count = 0;
  for (const entry of entries) {
    const lineCount = typeof entry === "number" ? entry : 1;
    length = lengthAfter(length, lineCount);
    count += lineCount;
  }
  const fromNew = Math.min(length, count);
  const fromOld = length - fromNew;
  const kept = fromOld > 0 ? lines.slice(lines.length - fromOld) : [];
  // Walked from the end: the shell skips only lines that later lines cut, so
  // the walk meets the tail's texts before any skipped count.
  const added: LogLine[] = [];
  let id = firstId + count;
  for (let i = entries.length - 1; i >= 0 && added.length < fromNew; i--) {
    const entry = entries[i]!;
    if (typeof entry === "number") break;
    added.push({ id: --id, text: entry });
  }
  added.reverse();
  return kept.concat(added);
}

/** How many lines the entries stand for. */
export function entryLineCount(entries: readonly LogEntry[]): number {
  let count = 0;
  for (const entry of entries) count += typeof entry === "number" ? entry : 1;
  return count;
}
