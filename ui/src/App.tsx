import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { CrashDialog } from "./components/CrashDialog";
import {
  LeftoverServerDialog,
  isLeftoverServer,
  type LeftoverServer,
} from "./components/LeftoverServerDialog";
import { LogPanel } from "./components/LogPanel";
import { ModelLibrary } from "./components/ModelLibrary";
import { StatusBar } from "./components/StatusBar";
import { Toast, type ToastKind } from "./components/Toast";
import { apiAddressOf, hasApiKey, modelNameFromPath } from "./config";
import { downloadTitle } from "./downloads";
import { isModelEntry, type ModelEntry } from "./models";
import {
  loadedCount,
  parseModelStateEvent,
  type ModelStates,
} from "./modelStates";
import { invoke, listen, type EventHandler, type Unsubscribe } from "./native";
import {
  isStartStage,
  parseBackendDetail,
  type BackendDetail,
  type StartStage,
} from "./startProgress";
import { useLogBuffer } from "./useLogBuffer";
import { DashboardView } from "./views/DashboardView";
import { DownloadView } from "./views/DownloadView";
import { SettingsView } from "./views/SettingsView";

// "downloads" is reached from the model library; the sidebar keeps the dashboard lit then.
type View = "dashboard" | "settings" | "downloads";

const SIDEBAR_ENTRIES: ReadonlyArray<{
  view: View;
  icon: string;
  label: string;
}> = [
  { view: "dashboard", icon: "⚡", label: "控制面板" },
  { view: "settings", icon: "⚙", label: "设置" },
];

export const CRASH_TOAST_TEXT = "⚠ llama-server 异常崩溃，详情见弹窗";
export const FALLBACK_TOAST_MS = 8000;
export const LEFTOVER_STOPPING_TEXT = "正在停止遗留的 llama-server...";
export const LEFTOVER_STOPPED_TEXT =
  "遗留的 llama-server 已停止，端口和内存已释放";
export const LEFTOVER_GONE_TEXT = "遗留的 llama-server 已不在运行";
export const CONFIG_NOTICE_TOAST_MS = 10000;

interface ToastState {
  message: string;
  kind: ToastKind;
  visible: boolean;
}

function startWindowDrag(event: MouseEvent) {
  if (event.button !== 0) return;
  if ((event.target as Element).closest("button")) return;
  invoke("start_window_drag").catch(() => {});
}

