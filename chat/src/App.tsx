import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { copyText } from "./clipboard";
import { streamAnswer, type ChatTurn, type Sampling } from "./completion";
import { MessageView } from "./components/MessageView";
import { SettingsPanel } from "./components/SettingsPanel";
import { Sidebar } from "./components/Sidebar";
import type { ServerInfo } from "./discovery";
import { COPY_BUTTON_CLASS } from "./markdown";
import {
  loadSettings,
  newId,
  saveSettings,
  titleFrom,
  type ChatSettings,
  type Conversation,
  type Message,
} from "./storage";
import { useConversations } from "./useConversations";
import { useServerInfo } from "./useServerInfo";

export const TEXT_NOT_RUNNING = "服务器未运行 — 在 Zelvoro 中启动";

/** How often a streaming answer is drawn again at most (every piece would be wasted work). */
const DRAW_INTERVAL_MS = 50;

interface Streaming {
  conversationId: string;
  messageId: string;
  controller: AbortController;
}

function serverLine(server: ServerInfo | null | undefined): string | null {
  if (server === undefined) return "正在查找服务器…";
  if (server?.status === "running") return null;
  if (server?.status === "starting") return "服务器正在启动…";
  if (server?.status === "stopping") return "服务器正在停止…";
  return TEXT_NOT_RUNNING;
}

/** What is sent for a question: the system prompt, then the conversation as it stands. */
export function turnsFor(
  systemPrompt: string,
  messages: Message[],
): ChatTurn[] {
  const turns: ChatTurn[] = [];
  if (systemPrompt.trim())
    turns.push({ role: "system", content: systemPrompt });
  for (const message of messages) {
    // An answer that failed before its first word has nothing to tell the model.
    if (message.role === "assistant" && message.content === "") continue;
    turns.push({ role: message.role, content: message.content });
  }
  return turns;
}

export function samplingFor(
  settings: ChatSettings,
  server: ServerInfo,
): Sampling {
  return {
    temperature: settings.temperature ?? server.temperature,
    top_p: settings.topP ?? server.topP,
    repeat_penalty: settings.repeatPenalty ?? server.repeatPenalty,
    max_tokens: settings.maxTokens,
  };
}

interface AppProps {
  storage: Storage | null;
  fetchImpl?: typeof fetch;
}

