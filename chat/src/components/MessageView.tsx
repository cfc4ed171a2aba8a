import { memo } from "preact/compat";
import {
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "preact/hooks";
import type { AnswerFailure, AnswerTimings } from "../completion";
import type { Message } from "../conversation";
import { useT, type Translate } from "../i18n";
import {
  applyInlineStyles,
  highlighterReady,
  loadHighlighter,
  loadMath,
  mathReady,
  mayHoldCode,
  mayHoldMath,
  renderMarkdown,
} from "../markdown";

const count = (n: number | undefined) =>
  n === undefined ? null : String(Math.round(n));

/** The line under an answer: the model, how much it wrote and how fast (from the server). */
export function statsText(
  model: string | undefined,
  timings: AnswerTimings | undefined,
  t: Translate,
): string {
  const parts: string[] = [];
  if (model) parts.push(model);
  if (timings) {
    const generated = count(timings.predicted_n);
    if (generated) parts.push(t("statsGenerated", { n: generated }));
    if (timings.predicted_per_second !== undefined) {
      parts.push(
        t("statsSpeed", { n: timings.predicted_per_second.toFixed(1) }),
      );
    }
    const prompt = count(timings.prompt_n);
    if (prompt) parts.push(t("statsPrompt", { n: prompt }));
  }
  return parts.join(" · ");
}

/** What went wrong, in the page's language; the server's own words follow where it gave some. */
export function failureText(failure: AnswerFailure, t: Translate): string {
  switch (failure.reason) {
    case "unreachable":
      return t("unreachable", { detail: failure.detail });
    case "connection-lost":
      return t("connectionLost");
    case "http":
      return `${t("httpError", { status: failure.status })}${failure.detail ? `：${failure.detail}` : ""}`;
    case "stream":
      return `${t("streamError")}${failure.detail ? `：${failure.detail}` : ""}`;
    case "load":
      return failure.exitCode === null
        ? t("loadFailed", { model: failure.model })
        : t("loadFailedCode", { model: failure.model, code: failure.exitCode });
    case "context": {
      const counts =
        failure.promptTokens !== null && failure.contextSize !== null
          ? t("contextFullCounts", {
              prompt: failure.promptTokens,
              ctx: failure.contextSize,
            })
          : failure.detail;
      return `${t("contextFull")}：${counts}`;
    }
  }
}

/**
 * A part of the renderer that is loaded only when some text needs it (maths, highlighting):
 * whether it is there, and a redraw of every waiting text once it comes.
 */
function lazyPart(ready: () => boolean, load: () => Promise<void>) {
  let waiting: (() => void)[] = [];
  return function useLoaded(needed: boolean): boolean {
    const [loaded, setLoaded] = useState(ready());
    useEffect(() => {
      if (loaded || !needed) return;
      const done = () => setLoaded(true);
      waiting.push(done);
      load().then(
        () => {
          const all = waiting;
          waiting = [];
          all.forEach((f) => f());
        },
        () => undefined,
      );
      return () => {
        waiting = waiting.filter((f) => f !== done);
      };
    }, [needed, loaded]);
    return loaded;
  };
}

const useMath = lazyPart(mathReady, loadMath);
const useHighlighter = lazyPart(highlighterReady, loadHighlighter);

function Markdown({ text }: { text: string }) {
  const t = useT();
  const math = useMath(mayHoldMath(text));
  const highlight = useHighlighter(mayHoldCode(text));
  const ref = useRef<HTMLDivElement>(null);
  const copy = t("copy");
  const unfold = t("unfoldCode");
  const html = useMemo(
    () => renderMarkdown(text, { copy, unfold }),
    // A lazy part's arrival changes what the same text renders to.
    [text, copy, unfold, math, highlight],
  );
  useLayoutEffect(() => {
    if (ref.current) applyInlineStyles(ref.current);
  }, [html]);
  return (
    <div
      ref={ref}
      class="markdown"
      data-testid="answer-text"
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}

export interface Versions {
  index: number;
  count: number;
  previous: string | null;
  next: string | null;
}

export interface MessageActions {
  edit: (id: string, text: string) => void;
  regenerate: (id: string) => void;
  continueAnswer: (id: string) => void;
  remove: (id: string) => void;
  showVersion: (id: string) => void;
  copy: (message: Message) => Promise<boolean>;
  newChat: () => void;
}

interface MessageViewProps {
  message: Message;
  versions: Versions;
  /** An answer is being written (in this conversation): no new one may start. */
  busy: boolean;
  /** The last message of the branch on show. */
  last: boolean;
  /** While the model this answer waits for is loading: how far (0..1), or null. */
  loading: { model: string; fraction: number | null } | null;
  /** While this answer streams: ends the model's thinking (the server's control endpoint). */
  endThinking?: (() => void) | null;
  actions: MessageActions;
}

function StepButton(props: {
  label: string;
  testId: string;
  target: string | null;
  disabled: boolean;
  onShow: (id: string) => void;
  sign: string;
}) {
  return (
    <button
      type="button"
      class="icon-button"
      aria-label={props.label}
      title={props.label}
      data-testid={props.testId}
      disabled={props.disabled || !props.target}
      onClick={() => props.target && props.onShow(props.target)}
    >
      {props.sign}
    </button>
  );
}

function VersionSwitch({
  versions,
  onShow,
  disabled,
}: {
  versions: Versions;
  onShow: (id: string) => void;
  disabled: boolean;
}) {
  const t = useT();
  if (versions.count < 2) return null;
  return (
    <span
      class="versions"
      data-testid="versions"
      aria-label={t("versionOf", { i: versions.index, n: versions.count })}
      role="group"
    >
      <StepButton
        label={t("previousVersion")}
        testId="previous-version"
        target={versions.previous}
        disabled={disabled}
        onShow={onShow}
        sign="‹"
      />
      <span class="version-count mono" aria-hidden="true">
        {versions.index}/{versions.count}
      </span>
      <StepButton
        label={t("nextVersion")}
        testId="next-version"
        target={versions.next}
        disabled={disabled}
        onShow={onShow}
        sign="›"
      />
    </span>
  );
}

function CopyButton({
  message,
  copy,
}: {
  message: Message;
  copy: (m: Message) => Promise<boolean>;
}) {
  const t = useT();
  const [state, setState] = useState<"idle" | "copied" | "failed">("idle");
  useEffect(() => {
    if (state === "idle") return;
    const timer = setTimeout(() => setState("idle"), 1500);
    return () => clearTimeout(timer);
  }, [state]);
  return (
    <button
      type="button"
      class="icon-button action"
      data-testid="copy-message"
      title={t("copyMarkdown")}
      aria-label={t("copyMarkdown")}
      onClick={async () =>
        setState((await copy(message)) ? "copied" : "failed")
      }
    >
      {state === "copied"
        ? t("copied")
        : state === "failed"
          ? t("copyFailed")
          : t("copy")}
    </button>
  );
}

function Attachments({ message }: { message: Message }) {
  const t = useT();
  if (!message.attachments?.length) return null;
  return (
    <ul class="attachment-list" data-testid="message-attachments">
      {message.attachments.map((a, i) => (
        <li class="attachment-chip" key={i}>
          {a.kind === "image" && a.dataUrl ? (
            <img class="attachment-thumb" src={a.dataUrl} alt={a.name} />
          ) : (
            <span aria-hidden="true">{a.kind === "pdf" ? "📄" : "📎"}</span>
          )}
          <span class="ellipsis">{a.name}</span>
          {a.kind === "pdf" && a.pageCount !== undefined && (
            <span class="muted">
              {t("pdfPages", { pages: a.pages ?? 0, total: a.pageCount })}
            </span>
          )}
        </li>
      ))}
    </ul>
  );
}

function UserMessage({ message, versions, busy, actions }: MessageViewProps) {
  const t = useT();
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(message.content);
  if (editing) {
    const save = () => {
      const text = draft.trim();
      if (!text) return;
      setEditing(false);
      actions.edit(message.id, text);
    };
    return (
      <div class="message message-user editing" data-testid="message-user">
        <div class="edit-box">
          <textarea
            class="field edit-field"
            data-testid="edit-field"
            aria-label={t("edit")}
            value={draft}
            ref={(element) => element?.focus()}
            onInput={(e) => setDraft(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
                e.preventDefault();
                save();
              }
              if (e.key === "Escape") {
                e.stopPropagation();
                setEditing(false);
              }
            }}
          />
          <div class="edit-actions">
            <button
              type="button"
              class="btn btn-outline"
              onClick={() => setEditing(false)}
            >
              {t("cancel")}
            </button>
            <button
              type="button"
              class="btn btn-primary"
              data-testid="edit-send"
              disabled={busy || !draft.trim()}
              onClick={save}
            >
              {t("saveAndSend")}
            </button>
          </div>
        </div>
      </div>
    );
  }
  return (
    <div class="message message-user" data-testid="message-user">
      <div class="bubble">
        {message.content}
        <Attachments message={message} />
      </div>
      <div class="message-actions">
        <VersionSwitch
          versions={versions}
          onShow={actions.showVersion}
          disabled={busy}
        />
        <button
          type="button"
          class="icon-button action"
          data-testid="edit-message"
          disabled={busy}
          onClick={() => {
            setDraft(message.content);
            setEditing(true);
          }}
        >
          {t("edit")}
        </button>
        <CopyButton message={message} copy={actions.copy} />
        <button
          type="button"
          class="icon-button action"
          data-testid="delete-message"
          disabled={busy}
          onClick={() => actions.remove(message.id)}
        >
          {t("delete")}
        </button>
      </div>
    </div>
  );
}

function Thinking({
  message,
  endThinking,
}: {
  message: Message;
  endThinking?: (() => void) | null;
}) {
  const t = useT();
  const writing = message.end === undefined;
  const thinkingNow = writing && message.content === "";
  return (
    <details class="thinking" data-testid="thinking" open={thinkingNow}>
      <summary data-testid="thinking-summary">
        {thinkingNow
          ? t("thinkingNow")
          : message.reasoningMs !== undefined
            ? t("thinkingTook", { s: (message.reasoningMs / 1000).toFixed(1) })
            : t("thinking")}
      </summary>
      {thinkingNow && endThinking && (
        <button
          type="button"
          class="btn btn-outline btn-small end-thinking"
          data-testid="end-thinking"
          onClick={endThinking}
        >
          {t("endThinking")}
        </button>
      )}
      <div class="thinking-text" data-testid="thinking-text">
        {message.reasoning}
      </div>
    </details>
  );
}

function AssistantMessage({
  message,
  versions,
  busy,
  last,
  loading,
  endThinking,
  actions,
}: MessageViewProps) {
  const t = useT();
  const writing = message.end === undefined;
  const stats = statsText(message.model, message.timings, t);
  const cutOff = message.end === "done" && message.finishReason === "length";
  const canContinue =
    last &&
    !busy &&
    message.content !== "" &&
    (message.end === "stopped" || cutOff || message.end === "error");
  const failure = message.failure;
  return (
    <div
      class="message message-assistant"
      data-testid="message-assistant"
      data-end={message.end ?? "writing"}
    >
      {loading && (
        <div class="model-loading" data-testid="model-loading" role="status">
          <span>{t("loadingModel", { model: loading.model })}</span>
          <progress
            max={1}
            value={loading.fraction ?? undefined}
            aria-label={t("loadingModel", { model: loading.model })}
          />
          {loading.fraction !== null && (
            <span class="mono">{Math.round(loading.fraction * 100)}%</span>
          )}
        </div>
      )}
      {message.reasoning && (
        <Thinking message={message} endThinking={endThinking} />
      )}
      {message.content === "" && writing && !loading ? (
        message.reasoning ? null : (
          <div class="typing" aria-label={t("generating")} role="img">
            <span />
            <span />
            <span />
          </div>
        )
      ) : message.content !== "" ? (
        <Markdown text={message.content} />
      ) : null}
      {message.end === "stopped" && (
        <div class="answer-note note-stopped" data-testid="answer-stopped">
          {t("stopped")}
        </div>
      )}
      {cutOff && (
        <div class="answer-note note-stopped" data-testid="answer-cut-off">
          {t("cutOff")}
        </div>
      )}
      {message.end === "error" && (
        <div class="answer-note note-error" data-testid="answer-error">
          ⚠ {failure ? failureText(failure, t) : message.error}
          {failure?.reason === "context" && (
            <div class="way-out" data-testid="context-way-out">
              {t("contextWayOut")}{" "}
              <button
                type="button"
                class="btn btn-outline btn-small"
                onClick={actions.newChat}
              >
                {t("newChatButton")}
              </button>
            </div>
          )}
        </div>
      )}
      {stats && (
        <div class="answer-stats mono" data-testid="answer-stats">
          {stats}
        </div>
      )}
      {!writing && (
        <div class="message-actions">
          <VersionSwitch
            versions={versions}
            onShow={actions.showVersion}
            disabled={busy}
          />
          <CopyButton message={message} copy={actions.copy} />
          <button
            type="button"
            class="icon-button action"
            data-testid="regenerate"
            disabled={busy}
            onClick={() => actions.regenerate(message.id)}
          >
            {t("regenerate")}
          </button>
          {canContinue && (
            <button
              type="button"
              class="icon-button action"
              data-testid="continue"
              onClick={() => actions.continueAnswer(message.id)}
            >
              {t("continueAnswer")}
            </button>
          )}
          <button
            type="button"
            class="icon-button action"
            data-testid="delete-message"
            disabled={busy}
            onClick={() => actions.remove(message.id)}
          >
            {t("delete")}
          </button>
        </div>
      )}
    </div>
  );
}

function MessageViewImpl(props: MessageViewProps) {
  return props.message.role === "user" ? (
    <UserMessage {...props} />
  ) : (
    <AssistantMessage {...props} />
  );
}

export const MessageView = memo(MessageViewImpl);
