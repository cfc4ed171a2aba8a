import type { Ref } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { useT } from "../i18n";
import type { Summary } from "../store";

interface SidebarProps {
  summaries: Summary[];
  activeId: string | null;
  open: boolean;
  query: string;
  searchRef: Ref<HTMLInputElement>;
  storeKind: "zelvoro" | "browser" | null;
  onQuery: (query: string) => void;
  onNew: () => void;
  onSelect: (id: string) => void;
  onRename: (id: string, title: string) => void;
  onDelete: (id: string) => void;
  onPin: (id: string, pinned: boolean) => void;
  onExport: (id: string, format: "markdown" | "json") => void;
  onExportAll: () => void;
  onImport: (files: FileList) => void;
  onClose: () => void;
}

function ConversationEntry({
  summary,
  active,
  props,
}: {
  summary: Summary;
  active: boolean;
  props: SidebarProps;
}) {
  const t = useT();
  const [renaming, setRenaming] = useState(false);
  const [draft, setDraft] = useState(summary.title);
  const [menu, setMenu] = useState(false);
  const entryRef = useRef<HTMLLIElement>(null);
  // A press anywhere outside the entry closes its menu.
  useEffect(() => {
    if (!menu) return;
    const onPress = (event: PointerEvent) => {
      if (!entryRef.current?.contains(event.target as Node)) setMenu(false);
    };
    document.addEventListener("pointerdown", onPress);
    return () => document.removeEventListener("pointerdown", onPress);
  }, [menu]);

  if (renaming) {
    const commit = () => {
      const title = draft.trim();
      if (title) props.onRename(summary.id, title);
      setRenaming(false);
    };
    return (
      <li class="conversation active-edit">
        <input
          class="field rename-field"
          data-testid="rename-field"
          aria-label={t("renameTitle")}
          value={draft}
          maxLength={100}
          ref={(element) => element?.focus()}
          onInput={(e) => setDraft(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.isComposing) commit();
            if (e.key === "Escape") {
              e.stopPropagation();
              setRenaming(false);
            }
          }}
          onBlur={commit}
        />
      </li>
    );
  }

  return (
    <li
      ref={entryRef}
      class={`conversation${active ? " active" : ""}${summary.pinned ? " pinned" : ""}`}
      data-testid="conversation"
    >
      <button
        class="conversation-title"
        title={summary.title}
        aria-current={active ? "true" : undefined}
        onClick={() => props.onSelect(summary.id)}
      >
        {summary.pinned && (
          <span class="pin-mark" aria-label={t("pinned")}>
            📌{" "}
          </span>
        )}
        {summary.title}
        {summary.match && (
          <span class="match" data-testid="search-match">
            {summary.match}
          </span>
        )}
      </button>
      <button
        class="icon-button entry-action"
        title={t("more")}
        aria-label={`${t("more")}：${summary.title}`}
        aria-expanded={menu}
        data-testid="conversation-menu"
        onClick={() => setMenu(!menu)}
      >
        ⋯
      </button>
      {menu && (
        <div
          class="entry-menu"
          role="group"
          aria-label={t("more")}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.stopPropagation();
              setMenu(false);
            }
          }}
          onFocusOut={(e) => {
            // Closed once the focus moves elsewhere in the page (Tab past its last item); the
            // focus leaving the window (no next element) leaves it open.
            const next = e.relatedTarget as Node | null;
            if (next && !e.currentTarget.contains(next)) setMenu(false);
          }}
        >
          <button
            class="menu-item"
            data-testid="pin-button"
            ref={(element) => element?.focus()}
            onClick={() => {
              setMenu(false);
              props.onPin(summary.id, !summary.pinned);
            }}
          >
            {summary.pinned ? t("unpin") : t("pin")}
          </button>
          <button
            class="menu-item"
            data-testid="rename-button"
            onClick={() => {
              setMenu(false);
              setDraft(summary.title);
              setRenaming(true);
            }}
          >
            {t("rename")}
          </button>
          <button
            class="menu-item"
            data-testid="export-markdown"
            onClick={() => {
              setMenu(false);
              props.onExport(summary.id, "markdown");
            }}
          >
            {t("exportMarkdown")}
          </button>
          <button
            class="menu-item"
            data-testid="export-json"
            onClick={() => {
              setMenu(false);
              props.onExport(summary.id, "json");
            }}
          >
            {t("exportJson")}
          </button>
          <button
            class="menu-item danger"
            data-testid="delete-button"
            onClick={() => {
              setMenu(false);
              props.onDelete(summary.id);
            }}
          >
            {t("delete")}
          </button>
        </div>
      )}
    </li>
  );
}

export function Sidebar(props: SidebarProps) {
  const t = useT();
  return (
    <>
      {props.open && (
        <div class="sidebar-backdrop" onClick={props.onClose} aria-hidden />
      )}
      <aside
        class={`sidebar${props.open ? " open" : ""}`}
        aria-label={t("conversations")}
      >
        <div class="sidebar-head">
          <span class="brand">{t("brand")}</span>
          <button
            class="icon-button close-list"
            aria-label={t("closeList")}
            onClick={props.onClose}
          >
            ✕
          </button>
        </div>
        <button
          class="btn btn-primary new-chat"
          data-testid="new-chat"
          onClick={props.onNew}
        >
          {t("newChatButton")}
        </button>
        <div class="search-box" role="search">
          <input
            ref={props.searchRef}
            type="search"
            class="field"
            data-testid="search-field"
            aria-label={t("search")}
            placeholder={t("searchPlaceholder")}
            value={props.query}
            onInput={(e) => props.onQuery(e.currentTarget.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape" && props.query) {
                e.stopPropagation();
                props.onQuery("");
              }
            }}
          />
        </div>
        <ul class="conversation-list" data-testid="conversation-list">
          {props.summaries.map((summary) => (
            <ConversationEntry
              key={summary.id}
              summary={summary}
              active={summary.id === props.activeId}
              props={props}
            />
          ))}
        </ul>
        {props.summaries.length === 0 && (
          <p class="sidebar-empty">
            {props.query ? t("noResults") : t("noConversations")}
          </p>
        )}
        <div class="sidebar-foot">
          <div class="foot-actions">
            <label class="btn btn-outline btn-small file-button">
              {t("importConversations")}
              <input
                type="file"
                class="visually-hidden"
                data-testid="import-input"
                accept=".json,.jsonl,.zip,application/json"
                onChange={(e) => {
                  const files = e.currentTarget.files;
                  if (files?.length) props.onImport(files);
                  e.currentTarget.value = "";
                }}
              />
            </label>
            <button
              class="btn btn-outline btn-small"
              data-testid="export-all"
              onClick={props.onExportAll}
            >
              {t("exportAll")}
            </button>
          </div>
          {props.storeKind && (
            <p class="store-note" data-testid="store-note">
              {props.storeKind === "zelvoro"
                ? t("keptByZelvoro")
                : t("keptInBrowser")}
            </p>
          )}
        </div>
      </aside>
    </>
  );
}
