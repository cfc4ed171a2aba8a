import { useEffect, useState } from "preact/hooks";
import { copyWithFallback } from "../clipboard";
import { invoke } from "../native";
import type { BackendDetail } from "../startProgress";
import { ApiLock } from "./ApiLock";
import { BackendStatus } from "./BackendStatus";
import { StatusIndicator } from "./StatusIndicator";
import "../models.css";

export interface StatusBarProps {
  status: string;
  apiAddress: string;
  modelName: string;
  /** The model's own name; shown before the file name when it says more. */
  modelTitle?: string;
  apiHost: string;
  apiPort: number;
  apiKeySet?: boolean;
  /** What the server really runs on, as it said; null: nothing said. */
  backendDetail?: BackendDetail | null;
  /**
   * Library mode: how many models are loaded (null while no router runs);
   * null: one model is served.
   */
  library?: { loaded: number | null } | null;
}

export function StatusBar({
  status,
  apiAddress,
  modelName,
  modelTitle = "",
  apiHost,
  apiPort,
  apiKeySet = false,
  backendDetail = null,
  library = null,
}: StatusBarProps) {
  const [lanIp, setLanIp] = useState("");

  // Asked once for the life of the page; a failure just keeps the LAN
  // address hidden.
  useEffect(() => {
    invoke("get_lan_ip").then(
      (answer) => {
        if (typeof answer === "string") setLanIp(answer);
      },
      () => {},
    );
  }, []);

  const showLanAddress =
    apiHost === "0.0.0.0" && lanIp !== "" && status === "running";
  const lanAddress = `http://${lanIp}:${apiPort}/v1`;
  const showTitle =
    modelTitle !== "" &&
    modelTitle !== modelName &&
    `${modelTitle}.gguf` !== modelName;

  return (
    <footer class="statusbar" data-testid="statusbar">
      <StatusIndicator
        status={status}
        prefix="服务器状态: "
        testId="statusbar-status"
      />
      {backendDetail !== null && <BackendStatus detail={backendDetail} />}
      <span
        class="statusbar-group clickable"
        data-testid="statusbar-api"
        title="点击复制 API 地址"
        onClick={() => void copyWithFallback(apiAddress)}
      >
        API 地址:
        <span class="mono accent" data-testid="statusbar-api-address">
          {apiAddress}
        </span>
        {apiKeySet && <ApiLock testId="statusbar-api-lock" />}
      </span>
      {showLanAddress && (
        <span
          class="statusbar-group clickable"
          data-testid="statusbar-lan"
          title="点击复制局域网地址"
          onClick={() => void copyWithFallback(lanAddress)}
        >
          <span class="statusbar-separator">|</span>
          <span class="mono lan-address" data-testid="statusbar-lan-address">
            {` ${lanAddress} `}
          </span>
          {apiKeySet && <ApiLock testId="statusbar-lan-lock" />}
        </span>
      )}
      <span class="statusbar-gap" />
      {library !== null ? (
        <span
          class="statusbar-group statusbar-model"
          data-testid="statusbar-model"
        >
          模型:
          <span class="accent" data-testid="model-name">
            模型库
          </span>
          {library.loaded !== null && (
            <span class="mono" data-testid="statusbar-loaded-count">
              {`已加载 ${library.loaded} 个`}
            </span>
          )}
        </span>
      ) : (
        <span
          class="statusbar-group statusbar-model"
          data-testid="statusbar-model"
        >
          模型:
          {showTitle && (
            <span
              class="accent ellipsis model-own-name"
              data-testid="model-own-name"
            >
              {modelTitle}
            </span>
          )}
          <span
            class={
              showTitle
                ? "mono ellipsis model-file-name"
                : "mono accent ellipsis"
            }
            data-testid="model-name"
          >
            {modelName}
          </span>
        </span>
      )}
    </footer>
  );
}
