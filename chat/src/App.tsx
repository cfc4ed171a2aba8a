import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
} from "preact/hooks";
import {
  LIMITS,
  formatBytes,
  questionContent,
  readAttachment,
} from "./attachments";
import { copyText } from "./clipboard";
import {
  endReasoning,
  streamAnswer,
  type AnswerProgress,
  type AnswerTimings,
  type ChatTurn,
  type PromptProgress,
  type Sampling,
} from "./completion";
import {
  addMessages,
  changeMessage,
  deleteMessage,
  emptyConversation,
  messageMarkdown,
  newAnswer,
  newId,
  showVersion,
  siblingsOf,
  titleFrom,
  visiblePath,
  type Attachment,
  type Conversation,
  type Message,
} from "./conversation";
import { ConfirmDialog } from "./components/Dialog";
import { Composer } from "./components/Composer";
import {
  MessageView,
  type MessageActions,
  type Versions,
} from "./components/MessageView";
import { ModelPicker } from "./components/ModelPicker";
import { SettingsPanel } from "./components/SettingsPanel";
import { ShortcutsDialog } from "./components/ShortcutsDialog";
import { Sidebar } from "./components/Sidebar";
import type { ServerInfo } from "./discovery";
import { LanguageContext, translator, type Translate } from "./i18n";
import { COPY_BUTTON_CLASS, FOLD_BUTTON_CLASS } from "./markdown";
import {
  LoadFailed,
  fetchModels,
  fetchProps,
  loadModel,
  type ModelList,
  type ServerProps,
} from "./models";
import {
  EMPTY_BOOK,
  defaultPresetFor,
  removePreset,
  savePreset,
  setDefaultPreset,
  type Preset,
  type PresetBook,
} from "./presets";
import { shortcutOf } from "./shortcuts";
import {
  loadPreferences,
  loadSettings,
  readRecord,
  savePreferences,
  saveSettings,
  thinkingFields,
  writeRecord,
  type ChatSettings,
  type Preferences,
} from "./storage";
import {
  BrowserStore,
  ZelvoroStore,
  moveBrowserConversations,
  type ConversationStore,
  type Summary,
} from "./store";
import {
  exportJson,
  exportMarkdown,
  fileNameFor,
  importFile,
} from "./transfer";
import { useConversations } from "./useConversations";
import { useServerInfo } from "./useServerInfo";

export const TEXT_NOT_RUNNING = "服务器未运行 — 在 Zelvoro 中启动";

/** How often a streaming answer is drawn again at most (every piece would be wasted work). */
const DRAW_INTERVAL_MS = 50;
/** How often a router's list of models (and their states) is asked for while the page is open. */
const MODELS_INTERVAL_MS = 5000;
const PRESET_KEY = "zelvoro-chat.preset";
const MODEL_KEY = "zelvoro-chat.model";

interface Streaming {
  conversationId: string;
  messageId: string;
  controller: AbortController;
}

interface Live {
  messageId: string;
  /** The server's id of the completion, for ending its thinking. */
  id: string | null;
  model: string | null;
  timings: AnswerTimings | null;
  prompt: PromptProgress | null;
}

function serverLine(
  server: ServerInfo | null | undefined,
  t: Translate,
): string | null {
  if (server === undefined) return t("findingServer");
  if (server?.status === "running") return null;
  if (server?.status === "starting") return t("serverStarting");
  if (server?.status === "stopping") return t("serverStopping");
  return t("notRunning");
}

/**
 * What is sent for a question: the system prompt, then the branch on show. Thoughts go back
 * only when the user asked for that; pictures only to a model that can see them.
 */
