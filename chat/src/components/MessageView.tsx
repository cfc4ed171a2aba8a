import { memo } from "preact/compat";
import { useMemo } from "preact/hooks";
import type { AnswerTimings } from "../completion";
import { renderMarkdown } from "../markdown";
import type { Message } from "../storage";

const count = (n: number | undefined) =>
  n === undefined ? null : `${Math.round(n)} tokens`;

/** The line under an answer: the model, how much it wrote and how fast (from the server). */
export function statsText(
  model: string | undefined,
  timings: AnswerTimings | undefined,
): string {
  const parts: string[] = [];
  if (model) parts.push(model);
  if (timings) {
    const generated = count(timings.predicted_n);
    if (generated) parts.push(`生成 ${generated}`);
    if (timings.predicted_per_second !== undefined) {
      parts.push(`${timings.predicted_per_second.toFixed(1)} tokens/s`);
    }
    const prompt = count(timings.prompt_n);
    if (prompt) parts.push(`提示 ${prompt}`);
  }
  return parts.join(" · ");
}

function Markdown({ text }: { text: string }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  return (
    <div
      class="markdown"
      data-testid="answer-text"
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}

function MessageViewImpl({ message }: { message: Message }) {
  if (message.role === "user") {
    return (
      <div class="message message-user" data-testid="message-user">
        <div class="bubble">{message.content}</div>
      </div>
    );
  }
  const writing = message.end === undefined;
  const stats = statsText(message.model, message.timings);
  return (
    <div
      class="message message-assistant"
      data-testid="message-assistant"
      data-end={message.end ?? "writing"}
    >
      {message.content === "" && writing ? (
        <div class="typing" aria-label="正在生成">
          <span />
          <span />
          <span />
        </div>
      ) : (
        <Markdown text={message.content} />
      )}
      {message.end === "stopped" && (
        <div class="answer-note note-stopped" data-testid="answer-stopped">
          ■ 已停止生成
        </div>
      )}
      {message.end === "error" && (
        <div class="answer-note note-error" data-testid="answer-error">
          ⚠ {message.error}
        </div>
      )}
      {stats && (
        <div class="answer-stats mono" data-testid="answer-stats">
          {stats}
        </div>
      )}
    </div>
  );
}

export const MessageView = memo(MessageViewImpl);
