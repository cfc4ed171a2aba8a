import type { LogLine } from "../logBuffer";
import { lastLineId } from "./LogRows";

const grouped = (count: number) => count.toLocaleString("en-US");

/**
 * How many lines the log has received and, once that is more than it holds,
 * how many of them it shows. Line ids count every line received, also those a
 * flood made the shell count instead of send, so the last id is the total.
 */
export function LogCount({ logs }: { logs: readonly LogLine[] }) {
  const total = lastLineId(logs);
  if (total === 0) return null;
  const text =
    total > logs.length
      ? `共 ${grouped(total)} 行，显示最近 ${grouped(logs.length)} 行`
      : `共 ${grouped(total)} 行`;
  return (
    <span class="log-count" data-testid="log-total" data-total={total}>
      {text}
    </span>
  );
}
