import { usePresence } from "../hooks";

export type ToastKind = "info" | "warning" | "error" | "success";

const ICONS: Record<ToastKind, string> = {
  warning: "⚠",
  error: "✗",
  success: "✓",
  info: "ℹ",
};

/** Matches the slide-out animation in the stylesheet. */
export const TOAST_LEAVE_MS = 300;

export function Toast({
  message,
  kind,
  visible,
  onClose,
}: {
  message: string;
  kind: ToastKind;
  visible: boolean;
  onClose: () => void;
}) {
  const { mounted, leaving } = usePresence(visible, TOAST_LEAVE_MS);
  if (!mounted) return null;
  const shownKind: ToastKind = Object.hasOwn(ICONS, kind) ? kind : "info";
  return (
    <div
      class={`toast toast-${shownKind}${leaving ? " toast-leaving" : ""}`}
      data-testid="toast"
      data-kind={kind}
      data-state={leaving ? "closing" : "open"}
      role="status"
    >
      <span class="toast-icon">{ICONS[shownKind]}</span>
      <span class="toast-message" data-testid="toast-message">
        {message}
      </span>
      <button
        type="button"
        class="toast-close"
        data-testid="toast-close"
        onClick={onClose}
      >
        ✕
      </button>
    </div>
  );
}
