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
      {lines.map((line) => (
        <LogRow key={line.id} text={line.text} classify={classify} />
      ))}
    </>
  );
}

export function lastLineId(lines: readonly LogLine[]): number {
  return lines.length === 0 ? 0 : lines[lines.length - 1]!.id;
}
