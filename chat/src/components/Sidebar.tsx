import { useState } from "preact/hooks";
import type { Conversation } from "../storage";

interface SidebarProps {
  conversations: Conversation[];
  activeId: string | null;
  open: boolean;
  onNew: () => void;
  onSelect: (id: string) => void;
  onRename: (id: string, title: string) => void;
  onDelete: (id: string) => void;
  onClose: () => void;
}

function ConversationEntry({
  conversation,
  active,
  onSelect,
  onRename,
  onDelete,
}: {
  conversation: Conversation;
  active: boolean;
  onSelect: () => void;
  onRename: (title: string) => void;
  onDelete: () => void;
}) {
  const [mode, setMode] = useState<"show" | "rename" | "delete">("show");
  const [draft, setDraft] = useState(conversation.title);

  if (mode === "rename") {
    const commit = () => {
      const title = draft.trim();
      if (title) onRename(title);
      setMode("show");
    };
    return (
      <li class="conversation active-edit">
        <input
          class="field rename-field"
          data-testid="rename-field"
          value={draft}
          maxLength={100}
          ref={(element) => element?.focus()}
          onInput={(e) => setDraft(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.isComposing) commit();
            if (e.key === "Escape") setMode("show");
          }}
          onBlur={commit}
        />
      </li>
    );
  }

  if (mode === "delete") {
    return (
      <li class="conversation confirm-delete">
        <span class="conversation-title">删除这个对话？</span>
        <button
          class="icon-button danger"
          data-testid="confirm-delete"
          onClick={() => onDelete()}
        >
          删除
        </button>
        <button class="icon-button" onClick={() => setMode("show")}>
          取消
        </button>
      </li>
    );
  }

  return (
    <li
      class={`conversation${active ? " active" : ""}`}
      data-testid="conversation"
    >
      <button
        class="conversation-title"
        title={conversation.title}
        onClick={onSelect}
      >
        {conversation.title}
      </button>
      <button
        class="icon-button"
        title="重命名"
        aria-label="重命名"
        data-testid="rename-button"
        onClick={() => {
          setDraft(conversation.title);
          setMode("rename");
        }}
      >
        ✎
      </button>
      <button
        class="icon-button"
        title="删除"
        aria-label="删除"
        data-testid="delete-button"
        onClick={() => setMode("delete")}
      >
        ✕
      </button>
    </li>
  );
}

export function Sidebar(props: SidebarProps) {
  return (
    <>
      {props.open && (
        <div class="sidebar-backdrop" onClick={props.onClose} aria-hidden />
      )}
      <aside class={`sidebar${props.open ? " open" : ""}`}>
        <div class="sidebar-head">
          <span class="brand">Zelvoro 对话</span>
        </div>
        <button
          class="btn btn-primary new-chat"
          data-testid="new-chat"
          onClick={props.onNew}
        >
          ＋ 新对话
        </button>
        <ul class="conversation-list" data-testid="conversation-list">
          {props.conversations.map((conversation) => (
            <ConversationEntry
              key={conversation.id}
              conversation={conversation}
              active={conversation.id === props.activeId}
              onSelect={() => props.onSelect(conversation.id)}
              onRename={(title) => props.onRename(conversation.id, title)}
              onDelete={() => props.onDelete(conversation.id)}
            />
          ))}
        </ul>
        {props.conversations.length === 0 && (
          <p class="sidebar-empty">还没有对话</p>
        )}
      </aside>
    </>
  );
}
