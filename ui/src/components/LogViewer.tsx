import { useRef, useState } from "preact/hooks";
import { isNearEnd, useFollowEnd } from "../hooks";
import { viewerLineKind } from "../lineKinds";
import type { LogLine } from "../logBuffer";
import { LogCount } from "./LogCount";
import { LogRows, lastLineId } from "./LogRows";

export function LogViewer({ logs }: { logs: readonly LogLine[] }) {
  const [autoScroll, setAutoScroll] = useState(true);
  const container = useRef<HTMLDivElement>(null);
  useFollowEnd(container, lastLineId(logs), autoScroll);

  return (
    <div class="log-viewer">
      <div
        class="log-area log-container"
        data-testid="log-viewer"
        ref={container}
        onScroll={(event) => setAutoScroll(isNearEnd(event.currentTarget))}
      >
        <LogRows lines={logs} classify={viewerLineKind} />
      </div>
      <div class="log-viewer-footer">
        <label class="check-label">
          <input
            type="checkbox"
            data-testid="log-viewer-autoscroll"
            checked={autoScroll}
            onChange={(event) => setAutoScroll(event.currentTarget.checked)}
          />
          {" 自动滚动 "}
        </label>
        <LogCount logs={logs} />
      </div>
    </div>
  );
}
