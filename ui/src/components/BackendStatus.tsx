import {
  backendLabel,
  backendLabelParts,
  type BackendDetail,
} from "../startProgress";

/**
 * The back end a server runs on, for the status bar. Of a long device name
 * only the device gives way; the back end and the layer count stay readable.
 */
export function BackendStatus({ detail }: { detail: BackendDetail }) {
  const label = backendLabel(detail);
  const { name, device, layers } = backendLabelParts(detail);
  return (
    <span
      class={`statusbar-group statusbar-backend${device !== undefined ? " has-device" : ""}`}
      data-testid="statusbar-backend"
    >
      <span
        class="backend-label"
        data-testid="statusbar-backend-label"
        title={label}
      >
        <span>{name}</span>
        {device !== undefined && (
          <>
            <span>{" · "}</span>
            <span class="backend-device ellipsis">{device}</span>
          </>
        )}
        {layers !== undefined && <span>{` · ${layers}`}</span>}
      </span>
      {detail.backend === "cpu" && detail.reason !== undefined && (
        <span
          class="backend-note"
          data-testid="statusbar-no-gpu"
          title={detail.reason}
        >
          未使用 GPU
        </span>
      )}
    </span>
  );
}