export function App() {
  const [currentView, setCurrentView] = useState<View>("dashboard");
  const [status, setStatus] = useState("stopped");
  const [apiHost, setApiHost] = useState("0.0.0.0");
  const [apiPort, setApiPort] = useState(58088);
  const [modelName, setModelName] = useState("—");
  const [apiKeySet, setApiKeySet] = useState(false);
  // The model's own name from its metadata, shown before the file name.
  const [modelTitle, setModelTitle] = useState("");
  // Library mode: the router serves every model; their states come as events.
  const [serveMode, setServeMode] = useState("single");
  const [modelStates, setModelStates] = useState<ModelStates>({});
  const statusRef = useRef(status);
  statusRef.current = status;
  // Where a start stands and what the server runs on. Events of one batch are
  // applied before a render, so the transitions are judged against the last
  // status applied, not the one rendered.
  const appliedStatus = useRef(status);
  // From a click on 停止 until the native side tells the stop (or the end), a
  // "running" or "starting" still on its way was told before the stop reached
  // it: once asked to stop, the page never shows the server running again.
  const stopPending = useRef(false);
  // How many statuses have been applied, to tell whether one came meanwhile.
  const statusesApplied = useRef(0);
  const [startStage, setStartStage] = useState<StartStage | null>(null);
  const [startedAt, setStartedAt] = useState<number>();
  const [backendDetail, setBackendDetail] = useState<BackendDetail | null>(
    null,
  );
  const [logs, pushLog, skipLogLines] = useLogBuffer();
  const [logPanelOpen, setLogPanelOpen] = useState(false);
  const [autoScroll, setAutoScroll] = useState(true);
  const [toast, setToast] = useState<ToastState>({
    message: "",
    kind: "info",
    visible: false,
  });
  const [crash, setCrash] = useState({ visible: false, message: "" });
  const [leftover, setLeftover] = useState<LeftoverServer | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const apiAddress = apiAddressOf(apiHost, apiPort);

  const showToast = useCallback(
    (message: string, kind: ToastKind = "info", durationMs = 5000) => {
      setToast({ message, kind, visible: true });
      if (toastTimer.current !== null) clearTimeout(toastTimer.current);
      toastTimer.current = null;
      if (durationMs > 0) {
        toastTimer.current = setTimeout(() => {
          toastTimer.current = null;
          setToast((current) => ({ ...current, visible: false }));
        }, durationMs);
      }
    },
    [],
  );

  const hideToast = useCallback(() => {
    setToast((current) => ({ ...current, visible: false }));
  }, []);

  const applyStatus = useCallback((next: string) => {
    if (stopPending.current) {
      if (next === "running" || next === "starting") return;
      stopPending.current = false;
    }
    statusesApplied.current++;
    const previous = appliedStatus.current;
    appliedStatus.current = next;
    setStatus(next);
    if (next === "starting") {
      if (previous === "starting") return;
      setModelStates({});
      setStartedAt(Date.now());
      setStartStage(null);
      setBackendDetail(null);
      return;
    }
    // The stage is shown only while starting and forgotten when the next
    // start begins.
    if (next === "stopped" || next === "error") setBackendDetail(null);
  }, []);

  useEffect(() => {
    const subscriptions: ReadonlyArray<readonly [string, EventHandler]> = [
      ["log-event", (payload) => pushLog(payload as string)],
      ["status-event", (payload) => applyStatus(payload as string)],
      ["port-event", (payload) => setApiPort(payload as number)],
      [
        "model-name-event",
        (payload) => {
          // A router names no model: it serves the library.
          if (payload === "") {
            setServeMode("library");
            setModelName("");
            setModelTitle("");
            return;
          }
          setServeMode("single");
          setModelName(payload as string);
          void lookUpModelTitle({}, payload as string);
        },
      ],
      [
        "model-state-event",
        (payload) => {
          const told = parseModelStateEvent(payload);
          if (told !== null)
            setModelStates((states) => ({
              ...states,
              [told.name]: told.state,
            }));
        },
      ],
      [
        "host-event",
        (payload) => {
          setApiHost(payload as string);
          refreshApiKey();
        },
      ],
      [
        "vulkan-fallback",
        (payload) => showToast(payload as string, "warning", FALLBACK_TOAST_MS),
      ],
      [
        "crash-event",
        (payload) => {
          setCrash({ visible: true, message: payload as string });
          showToast(CRASH_TOAST_TEXT, "error", 0);
        },
      ],
      [
        "leftover-server-event",
        (payload) => {
          // null: the leftover server is gone; a server: it could not be ended.
          if (isLeftoverServer(payload)) setLeftover(payload);
          else showToast(LEFTOVER_STOPPED_TEXT, "success");
        },
      ],
      // Lines the shell counted instead of sending (a flood): they keep the
      // line count right.
      ["log-skipped", (payload) => skipLogLines(payload as number)],
      [
        "start-stage-event",
        (payload) => {
          if (isStartStage(payload)) setStartStage(payload);
        },
      ],
      [
        "backend-detail-event",
        (payload) => {
          const detail = parseBackendDetail(payload);
          if (detail !== null) setBackendDetail(detail);
        },
      ],
      // A problem with the settings file; its line is in the log as well.
      [
        "config-notice-event",
        (payload) =>
          showToast(String(payload), "warning", CONFIG_NOTICE_TOAST_MS),
      ],
    ];

    let disposed = false;
    const unsubscribes: Unsubscribe[] = [];

    async function initialLoad() {
      for (const [event, handler] of subscriptions) {
        const unsubscribe = await listen(event, handler);
        if (disposed) {
          unsubscribe();
          return;
        }
        unsubscribes.push(unsubscribe);
      }
      try {
        const answer = await invoke("get_status");
        if (disposed) return;
        applyStatus(answer as string);
        const config = await invoke("get_config");
        if (disposed) return;
        applyConfig(config);
      } catch (error) {
        console.error("Failed to get initial status:", error);
      }
      try {
        const found = await invoke("get_leftover_server");
        if (!disposed && isLeftoverServer(found)) setLeftover(found);
      } catch (error) {
        console.error("Failed to look for a leftover server:", error);
      }
    }

    // A launch announces its address but not its key; the key it was started
    // with is the one in the file it has just read.
    function refreshApiKey() {
      invoke("get_config").then(
        (config) => {
          if (!disposed) setApiKeySet(hasApiKey(config));
        },
        () => {},
      );
    }

    function applyConfig(config: unknown) {
      if (config === null || typeof config !== "object") return;
      setApiKeySet(hasApiKey(config));
      const { api_port, host, model_path, serve_mode } = config as Record<
        string,
        unknown
      >;
      if (serve_mode === "library" || serve_mode === "single")
        setServeMode(serve_mode);
      if (typeof api_port === "number") {
        setApiPort(api_port);
        setApiHost(
          typeof host === "string" && host !== "" ? host : "127.0.0.1",
        );
      }
      if (typeof model_path === "string" && model_path !== "") {
        setModelName(modelNameFromPath(model_path));
        void lookUpModelTitle({ path: model_path });
      }
    }

    // Reads the model's own name from its header. Without a path it is the
    // model a start uses now, which must be the file just announced. Only the
    // latest question's answer counts.
    let titleQuestion = 0;
    async function lookUpModelTitle(
      args: { path?: string },
      announcedFile?: string,
    ) {
      const question = ++titleQuestion;
      try {
        const model = await invoke("inspect_model", args);
        if (disposed || question !== titleQuestion) return;
        if (!isModelEntry(model)) return;
        if (announcedFile !== undefined && model.file !== announcedFile) {
          setModelTitle("");
          return;
        }
        setModelTitle(model.name);
      } catch {
        if (!disposed && question === titleQuestion) setModelTitle("");
      }
    }

    void initialLoad();
    return () => {
      disposed = true;
      for (const unsubscribe of unsubscribes) unsubscribe();
      if (toastTimer.current !== null) clearTimeout(toastTimer.current);
    };
  }, []);

  // "正在停止..." shows at the click, before the command has even reached the
  // native side, which can take a moment on a busy machine.
  const requestStop = useCallback(async () => {
    applyStatus("stopping");
    stopPending.current = true;
    const applied = statusesApplied.current;
    try {
      await invoke("stop_server");
    } catch (error) {
      console.error("Failed to stop server:", error);
      // No stop is under way: whatever the native side tells holds again.
      stopPending.current = false;
    }
    if (statusesApplied.current !== applied) return;
    // Nothing has been told since the click (there may have been nothing left
    // to stop, or the stop was refused): the native status says where things
    // are. While the stop is pending, a "running" answer is stale as well.
    try {
      const answer = await invoke("get_status");
      if (typeof answer === "string" && statusesApplied.current === applied) {
        applyStatus(answer);
      }
    } catch (error) {
      console.error("Failed to get the status:", error);
    }
  }, [applyStatus]);

  function stopLeftover() {
    if (!leftover) return;
    const { pid } = leftover;
    setLeftover(null);
    showToast(LEFTOVER_STOPPING_TEXT, "info", 0);
    invoke("stop_leftover_server", { pid }).catch(() =>
      showToast(LEFTOVER_GONE_TEXT, "warning"),
    );
  }

  // A model chosen in the library names the status bar until a server runs:
  // while one does, the bar keeps naming the model it was started with.
  function onModelSelected(model: ModelEntry) {
    if (statusRef.current === "running" || statusRef.current === "starting")
      return;
    setModelName(modelNameFromPath(model.path));
    setModelTitle(model.name);
  }

  function dismissCrash() {
    setCrash({ visible: false, message: "" });
    hideToast();
  }

  const sidebarView: View =
    currentView === "downloads" ? "dashboard" : currentView;

  return (
    <div class="app">
      <header
        class="app-header"
        data-testid="header"
        onMouseDown={startWindowDrag}
      >
        <span class="app-title">Zelvoro</span>
      </header>
      <div class="app-body">
        <nav class="sidebar">
          {SIDEBAR_ENTRIES.map(({ view, icon, label }) => (
            <button
              type="button"
              key={view}
              class={`sidebar-entry${sidebarView === view ? " active" : ""}`}
              data-testid={`nav-${view}`}
              aria-current={sidebarView === view ? "page" : undefined}
              onClick={() => setCurrentView(view)}
            >
              <span class="sidebar-icon">{icon}</span>
              <span class="sidebar-label">{label}</span>
            </button>
          ))}
        </nav>
        <main class="content">
          {currentView === "dashboard" ? (
            <DashboardView
              status={status}
              startStage={startStage}
              backendDetail={backendDetail}
              startedAt={startedAt}
              apiAddress={apiAddress}
              apiHost={apiHost}
              apiKeySet={apiKeySet}
              logs={logs}
              libraryMode={serveMode === "library"}
              onStop={requestStop}
              library={
                <ModelLibrary
                  status={status}
                  onSelected={onModelSelected}
                  states={modelStates}
                  onStatesListed={(listed) =>
                    setModelStates((states) => ({ ...states, ...listed }))
                  }
                  onOpenDownloads={() => setCurrentView("downloads")}
                />
              }
            />
          ) : currentView === "downloads" ? (
            <DownloadView
              onBack={() => setCurrentView("dashboard")}
              onDownloaded={(download) =>
                showToast(
                  `${downloadTitle(download.file)} 已下载并校验，已加入模型库`,
                  "success",
                )
              }
            />
          ) : (
            <SettingsView apiPort={apiPort} />
          )}
        </main>
      </div>
      <StatusBar
        status={status}
        apiAddress={apiAddress}
        modelName={modelName}
        modelTitle={modelTitle}
        apiHost={apiHost}
        apiPort={apiPort}
        apiKeySet={apiKeySet}
        backendDetail={backendDetail}
        library={
          serveMode === "library"
            ? { loaded: status === "running" ? loadedCount(modelStates) : null }
            : null
        }
      />
      <LogPanel
        logs={logs}
        open={logPanelOpen}
        autoScroll={autoScroll}
        onToggle={() => setLogPanelOpen((open) => !open)}
        onAutoScrollChange={setAutoScroll}
      />
      <Toast
        message={toast.message}
        kind={toast.kind}
        visible={toast.visible}
        onClose={hideToast}
      />
      <CrashDialog
        visible={crash.visible}
        message={crash.message}
        onDismiss={dismissCrash}
      />
      <LeftoverServerDialog
        server={leftover}
        onStop={stopLeftover}
        onKeep={() => setLeftover(null)}
      />
    </div>
  );
}