export function turnsFor(
  systemPrompt: string,
  messages: Message[],
  options: { sendReasoning?: boolean; vision?: boolean } = {},
): ChatTurn[] {
  const turns: ChatTurn[] = [];
  if (systemPrompt.trim())
    turns.push({ role: "system", content: systemPrompt });
  for (const message of messages) {
    // An answer that failed before its first word has nothing to tell the model.
    if (message.role === "assistant" && message.content === "") continue;
    if (message.role === "user") {
      turns.push({
        role: "user",
        content: questionContent(
          message.content,
          message.attachments,
          options.vision ?? false,
        ),
      });
      continue;
    }
    const turn: ChatTurn = { role: "assistant", content: message.content };
    if (options.sendReasoning && message.reasoning)
      turn.reasoning_content = message.reasoning;
    turns.push(turn);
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

/** Tokens in the slot's context: what was cached, read and written so far. */
export function contextUsed(timings: AnswerTimings | null | undefined) {
  if (!timings) return null;
  const used =
    (timings.cache_n ?? 0) +
    (timings.prompt_n ?? 0) +
    (timings.predicted_n ?? 0);
  return used > 0 ? used : null;
}

function download(name: string, type: string, text: string) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

interface AppProps {
  storage: Storage | null;
  fetchImpl?: typeof fetch;
}

export function App({ storage, fetchImpl }: AppProps) {
  const server = useServerInfo(fetchImpl);
  const [preferences, setPreferences] = useState(() =>
    loadPreferences(storage),
  );
  const language = preferences.language;
  const t = useMemo(() => translator(language), [language]);
  const languageValue = useMemo(() => ({ language, t }), [language, t]);

  useEffect(() => {
    const root = document.documentElement;
    root.dataset.theme = preferences.theme;
    root.lang = language === "zh" ? "zh-CN" : "en";
    document.title = t("brand");
  }, [preferences.theme, language, t]);

  // The store is chosen by Zelvoro's first answer: its own, when it offers one. A later answer
  // that does not come (Zelvoro busy) does not move the page to the browser's storage.
  const [storeToken, setStoreToken] = useState<string | null | undefined>(
    undefined,
  );
  useEffect(() => {
    if (server === undefined) return;
    if (server === null) {
      setStoreToken((previous) => (previous === undefined ? null : previous));
      return;
    }
    setStoreToken(server.storeToken);
  }, [server]);
  const store = useMemo<ConversationStore | null>(
    () =>
      storeToken === undefined
        ? null
        : storeToken
          ? new ZelvoroStore(storeToken, fetchImpl)
          : new BrowserStore(storage),
    [storeToken, storage, fetchImpl],
  );
  const conversations = useConversations(store);
  const {
    summaries,
    loaded,
    active,
    activeId,
    open,
    load,
    update,
    remove,
    refresh,
    saveFailed,
  } = conversations;

  // The page opens on the conversation written last, as it was left.
  const openedFirst = useRef(false);
  useEffect(() => {
    if (!loaded || openedFirst.current) return;
    openedFirst.current = true;
    const newest = [...summaries].sort((a, b) => b.updated - a.updated)[0];
    if (newest && activeId === null) void open(newest.id);
  }, [loaded, summaries, activeId, open]);

  const [toast, setToast] = useState<string | null>(null);
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), 6000);
    return () => clearTimeout(timer);
  }, [toast]);

  // Conversations and presets of this browser move into Zelvoro's store once it has one.
  useEffect(() => {
    if (!(store instanceof ZelvoroStore)) return;
    let ended = false;
    void moveBrowserConversations(storage, store).then((moved) => {
      if (ended || moved === 0) return;
      setToast(t("movedToZelvoro", { n: moved }));
      void refresh();
    });
    return () => {
      ended = true;
    };
    // The message is worded once, in the language of the moment.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store, storage, refresh]);

  const [book, setBook] = useState<PresetBook>(EMPTY_BOOK);
  // A preset saved before the store's answer came must not be replaced by that answer.
  const bookChanged = useRef(false);
  useEffect(() => {
    if (!store) return;
    let ended = false;
    bookChanged.current = false;
    store.loadPresets().then(
      (loaded) => !ended && !bookChanged.current && setBook(loaded),
      () => undefined,
    );
    return () => {
      ended = true;
    };
  }, [store]);
  const changeBook = (next: PresetBook) => {
    bookChanged.current = true;
    setBook(next);
    void store?.savePresets(next).catch(() => setToast(t("saveFailedZelvoro")));
  };

  const [settings, setSettings] = useState(() => loadSettings(storage));
  const [presetId, setPresetId] = useState<string | null>(() => {
    const stored = readRecord(storage, PRESET_KEY);
    return typeof stored === "string" ? stored : null;
  });
  const changeSettings = (next: ChatSettings) => {
    setSettings(next);
    saveSettings(storage, next);
  };
  const choosePreset = (preset: Preset | null) => {
    setPresetId(preset?.id ?? null);
    writeRecord(storage, PRESET_KEY, preset?.id ?? null);
    if (preset) changeSettings({ ...preset.settings });
  };

  const [draft, setDraft] = useState("");
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [reading, setReading] = useState<string[]>([]);
  const [attachNotices, setAttachNotices] = useState<string[]>([]);
  const [streaming, setStreaming] = useState<Streaming | null>(null);
  const [live, setLive] = useState<Live | null>(null);
  const [loadingModel, setLoadingModel] = useState<{
    messageId: string;
    model: string;
    fraction: number | null;
  } | null>(null);
  const [announcement, setAnnouncement] = useState("");
  // A screen reader speaks a live region when its text changes: the same words twice in a row
  // differ by an invisible space.
  const announce = (text: string) =>
    setAnnouncement((previous) => (previous === text ? `${text}\u00a0` : text));
  const [sidebarOpen, setSidebarOpen] = useState(false);
  const [dialog, setDialog] = useState<"settings" | "shortcuts" | null>(null);
  const [confirm, setConfirm] = useState<{
    question: string;
    action: string;
    run: () => void;
  } | null>(null);
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<Summary[] | null>(null);
  const [dragging, setDragging] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const stickToBottom = useRef(true);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);

  const running = server?.status === "running";
  const notice = serverLine(server, t);
  const api = useMemo(
    () =>
      server && running
        ? { apiBase: server.apiBase, apiKey: server.apiKey, fetchImpl }
        : null,
    [server?.apiBase, server?.apiKey, running, fetchImpl],
  );

  // The models the server answers with, and (for a router) the one the user picked.
  const [models, setModels] = useState<ModelList | null>(null);
  const [selectedModel, setSelectedModel] = useState<string | null>(() => {
    const stored = readRecord(storage, MODEL_KEY);
    return typeof stored === "string" ? stored : null;
  });
  useEffect(() => {
    if (!api) {
      setModels(null);
      return;
    }
    let ended = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = async () => {
      try {
        const list = await fetchModels(api);
        if (ended) return;
        setModels((previous) =>
          JSON.stringify(previous) === JSON.stringify(list) ? previous : list,
        );
        if (list.router)
          timer = setTimeout(() => void ask(), MODELS_INTERVAL_MS);
      } catch {
        if (!ended) timer = setTimeout(() => void ask(), MODELS_INTERVAL_MS);
      }
    };
    void ask();
    return () => {
      ended = true;
      clearTimeout(timer);
    };
  }, [api]);
  const router = models?.router ?? false;
  const modelInUse = router
    ? selectedModel && models?.models.some((m) => m.id === selectedModel)
      ? selectedModel
      : (models?.models.find((m) => m.state === "loaded")?.id ??
        models?.models[0]?.id ??
        null)
    : server?.model || models?.models[0]?.id || null;
  const modelEntry = models?.models.find((m) => m.id === modelInUse);
  const chooseModel = (model: string) => {
    setSelectedModel(model);
    writeRecord(storage, MODEL_KEY, model);
    const preset = defaultPresetFor(book, model);
    if (preset && !active) choosePreset(preset);
  };

  // The slot's context and whether pictures can be read, from the server's properties.
  const [props, setProps] = useState<ServerProps | null>(null);
  const propsModel =
    router && modelEntry?.state !== "loaded" ? null : router ? modelInUse : "";
  useEffect(() => {
    setProps(null);
    if (!api || propsModel === null) return;
    let ended = false;
    fetchProps(api, propsModel || null).then(
      (p) => !ended && setProps(p),
      () => undefined,
    );
    return () => {
      ended = true;
    };
  }, [api, propsModel]);
  const vision = props?.vision ?? modelEntry?.vision ?? null;

  // A new conversation with a model starts with the preset the user made its default.
  const appliedDefaultFor = useRef<string | null>(null);
  useEffect(() => {
    if (active || !modelInUse || appliedDefaultFor.current === modelInUse)
      return;
    const preset = defaultPresetFor(book, modelInUse);
    if (!preset) return;
    appliedDefaultFor.current = modelInUse;
    choosePreset(preset);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [book, modelInUse, active]);

  // A search asks the store (Zelvoro's searches its files) shortly after the typing stops.
  useEffect(() => {
    const q = query.trim();
    if (!q || !store) {
      setHits(null);
      return;
    }
    let ended = false;
    const timer = setTimeout(() => {
      store.list(q).then(
        (found) => !ended && setHits(found),
        () => !ended && setHits([]),
      );
    }, 200);
    return () => {
      ended = true;
      clearTimeout(timer);
    };
  }, [query, store, summaries]);

  const path = useMemo(() => (active ? visiblePath(active) : []), [active]);

  useEffect(() => {
    const list = listRef.current;
    if (list && stickToBottom.current) list.scrollTop = list.scrollHeight;
  });

  const busy = streaming !== null;

  /** Writes an answer after `history` into `answer` (already in the conversation). */
  const runAnswer = async (
    conversationId: string,
    history: Message[],
    answerId: string,
    continueFrom: Message | null,
  ) => {
    if (!server || !api) return;
    const controller = new AbortController();
    setStreaming({ conversationId, messageId: answerId, controller });
    stickToBottom.current = true;
    const setAnswer = (change: Partial<Message>) =>
      update(conversationId, (c) => changeMessage(c, answerId, change));

    const model = router ? modelInUse : null;
    if (router && model && modelEntry?.state !== "loaded") {
      setLoadingModel({ messageId: answerId, model, fraction: null });
      try {
        await loadModel(api, model, controller.signal, (fraction) =>
          setLoadingModel({ messageId: answerId, model, fraction }),
        );
        void fetchModels(api).then(setModels, () => undefined);
      } catch (error) {
        setLoadingModel(null);
        setStreaming(null);
        if (controller.signal.aborted) {
          setAnswer({ end: "stopped" });
          announce(t("answerStopped"));
        } else {
          setAnswer({
            end: "error",
            failure: {
              reason: "load",
              model,
              exitCode: error instanceof LoadFailed ? error.exitCode : null,
              detail: String(error),
            },
          });
          announce(t("answerFailed"));
        }
        return;
      }
      setLoadingModel(null);
    }

    const before = continueFrom?.content ?? "";
    const reasoningBefore = continueFrom?.reasoning ?? "";
    let pending: AnswerProgress | null = null;
    let drawTimer: ReturnType<typeof setTimeout> | undefined;
    const draw = () => {
      drawTimer = undefined;
      if (pending === null) return;
      const p: AnswerProgress = pending;
      pending = null;
      const change: Partial<Message> = { content: before + p.content };
      if (p.reasoning) change.reasoning = reasoningBefore + p.reasoning;
      if (p.reasoningMs !== null) change.reasoningMs = p.reasoningMs;
      setAnswer(change);
      setLive({
        messageId: answerId,
        id: p.id,
        model,
        timings: p.timings,
        prompt: p.prompt,
      });
    };
    const result = await streamAnswer({
      apiBase: server.apiBase,
      apiKey: server.apiKey ?? undefined,
      messages: turnsFor(settings.systemPrompt, history, {
        sendReasoning: settings.sendReasoning,
        vision: vision ?? false,
      }),
      sampling: samplingFor(settings, server),
      model,
      extra: thinkingFields(settings),
      continueLast: continueFrom !== null,
      signal: controller.signal,
      fetchImpl,
      onProgress: (progress) => {
        pending = progress;
        drawTimer ??= setTimeout(draw, DRAW_INTERVAL_MS);
      },
    });
    clearTimeout(drawTimer);
    const ending: Partial<Message> = {
      content: before + result.content,
      end: result.end.kind,
    };
    if (result.reasoning) ending.reasoning = reasoningBefore + result.reasoning;
    if (result.reasoningMs !== null) ending.reasoningMs = result.reasoningMs;
    if (result.end.kind === "error") ending.failure = result.end.failure;
    if (result.end.kind === "done" && result.end.finishReason)
      ending.finishReason = result.end.finishReason;
    // Zelvoro's name for the model is the file it runs; a server may report a whole path or,
    // when it knows no name, a stock one.
    const name =
      model || server.model || result.model?.split(/[\\/]/).pop() || undefined;
    if (name) ending.model = name;
    if (result.timings) ending.timings = result.timings;
    setAnswer(ending);
    setLive(null);
    setStreaming(null);
    announce(
      result.end.kind === "done"
        ? t("answerDone")
        : result.end.kind === "stopped"
          ? t("answerStopped")
          : t("answerFailed"),
    );
  };

  const startConversation = (firstText: string): Conversation => {
    const conversation = emptyConversation(
      Date.now(),
      titleFrom(firstText, t("newChat")),
    );
    conversation.model = modelInUse;
    conversation.preset = presetId;
    return conversation;
  };

  const send = async () => {
    const text = draft.trim();
    if ((!text && attachments.length === 0) || !running || busy) return;
    const now = Date.now();
    const base = active ?? startConversation(text || attachments[0]!.name);
    const leaf = base.current;
    const question: Message = {
      id: newId(),
      parent: leaf,
      role: "user",
      content: text,
      created: now,
    };
    if (attachments.length) question.attachments = attachments;
    const answer = newAnswer(question.id, now);
    const history = [...(active ? visiblePath(active) : []), question];
    update(base.id, (c) => addMessages(c, [question, answer], now), base);
    if (!active) void open(base.id);
    setDraft("");
    setAttachments([]);
    setAttachNotices([]);
    await runAnswer(base.id, history, answer.id, null);
  };

  const actions = useRef<MessageActions>(null as unknown as MessageActions);
  actions.current = {
    edit: (id, text) => {
      if (!active || busy) return;
      const original = active.messages.find((m) => m.id === id);
      if (!original) return;
      const now = Date.now();
      const question: Message = {
        ...original,
        id: newId(),
        content: text,
        created: now,
      };
      const answer = newAnswer(question.id, now);
      const before = visiblePath(active);
      const at = before.findIndex((m) => m.id === id);
      const history = [...before.slice(0, at), question];
      update(active.id, (c) => addMessages(c, [question, answer], now));
      void runAnswer(active.id, history, answer.id, null);
    },
    regenerate: (id) => {
      if (!active || busy) return;
      const original = active.messages.find((m) => m.id === id);
      if (!original) return;
      const now = Date.now();
      const answer = newAnswer(original.parent, now);
      const before = visiblePath(active);
      const history = before.slice(
        0,
        before.findIndex((m) => m.id === id),
      );
      update(active.id, (c) => addMessages(c, [answer], now));
      void runAnswer(active.id, history, answer.id, null);
    },
    continueAnswer: (id) => {
      if (!active || busy) return;
      const before = visiblePath(active);
      const original = before[before.length - 1];
      if (!original || original.id !== id) return;
      update(active.id, (c) =>
        changeMessage(c, id, {
          end: undefined,
          failure: undefined,
          error: undefined,
        }),
      );
      void runAnswer(active.id, before, id, original);
    },
    remove: (id) => {
      if (!active) return;
      const conversationId = active.id;
      setConfirm({
        question: t("deleteMessageQuestion"),
        action: t("delete"),
        run: () =>
          update(conversationId, (c) => deleteMessage(c, id, Date.now())),
      });
    },
    showVersion: (id) => {
      if (!active || busy) return;
      update(active.id, (c) => showVersion(c, id));
    },
    copy: (message) => copyText(messageMarkdown(message)),
    newChat: () => newChat(),
  };
  const stableActions = useMemo<MessageActions>(
    () => ({
      edit: (...a) => actions.current.edit(...a),
      regenerate: (...a) => actions.current.regenerate(...a),
      continueAnswer: (...a) => actions.current.continueAnswer(...a),
      remove: (...a) => actions.current.remove(...a),
      showVersion: (...a) => actions.current.showVersion(...a),
      copy: (...a) => actions.current.copy(...a),
      newChat: () => actions.current.newChat(),
    }),
    [],
  );

  const newChat = () => {
    void open(null);
    setSidebarOpen(false);
    // A new conversation starts with the preset made the model's default, as set then.
    const preset = defaultPresetFor(book, modelInUse);
    if (preset) choosePreset(preset);
    appliedDefaultFor.current = modelInUse;
    inputRef.current?.focus();
  };

  const deleteConversation = (id: string) => {
    const title = summaries.find((s) => s.id === id)?.title ?? "";
    setConfirm({
      question: t("deleteConversationQuestion", { title }),
      action: t("delete"),
      run: () => {
        if (streaming?.conversationId === id) streaming.controller.abort();
        void remove(id);
      },
    });
  };

  const changeConversation = async (
    id: string,
    change: (c: Conversation) => Conversation,
  ) => {
    if (!(await load(id))) return;
    update(id, change);
  };

  const exportConversation = async (
    id: string,
    format: "markdown" | "json",
  ) => {
    const conversation = await load(id);
    if (!conversation) return;
    if (format === "json") {
      download(
        fileNameFor(conversation.title, "json"),
        "application/json",
        exportJson([conversation]),
      );
    } else {
      download(
        fileNameFor(conversation.title, "md"),
        "text/markdown",
        exportMarkdown(conversation, t, language),
      );
    }
  };

  const exportAll = async () => {
    const all: Conversation[] = [];
    for (const summary of summaries) {
      const conversation = await load(summary.id);
      if (conversation) all.push(conversation);
    }
    download(
      `zelvoro-conversations-${new Date().toISOString().slice(0, 10)}.json`,
      "application/json",
      exportJson(all),
    );
  };

  const importConversations = async (files: FileList) => {
    let count = 0;
    for (const file of [...files]) {
      try {
        const found = await importFile(
          new Uint8Array(await file.arrayBuffer()),
          newId,
        );
        if (found.length === 0) throw new Error(t("importNothing"));
        for (const conversation of found) {
          const first = conversation.messages.find((m) => m.role === "user");
          const titled = conversation.title.trim()
            ? conversation
            : {
                ...conversation,
                title: titleFrom(first?.content ?? "", t("newChat")),
              };
          update(titled.id, (c) => c, titled);
          count++;
        }
      } catch (error) {
        setToast(
          t("importFailed", {
            name: file.name,
            reason: error instanceof Error ? error.message : String(error),
          }),
        );
        return;
      }
    }
    setToast(t("imported", { n: count }));
  };

  const addFiles = async (files: File[]) => {
    const notices: string[] = [];
    const room = LIMITS.files - attachments.length;
    if (files.length > room) {
      notices.push(t("tooManyFiles", { n: LIMITS.files }));
      files = files.slice(0, Math.max(0, room));
    }
    setReading((r) => [...r, ...files.map((f) => f.name)]);
    const added: Attachment[] = [];
    for (const file of files) {
      const result = await readAttachment(file);
      setReading((r) => r.filter((name) => name !== file.name));
      if (!result.ok) {
        const e = result.error;
        notices.push(
          e.reason === "too-large"
            ? t("fileTooLarge", { name: e.name, limit: formatBytes(e.limit) })
            : e.reason === "pdf"
              ? t("pdfUnreadable", { name: e.name, reason: e.detail })
              : t("fileNotText", { name: e.name }),
        );
        continue;
      }
      if (result.attachment.kind === "image" && vision === false) {
        notices.push(t("imagesNeedProjector"));
        continue;
      }
      added.push(result.attachment);
    }
    setAttachments((list) => [...list, ...added]);
    setAttachNotices([...new Set(notices)]);
  };

  const onListClick = async (event: MouseEvent) => {
    const target = event.target as Element;
    const fold = target.closest(`.${FOLD_BUTTON_CLASS}`);
    if (fold instanceof HTMLButtonElement) {
      const block = fold.closest(".code-block");
      const folded = block?.classList.toggle("folded") ?? false;
      fold.setAttribute("aria-expanded", String(!folded));
      return;
    }
    const button = target.closest(`.${COPY_BUTTON_CLASS}`);
    if (!(button instanceof HTMLButtonElement)) return;
    const code = button.closest(".code-block")?.querySelector("code");
    if (!code) return;
    const copied = await copyText(code.textContent ?? "");
    button.textContent = copied ? t("copied") : t("copyFailed");
    setTimeout(() => (button.textContent = t("copy")), 1500);
  };

  // The page's keys (listed in the shortcuts dialog).
  const keyHandler = useRef<(event: KeyboardEvent) => void>(() => undefined);
  keyHandler.current = (event) => {
    const action = shortcutOf(event);
    if (!action) return;
    const inDialog = (event.target as Element | null)?.closest?.("dialog");
    if (inDialog || dialog || confirm) return;
    switch (action) {
      case "stop":
        if (!streaming) return;
        streaming.controller.abort();
        break;
      case "focus":
        inputRef.current?.focus();
        break;
      case "newChat":
        newChat();
        break;
      case "search":
        setSidebarOpen(true);
        searchRef.current?.focus();
        break;
      case "settings":
        setDialog("settings");
        break;
      case "shortcuts":
        setDialog("shortcuts");
        break;
    }
    event.preventDefault();
  };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => keyHandler.current(event);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const endThinking = useCallback(() => {
    if (!live?.id || !api) return;
    void endReasoning(api, live.id, live.model);
  }, [live?.id, live?.model, api]);

  const canSend =
    running && !busy && (draft.trim() !== "" || attachments.length > 0);

  const versionsOf = useCallback(
    (message: Message): Versions => {
      if (!active) return { index: 1, count: 1, previous: null, next: null };
      const siblings = siblingsOf(active, message.id);
      const at = siblings.findIndex((m) => m.id === message.id);
      return {
        index: at + 1,
        count: siblings.length,
        previous: siblings[at - 1]?.id ?? null,
        next: siblings[at + 1]?.id ?? null,
      };
    },
    [active],
  );

  // The context gauge: live while an answer streams, else the last answer's figures.
  const lastAnswer = [...path].reverse().find((m) => m.role === "assistant");
  const gaugeTimings =
    live && streaming?.conversationId === activeId
      ? live.timings
      : (lastAnswer?.timings ?? null);
  const used = contextUsed(gaugeTimings);
  const contextSize = props?.contextSize ?? null;
  const streamingHere =
    streaming !== null && streaming.conversationId === activeId;

  const shownList = hits ?? summaries;
  const headerModel = running
    ? server?.model || modelInUse || t("unknownModel")
    : t("notConnected");

  return (
    <LanguageContext.Provider value={languageValue}>
      <div class="chat-app">
        <Sidebar
          summaries={shownList}
          activeId={activeId}
          open={sidebarOpen}
          query={query}
          searchRef={searchRef}
          storeKind={store?.kind ?? null}
          onQuery={setQuery}
          onNew={newChat}
          onSelect={(id) => {
            void open(id);
            setSidebarOpen(false);
            stickToBottom.current = true;
            const model = summaries.find((s) => s.id === id)?.model;
            if (router && model && models?.models.some((m) => m.id === model))
              setSelectedModel(model);
          }}
          onRename={(id, title) =>
            void changeConversation(id, (c) => ({ ...c, title }))
          }
          onDelete={deleteConversation}
          onPin={(id, pinned) =>
            void changeConversation(id, (c) => ({ ...c, pinned }))
          }
          onExport={(id, format) => void exportConversation(id, format)}
          onExportAll={() => void exportAll()}
          onImport={(files) => void importConversations(files)}
          onClose={() => setSidebarOpen(false)}
        />
        <main
          class={`chat-main${dragging ? " dragging" : ""}`}
          onDragOver={(e) => {
            if (!e.dataTransfer?.types.includes("Files")) return;
            e.preventDefault();
            setDragging(true);
          }}
          onDragLeave={(e) => {
            if (e.currentTarget === e.target) setDragging(false);
          }}
          onDrop={(e) => {
            setDragging(false);
            const files = [...(e.dataTransfer?.files ?? [])];
            if (!files.length) return;
            e.preventDefault();
            void addFiles(files);
          }}
        >
          <header class="chat-header">
            <button
              class="icon-button menu-button"
              aria-label={t("conversations")}
              data-testid="menu-button"
              onClick={() => setSidebarOpen(true)}
            >
              ☰
            </button>
            <h1 class="chat-title" data-testid="chat-title">
              {active?.title ?? t("newChat")}
            </h1>
            <span
              class="server-chip"
              data-testid="server-chip"
              title={server?.apiBase ?? ""}
            >
              <span
                class="status-dot"
                aria-hidden="true"
                data-status={
                  server?.status === "running"
                    ? "running"
                    : server?.status === "starting" ||
                        server?.status === "stopping"
                      ? "starting"
                      : "stopped"
                }
              />
              <ModelPicker
                list={running ? models : null}
                selected={modelInUse}
                fallback={headerModel}
                disabled={busy}
                onSelect={chooseModel}
              />
            </span>
            <button
              class="icon-button"
              aria-label={t("shortcuts")}
              title={`${t("shortcuts")} (Ctrl+/)`}
              data-testid="shortcuts-button"
              onClick={() => setDialog("shortcuts")}
            >
              ⌨
            </button>
            <button
              class="icon-button"
              aria-label={t("chatSettings")}
              title={t("chatSettings")}
              data-testid="settings-button"
              onClick={() => setDialog("settings")}
            >
              ⚙
            </button>
          </header>

          {notice && (
            <div
              class="server-notice"
              data-testid="server-notice"
              role="status"
            >
              {notice}
            </div>
          )}
          {saveFailed && (
            <div class="server-notice save-notice" data-testid="save-notice">
              {store?.kind === "zelvoro"
                ? t("saveFailedZelvoro")
                : t("saveFailedBrowser")}
            </div>
          )}
          {toast && (
            <div class="toast" data-testid="toast" role="status">
              {toast}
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
            {active && path.length ? (
              <div class="messages">
                {path.map((message, i) => (
                  <MessageView
                    key={message.id}
                    message={message}
                    versions={versionsOf(message)}
                    busy={busy}
                    last={i === path.length - 1}
                    loading={
                      loadingModel?.messageId === message.id
                        ? loadingModel
                        : null
                    }
                    endThinking={
                      live?.messageId === message.id && live.id && api
                        ? endThinking
                        : null
                    }
                    actions={stableActions}
                  />
                ))}
              </div>
            ) : (
              <div class="welcome" data-testid="welcome">
                <div class="welcome-title">{t("welcomeTitle")}</div>
                <div class="welcome-text">
                  {running
                    ? t("welcomeModel", {
                        model: modelInUse || t("unknownModel"),
                      })
                    : t("welcomeNotRunning")}
                </div>
              </div>
            )}
          </div>

          {(streamingHere || (used !== null && contextSize !== null)) && (
            <div class="live-bar mono" data-testid="live-bar">
              {streamingHere && live?.prompt && !live.timings?.predicted_n && (
                <span data-testid="prompt-progress">
                  {t("readingPrompt", {
                    pct: Math.round(
                      (100 * (live.prompt.processed + live.prompt.cache)) /
                        Math.max(1, live.prompt.total),
                    ),
                  })}
                </span>
              )}
              {streamingHere && live?.timings?.predicted_n !== undefined && (
                <span data-testid="live-tokens">
                  {t("liveTokens", { n: live.timings.predicted_n })}
                </span>
              )}
              {streamingHere &&
                live?.timings?.predicted_per_second !== undefined && (
                  <span data-testid="live-speed">
                    {t("liveSpeed", {
                      n: live.timings.predicted_per_second.toFixed(1),
                    })}
                  </span>
                )}
              {used !== null && contextSize !== null && (
                <span class="gauge" data-testid="context-gauge">
                  <meter
                    min={0}
                    max={contextSize}
                    low={contextSize * 0.7}
                    high={contextSize * 0.9}
                    optimum={0}
                    value={Math.min(used, contextSize)}
                    aria-label={t("contextGaugeLabel")}
                  />
                  {t("contextGauge", { used, ctx: contextSize })}
                </span>
              )}
            </div>
          )}

          <Composer
            draft={draft}
            attachments={attachments}
            reading={reading}
            notices={attachNotices}
            vision={vision}
            answering={busy}
            canSend={canSend}
            running={running}
            inputRef={inputRef}
            onDraft={setDraft}
            onFiles={(files) => void addFiles(files)}
            onRemove={(i) =>
              setAttachments((list) => list.filter((_, at) => at !== i))
            }
            onSend={() => void send()}
            onStop={() => streaming?.controller.abort()}
          />
          {dragging && (
            <div class="drop-overlay" aria-hidden="true">
              {t("dropHere")}
            </div>
          )}
          <div
            class="visually-hidden"
            aria-live="polite"
            data-testid="announcer"
          >
            {announcement}
          </div>
        </main>
        {dialog === "settings" && (
          <SettingsPanel
            settings={settings}
            server={server}
            presets={book}
            presetId={presetId}
            model={modelInUse}
            preferences={preferences}
            onChange={changeSettings}
            onChoosePreset={choosePreset}
            onSavePreset={(name, id) => {
              const next = savePreset(book, name, settings, id);
              changeBook(next);
              const saved = id ?? next.presets[next.presets.length - 1]!.id;
              setPresetId(saved);
              writeRecord(storage, PRESET_KEY, saved);
            }}
            onDeletePreset={(id) => {
              changeBook(removePreset(book, id));
              setPresetId(null);
              writeRecord(storage, PRESET_KEY, null);
            }}
            onDefaultPreset={(model, id) =>
              changeBook(setDefaultPreset(book, model, id))
            }
            onPreferences={(next: Preferences) => {
              setPreferences(next);
              savePreferences(storage, next);
            }}
            onClose={() => setDialog(null)}
          />
        )}
        {dialog === "shortcuts" && (
          <ShortcutsDialog onClose={() => setDialog(null)} />
        )}
        {confirm && (
          <ConfirmDialog
            question={confirm.question}
            confirm={confirm.action}
            onConfirm={confirm.run}
            onClose={() => setConfirm(null)}
          />
        )}
      </div>
    </LanguageContext.Provider>
  );
}
