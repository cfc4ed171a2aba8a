import { memo } from "preact/compat";
import type { LineKind } from "../lineKinds";
import type { LogLine } from "../logBuffer";

interface LogRowProps {
  text: string;
  classify: (line: string) => LineKind;
}

// Memoised and keyed by line id: a new line draws one row, the others stay.
const LogRow = memo(function LogRow({ text, classify }: LogRowProps) {
  return (
    <div class={`log-line log-${classify(text)}`} data-testid="log-row">
      {text}
    </div>
  );
});

export const EMPTY_LOG_TEXT = " ── 等待日志输出 ── ";

// Rows are grouped in blocks of consecutive ids. A block's lines never change
// once written, so a block with the same first id and length is the same block:
// an append redraws only the last block, and the layout of the full blocks
// above it is kept (see .log-chunk in the stylesheet).
const CHUNK_LINES = 100;

interface LogChunkProps {
  lines: readonly LogLine[];
  classify: (line: string) => LineKind;
}

const LogChunk = memo(
  function LogChunk({ lines, classify }: LogChunkProps) {
    return (
      <div class="log-chunk">
        {lines.map((line) => (
          <LogRow key={line.id} text={line.text} classify={classify} />
        ))}
      </div>
    );
  },
  (before: LogChunkProps, after: LogChunkProps) =>
    before.classify === after.classify &&
    before.lines.length === after.lines.length &&
    before.lines[0]!.id === after.lines[0]!.id,
);

function chunksOf(lines: readonly LogLine[]): LogLine[][] {
  const chunks: LogLine[][] = [];
  let current: LogLine[] = [];
  let currentBlock = -1;
  for (const line of lines) {
    const block = Math.floor(line.id / CHUNK_LINES);
    if (block !== currentBlock && current.length > 0) {
      chunks.push(current);
      current = [];
    }
    currentBlock = block;
    current.push(line);
  }
  if (current.length > 0) chunks.push(current);
  return chunks;
}

export function LogRows({
  lines,
  classify,
}: {
  lines: readonly LogLine[];
  classify: (line: string) => LineKind;
}) {
  if (lines.length === 0) {
    return (
      <div class="log-line log-plain" data-testid="log-empty">
        {EMPTY_LOG_TEXT}
      </div>
    );
  }
  return (
    <>
      {chunksOf(lines).map((chunk) => (
        <LogChunk key={chunk[0]!.id} lines={chunk} classify={classify} />
      ))}
    </>
  );
}

export function lastLineId(lines: readonly LogLine[]): number {
  return lines.length === 0 ? 0 : lines[lines.length - 1]!.id;
}
