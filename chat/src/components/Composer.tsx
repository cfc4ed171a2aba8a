import type { Ref } from "preact";
import { LIMITS, formatBytes } from "../attachments";
import type { Attachment } from "../conversation";
import { useT } from "../i18n";

interface ComposerProps {
  draft: string;
  attachments: Attachment[];
  reading: string[];
  notices: string[];
  /** Whether the model reads pictures; null while that is not known. */
  vision: boolean | null;
  answering: boolean;
  canSend: boolean;
  running: boolean;
  inputRef: Ref<HTMLTextAreaElement>;
  onDraft: (text: string) => void;
  onFiles: (files: File[]) => void;
  onRemove: (index: number) => void;
  onSend: () => void;
  onStop: () => void;
}

export function Composer(props: ComposerProps) {
  const t = useT();
  const limits = t("fileLimits", {
    text: formatBytes(LIMITS.textBytes),
    pdf: formatBytes(LIMITS.pdfBytes),
    pages: LIMITS.pdfPages,
    image: formatBytes(LIMITS.imageBytes),
  });
  return (
    <form
      class="composer"
      data-vision={String(props.vision)}
      onSubmit={(e) => {
        e.preventDefault();
        props.onSend();
      }}
    >
      {(props.attachments.length > 0 ||
        props.reading.length > 0 ||
        props.notices.length > 0) && (
        <div class="composer-files">
          <ul class="attachment-list" data-testid="draft-attachments">
            {props.attachments.map((a, i) => (
              <li class="attachment-chip" key={`${a.name}-${i}`}>
                {a.kind === "image" && a.dataUrl ? (
                  <img class="attachment-thumb" src={a.dataUrl} alt="" />
                ) : (
                  <span aria-hidden="true">
                    {a.kind === "pdf" ? "📄" : "📎"}
                  </span>
                )}
                <span class="ellipsis">{a.name}</span>
                <span class="muted">{formatBytes(a.size)}</span>
                <button
                  type="button"
                  class="icon-button"
                  aria-label={t("removeFile", { name: a.name })}
                  title={t("removeFile", { name: a.name })}
                  onClick={() => props.onRemove(i)}
                >
                  ✕
                </button>
              </li>
            ))}
            {props.reading.map((name) => (
              <li class="attachment-chip reading" key={`reading-${name}`}>
                {t("reading", { name })}
              </li>
            ))}
          </ul>
          {props.notices.map((notice) => (
            <div class="attach-notice" data-testid="attach-notice" key={notice}>
              {notice}
            </div>
          ))}
        </div>
      )}
      <div class="composer-row">
        <label
          class="icon-button attach-button"
          title={`${t("attach")} — ${limits}`}
        >
          <span aria-hidden="true">📎</span>
          <input
            type="file"
            multiple
            class="visually-hidden"
            data-testid="attach-input"
            aria-label={`${t("attach")} (${limits})`}
            onChange={(e) => {
              const files = e.currentTarget.files;
              if (files?.length) props.onFiles([...files]);
              e.currentTarget.value = "";
            }}
          />
        </label>
        <textarea
          ref={props.inputRef}
          class="field composer-input"
          data-testid="composer-input"
          aria-label={t("message")}
          rows={1}
          placeholder={props.running ? t("placeholder") : t("notRunning")}
          value={props.draft}
          onInput={(e) => props.onDraft(e.currentTarget.value)}
          onPaste={(e) => {
            const files = [...(e.clipboardData?.files ?? [])];
            if (files.length) {
              e.preventDefault();
              props.onFiles(files);
            }
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
              e.preventDefault();
              props.onSend();
            }
          }}
        />
        {props.answering ? (
          <button
            type="button"
            class="btn btn-danger"
            data-testid="stop-button"
            onClick={props.onStop}
          >
            {t("stop")}
          </button>
        ) : (
          <button
            type="submit"
            class="btn btn-primary"
            data-testid="send-button"
            disabled={!props.canSend}
          >
            {t("send")}
          </button>
        )}
      </div>
      <div class="composer-hint" data-testid="file-limits">
        {limits}
      </div>
    </form>
  );
}
