import { useRef } from "preact/hooks";
import { isNearEnd, useFollowEnd } from "../hooks";
import { panelLineKind } from "../lineKinds";
import type { LogLine } from "../logBuffer";
import { LogFileActions } from "./LogFileActions";
import { LogRows, lastLineId } from "./LogRows";

interface LogPanelProps {
  logs: readonly LogLine[];
  open: boolean;
  autoScroll: boolean;
  onToggle: () => void;
  onAutoScrollChange: (on: boolean) => void;
}

/** The floating log button and, while open, the global log panel above it. */
export function LogPanel(props: LogPanelProps) {
  const { logs, open, onToggle } = props;
  return (
    <>
      {open && <OpenLogPanel {...props} />}
      <button
        type="button"
        class="log-float-button"
        data-testid="log-button"
        title={open ? "收起日志" : "展开日志"}
        onClick={onToggle}
      >
        {open ? "✕ 关闭日志" : `📋 日志 (${logs.length})`}
      </button>
    </>
  );
}

// Mounted only while open, so a closed panel draws no rows at all.
function OpenLogPanel({
  logs,
  autoScroll,
  onToggle,
  onAutoScrollChange,
}: LogPanelProps) {
  const body = useRef<HTMLDivElement>(null);
  useFollowEnd(body, lastLineId(logs), autoScroll);

  return (
    <section class="log-panel" data-testid="log-panel">
      <header class="log-panel-header">
        <span data-testid="log-panel-title">{`全局日志 (${logs.length})`}</span>
        <span class="log-panel-tools">
          <LogFileActions compact />
          <label class="check-label log-panel-autoscroll">
            <input
              type="checkbox"
              data-testid="log-panel-autoscroll"
              checked={autoScroll}
              onChange={(event) =>
                onAutoScrollChange(event.currentTarget.checked)
              }
            />
            {" 自动滚动 "}
          </label>
          <button
            type="button"
            class="btn btn-outline btn-small"
            data-testid="log-panel-close"
            onClick={onToggle}
          >
            ✕
          </button>
        </span>
      </header>
      <div
        class="log-area log-panel-body"
        data-testid="log-panel-body"
        ref={body}
        onScroll={(event) => onAutoScrollChange(isNearEnd(event.currentTarget))}
      >
        <LogRows lines={logs} classify={panelLineKind} />
      </div>
    </section>
  );
}
