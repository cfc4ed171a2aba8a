import { memo } from "preact/compat";
import { useLayoutEffect, useRef } from "preact/hooks";
import type { LineKind } from "../lineKinds";
import type { LogLine } from "../logBuffer";

export const EMPTY_LOG_TEXT = " ── 等待日志输出 ── ";

// Rows are grouped in blocks of consecutive ids. A block's lines never change
// once written, so a block with the same first id can only have grown: an
// append draws only the new rows of the last block, and the layout of the full
// blocks above it is kept (see .log-chunk in the stylesheet).
//
// A block draws its rows itself rather than through components: under a flood
// every frame brings up to a thousand new rows, and a row is then three DOM
// calls instead of a component, its elements and their comparison. The text is
// set as text, never as markup.
const CHUNK_LINES = 25;

interface LogChunkProps {
  lines: readonly LogLine[];
  classify: (line: string) => LineKind;
  /** One of the last blocks, always laid out (see .log-chunk-tail). */
  tail: boolean;
}

// Enough blocks to fill a log box at its end, however short the last block.
const TAIL_CHUNKS = 2;

function drawRow(line: LogLine, classify: (line: string) => LineKind) {
  const row = document.createElement("div");
  row.className = `log-line log-${classify(line.text)}`;
  row.setAttribute("data-testid", "log-row");
  row.textContent = line.text;
  return row;
}

const LogChunk = memo(
  function LogChunk({ lines, classify, tail }: LogChunkProps) {
    const block = useRef<HTMLDivElement>(null);
    const drawn = useRef({ rows: 0, classify });
    useLayoutEffect(() => {
      const element = block.current!;
      if (drawn.current.classify !== classify) {
        element.replaceChildren();
        drawn.current = { rows: 0, classify };
      }
      const rows = lines
        .slice(drawn.current.rows)
        .map((line) => drawRow(line, classify));
      element.append(...rows);
      drawn.current.rows = lines.length;
    }, [lines, classify]);
    return (
      <div
        class={tail ? "log-chunk log-chunk-tail" : "log-chunk"}
        ref={block}
      />
    );
  },
  (before: LogChunkProps, after: LogChunkProps) =>
    before.classify === after.classify &&
    before.tail === after.tail &&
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
  const chunks = chunksOf(lines);
  return (
    <>
      {chunks.map((chunk, i) => (
        <LogChunk
          key={chunk[0]!.id}
          lines={chunk}
          classify={classify}
          tail={i >= chunks.length - TAIL_CHUNKS}
        />
      ))}
    </>
  );
}

export function lastLineId(lines: readonly LogLine[]): number {
  return lines.length === 0 ? 0 : lines[lines.length - 1]!.id;
}
