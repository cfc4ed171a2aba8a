// The page's one global log. Rows are keyed by `id` so that appending a line
// adds one row instead of redrawing the list.

export interface LogLine {
  id: number;
  text: string;
}

export const LOG_LIMIT = 1000;
export const LOG_KEEP_AFTER_CUT = 500;

/**
 * Appends `texts` one by one as if each arrived alone: whenever an append makes
 * the list longer than LOG_LIMIT it is cut to its last LOG_KEEP_AFTER_CUT lines.
 * A cut always keeps a tail, so the result is a tail of `lines` + `texts`; only
 * its length needs working out line by line.
 */
export function appendLines(
  lines: readonly LogLine[],
  texts: readonly string[],
  firstId: number,
): LogLine[] {
  let length = lines.length;
  for (let i = 0; i < texts.length; i++) {
    length += 1;
    if (length > LOG_LIMIT) length = LOG_KEEP_AFTER_CUT;
  }
  const fromNew = Math.min(length, texts.length);
  const fromOld = length - fromNew;
  const kept = fromOld > 0 ? lines.slice(lines.length - fromOld) : [];
  const added: LogLine[] = [];
  for (let i = texts.length - fromNew; i < texts.length; i++) {
    added.push({ id: firstId + i, text: texts[i]! });
  }
  return kept.concat(added);
}
