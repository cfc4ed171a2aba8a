import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { writeClipboard } from "../clipboard";
import { ApiLock } from "../components/ApiLock";
import { LogViewer } from "../components/LogViewer";
import { OpenApiWarning } from "../components/OpenApiWarning";
import { StartProgress } from "../components/StartProgress";
import { StatusIndicator } from "../components/StatusIndicator";
import type { LogLine } from "../logBuffer";
import { invoke } from "../native";
import {
  backendLabel,
  serverChoices,
  type BackendDetail,
  type StartStage,
} from "../startProgress";

export interface DashboardViewProps {
  status: string;
  /** The stage a start has reached, shown while the status is "starting". */
  startStage?: StartStage | null;
  /** What the running server really uses, as far as it told. */
  backendDetail?: BackendDetail | null;
  /** When the status became "starting" (ms since the epoch). */
  startedAt?: number;
  apiAddress: string;
  /** The address the server listens on, as launched. */
  apiHost?: string;
  apiKeySet?: boolean;
  logs: readonly LogLine[];
  /** Shown between the API card and the log, e.g. the model library. */
  library?: ComponentChildren;
  /** A router serves the library: each model's choices show in its row. */
  libraryMode?: boolean;
  /** What 停止 does; without it the command is sent as it is. */
  onStop?: () => Promise<void>;
}

export function DashboardView({
  status,
  startStage = null,
  backendDetail = null,
  startedAt,
  apiAddress,
  apiHost = "127.0.0.1",
  apiKeySet = false,
  logs,
  library,
  libraryMode = false,
  onStop,
}: DashboardViewProps) {
  const [busy, setBusy] = useState(false);

  // The outcome arrives as status events and log lines; only a refused
  // command is worth a console entry.
  async function send(command: string, failure: string) {
    await run(async () => {
      try {
        await invoke(command);
      } catch (error) {
        console.error(failure, error);
      }
    });
  }

  async function run(action: () => Promise<void>) {
    setBusy(true);
    try {
      await action();
    } finally {
      setBusy(false);
    }
  }

  // A start may be stopped at any moment (a big model loads for tens of seconds); while a
  // stop is under way neither button does anything.
  const startDisabled =
    busy ||
    status === "running" ||
    status === "starting" ||
    status === "stopping";
  const stopDisabled = busy || (status !== "running" && status !== "starting");

  return (
    <div class="dashboard" data-testid="dashboard-view">
      <section class="card">
        <h2 class="card-title">服务器控制</h2>
        <div class="card-row">
          <button
            type="button"
            class="btn btn-success"
            data-testid="start-button"
            disabled={startDisabled}
            onClick={() => void send("start_server", "Failed to start server:")}
          >
            {" "}
            <span class="btn-icon">▶</span>
            {" 启动 "}
          </button>
          <button
            type="button"
            class="btn btn-danger"
            data-testid="stop-button"
            disabled={stopDisabled}
            onClick={() =>
              void (onStop
                ? run(onStop)
                : send("stop_server", "Failed to stop server:"))
            }
          >
            {" "}
            <span class="btn-icon">■</span>
            {" 停止 "}
          </button>
          <StatusIndicator status={status} testId="status-label" />
        </div>
        {status === "starting" && (
          <StartProgress stage={startStage} startedAt={startedAt} />
        )}
        {status === "running" && backendDetail !== null && (
          <p class="backend-line" data-testid="backend-line">
            <span class="muted">运行于:</span>{" "}
            <span class="mono">{backendLabel(backendDetail)}</span>
            {backendDetail.backend === "cpu" &&
              backendDetail.reason !== undefined && (
                <span class="backend-line-reason">
                  {" "}
                  — {backendDetail.reason}
                </span>
              )}
          </p>
        )}
        {status === "running" && backendDetail !== null && !libraryMode && (
          <p class="backend-line muted" data-testid="server-choices">
            {serverChoices(backendDetail).join(" · ")}
          </p>
        )}
      </section>

      <section class="card">
        <h2 class="card-title">API 状态</h2>
        <div class="card-row">
          <span class="muted">API 地址:</span>
          <span
            class="address-chip"
            data-testid="api-address"
            title="点击复制"
            onClick={() => void writeClipboard(apiAddress)}
          >
            {apiAddress}
          </span>
          {apiKeySet && <ApiLock testId="api-lock" />}
          {status === "running" ? (
            <span class="muted mono" data-testid="api-reachability">
              {" ✓ 可访问 "}
            </span>
          ) : (
            <span class="muted" data-testid="api-reachability">
              {" — 未启动 "}
            </span>
          )}
          <button
            type="button"
            class="btn btn-outline btn-small server-page-button"
            data-testid="server-page-button"
            disabled={status !== "running"}
            title={
              apiKeySet
                ? "在浏览器中打开服务器自带的网页；它会请求 API 密钥（设置 → API 密钥）"
                : "在浏览器中打开服务器自带的网页"
            }
            onClick={() =>
              void invoke("open_server_page").catch((error: unknown) => {
                console.error("Failed to open the server's page:", error);
              })
            }
          >
            llama.cpp 网页
          </button>
        </div>
        <OpenApiWarning status={status} host={apiHost} apiKeySet={apiKeySet} />
      </section>

      {library}

      <section class="card">
        <h2 class="card-title">服务器日志</h2>
        <LogViewer logs={logs} />
      </section>
    </div>
  );
}