export function App({ storage, fetchImpl }: AppProps) {
  const server = useServerInfo(fetchImpl);
  const { conversations, update, saveFailed } = useConversations(storage);
  const [activeId, setActiveId] = useState<string | null>(
    () => conversations[0]?.id ?? null,
  );
  const [settings, setSettings] = useState(() => loadSettings(storage));
  const [draft, setDraft] = useState("");
  const [streaming, setStreaming] = useState<Streaming | null>(null);
  const [sidebarOpen, setSidebarOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const stickToBottom = useRef(true);
  const inputRef = useRef<HTMLTextAreaElement>(null);

  const active = useMemo(
    () => conversations.find((c) => c.id === activeId) ?? null,
    [conversations, activeId],
  );
  const running = server?.status === "running";
  const notice = serverLine(server);

  useEffect(() => {
    const list = listRef.current;
    if (list && stickToBottom.current) list.scrollTop = list.scrollHeight;
  });

  const changeSettings = (next: ChatSettings) => {
    setSettings(next);
    saveSettings(storage, next);
  };

  const updateMessage = (
    conversationId: string,
    messageId: string,
    change: Partial<Message>,
  ) =>
    update((list) =>
      list.map((c) =>
        c.id !== conversationId
          ? c
          : {
              ...c,
              messages: c.messages.map((m) =>
                m.id === messageId ? { ...m, ...change } : m,
              ),
            },
      ),
    );

  const send = async () => {
    const text = draft.trim();
    if (!text || !server || !running || streaming) return;
    const now = Date.now();
    const question: Message = { id: newId(), role: "user", content: text };
    const answer: Message = { id: newId(), role: "assistant", content: "" };
    const conversationId = active?.id ?? newId();
    const history = [...(active?.messages ?? []), question];
    update((list) => {
      const existing = list.find((c) => c.id === conversationId);
      const conversation: Conversation = existing
        ? { ...existing, updatedAt: now, messages: [...history, answer] }
        : {
            id: conversationId,
            title: titleFrom(text),
            createdAt: now,
            updatedAt: now,
            messages: [question, answer],
          };
      return [conversation, ...list.filter((c) => c.id !== conversationId)];
    });
    setActiveId(conversationId);
    setDraft("");
    stickToBottom.current = true;

    const controller = new AbortController();
    setStreaming({ conversationId, messageId: answer.id, controller });
    let pendingText: string | null = null;
    let drawTimer: ReturnType<typeof setTimeout> | undefined;
    const draw = () => {
      drawTimer = undefined;
      if (pendingText === null) return;
      updateMessage(conversationId, answer.id, { content: pendingText });
      pendingText = null;
    };
    const result = await streamAnswer({
      apiBase: server.apiBase,
      apiKey: server.apiKey ?? undefined,
      messages: turnsFor(settings.systemPrompt, history),
      sampling: samplingFor(settings, server),
      signal: controller.signal,
      fetchImpl,
      onText: (content) => {
        pendingText = content;
        drawTimer ??= setTimeout(draw, DRAW_INTERVAL_MS);
      },
    });
    clearTimeout(drawTimer);
    const ending: Partial<Message> = {
      content: result.content,
      end: result.end.kind,
    };
    if (result.end.kind === "error") ending.error = result.end.message;
    // Zelvoro's name for the model is the file it runs; a server may report a whole path or,
    // when it knows no name, a stock one.
    const model =
      server.model || result.model?.split(/[\\/]/).pop() || undefined;
    if (model) ending.model = model;
    if (result.timings) ending.timings = result.timings;
    updateMessage(conversationId, answer.id, ending);
    setStreaming(null);
  };

  const newChat = () => {
    setActiveId(null);
    setSidebarOpen(false);
    inputRef.current?.focus();
  };

  const deleteConversation = (id: string) => {
    if (streaming?.conversationId === id) streaming.controller.abort();
    update((list) => list.filter((c) => c.id !== id));
    if (activeId === id) setActiveId(null);
  };

  const renameConversation = (id: string, title: string) =>
    update((list) => list.map((c) => (c.id === id ? { ...c, title } : c)));

  const onListClick = async (event: MouseEvent) => {
    const button = (event.target as Element).closest(`.${COPY_BUTTON_CLASS}`);
    if (!(button instanceof HTMLButtonElement)) return;
    const code = button.closest(".code-block")?.querySelector("code");
    if (!code) return;
    const copied = await copyText(code.textContent ?? "");
    button.textContent = copied ? "已复制" : "复制失败";
    setTimeout(() => (button.textContent = "复制"), 1500);
  };

  const answering = streaming !== null;
  const canSend = running && !answering && draft.trim() !== "";

  return (
    <div class="chat-app">
      <Sidebar
        conversations={conversations}
        activeId={activeId}
        open={sidebarOpen}
        onNew={newChat}
        onSelect={(id) => {
          setActiveId(id);
          setSidebarOpen(false);
          stickToBottom.current = true;
        }}
        onRename={renameConversation}
        onDelete={deleteConversation}
        onClose={() => setSidebarOpen(false)}
      />
      <main class="chat-main">
        <header class="chat-header">
          <button
            class="icon-button menu-button"
            aria-label="对话列表"
            data-testid="menu-button"
            onClick={() => setSidebarOpen(true)}
          >
            ☰
          </button>
          <span class="chat-title" data-testid="chat-title">
            {active?.title ?? "新对话"}
          </span>
          <span
            class="server-chip"
            data-testid="server-chip"
            title={server?.apiBase ?? ""}
          >
            <span
              class="status-dot"
              data-status={
                server?.status === "running"
                  ? "running"
                  : server?.status === "starting" ||
                      server?.status === "stopping"
                    ? "starting"
                    : "stopped"
              }
            />
            <span class="ellipsis" data-testid="model-name">
              {running ? server.model || "未知模型" : "未连接"}
            </span>
          </span>
          <button
            class="icon-button"
            aria-label="对话设置"
            title="对话设置"
            data-testid="settings-button"
            onClick={() => setSettingsOpen(true)}
          >
            ⚙
          </button>
        </header>

        {notice && (
          <div class="server-notice" data-testid="server-notice" role="status">
            {notice}
          </div>
        )}
        {saveFailed && (
          <div class="server-notice save-notice" data-testid="save-notice">
            对话无法保存到浏览器：存储已满或被禁用
          </div>
        )}

        <div
          class="message-list"
          ref={listRef}
          data-testid="message-list"
          onClick={(e) => void onListClick(e)}
          onScroll={(e) => {
            const list = e.currentTarget;
            stickToBottom.current =
              list.scrollHeight - list.scrollTop - list.clientHeight < 40;
          }}
        >
          {active ? (
            <div class="messages">
              {active.messages.map((message) => (
                <MessageView key={message.id} message={message} />
              ))}
            </div>
          ) : (
            <div class="welcome" data-testid="welcome">
              <div class="welcome-title">开始新的对话</div>
              <div class="welcome-text">
                {running
                  ? `模型：${server.model || "未知模型"}`
                  : "在 Zelvoro 中启动服务器后即可提问。"}
              </div>
            </div>
          )}
        </div>

        <form
          class="composer"
          onSubmit={(e) => {
            e.preventDefault();
            void send();
          }}
        >
          <textarea
            ref={inputRef}
            class="field composer-input"
            data-testid="composer-input"
            rows={1}
            placeholder={
              running
                ? "输入消息，Enter 发送，Shift+Enter 换行"
                : TEXT_NOT_RUNNING
            }
            value={draft}
            onInput={(e) => setDraft(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
                e.preventDefault();
                void send();
              }
            }}
          />
          {answering ? (
            <button
              type="button"
              class="btn btn-danger"
              data-testid="stop-button"
              onClick={() => streaming.controller.abort()}
            >
              ■ 停止
            </button>
          ) : (
            <button
              type="submit"
              class="btn btn-primary"
              data-testid="send-button"
              disabled={!canSend}
            >
              发送
            </button>
          )}
        </form>
      </main>
      {settingsOpen && (
        <SettingsPanel
          settings={settings}
          server={server}
          onChange={changeSettings}
          onClose={() => setSettingsOpen(false)}
        />
      )}
    </div>
  );
}
