import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { useT } from "../i18n";

interface DialogProps {
  label: string;
  onClose: () => void;
  children: ComponentChildren;
  className?: string;
  testId?: string;
}

/**
 * A modal dialog: the browser's own, which keeps the focus inside while it is open, closes on
 * Escape and gives the focus back to where it was when it closes.
 */
export function Dialog({
  label,
  onClose,
  children,
  className,
  testId,
}: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const t = useT();
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const before = document.activeElement as HTMLElement | null;
    if (typeof dialog.showModal === "function") {
      if (!dialog.open) dialog.showModal();
    } else {
      dialog.setAttribute("open", "");
    }
    const onCancel = (event: Event) => {
      event.preventDefault();
      close.current();
    };
    // Where the browser has no modal dialogs of its own (tests), Escape still closes it.
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && typeof dialog.showModal !== "function") {
        close.current();
      }
    };
    dialog.addEventListener("cancel", onCancel);
    dialog.addEventListener("keydown", onKey);
    return () => {
      dialog.removeEventListener("cancel", onCancel);
      dialog.removeEventListener("keydown", onKey);
      if (dialog.open && typeof dialog.close === "function") dialog.close();
      before?.focus?.();
    };
  }, []);
  return (
    <dialog
      ref={ref}
      class={`dialog ${className ?? ""}`}
      aria-label={label}
      data-testid={testId}
      onClick={(event) => {
        // A click on the backdrop (the dialog element itself, outside its box) closes it.
        if (event.target === ref.current) onClose();
      }}
    >
      <div class="dialog-box">
        <div class="panel-head">
          <h2 class="dialog-title">{label}</h2>
          <button
            type="button"
            class="icon-button"
            aria-label={t("close")}
            title={t("close")}
            data-testid="dialog-close"
            onClick={onClose}
          >
            ✕
          </button>
        </div>
        {children}
      </div>
    </dialog>
  );
}

interface ConfirmProps {
  question: string;
  confirm: string;
  onConfirm: () => void;
  onClose: () => void;
}

export function ConfirmDialog({
  question,
  confirm,
  onConfirm,
  onClose,
}: ConfirmProps) {
  const t = useT();
  return (
    <Dialog
      label={confirm}
      onClose={onClose}
      className="confirm-dialog"
      testId="confirm-dialog"
    >
      <div class="panel-body">
        <p class="confirm-question">{question}</p>
        <div class="dialog-actions">
          <button type="button" class="btn btn-outline" onClick={onClose}>
            {t("cancel")}
          </button>
          <button
            type="button"
            class="btn btn-danger"
            data-testid="confirm-button"
            autoFocus
            onClick={() => {
              onConfirm();
              onClose();
            }}
          >
            {confirm}
          </button>
        </div>
      </div>
    </Dialog>
  );
}
