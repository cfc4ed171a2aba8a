import { act, fireEvent, render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  App,
  CRASH_TOAST_TEXT,
  LEFTOVER_GONE_TEXT,
  LEFTOVER_STOPPED_TEXT,
  LEFTOVER_STOPPING_TEXT,
} from "./App";
import { FakeBridge } from "./test/fakeBridge";
import { emit, setScrollGeometry, settle, useFakeBridge } from "./test/harness";

// Records the order of subscriptions next to the commands the bridge receives.
const timeline = vi.hoisted(() => [] as string[]);
vi.mock("./native", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./native")>();
  return {
    ...actual,
    listen: (event: string, handler: (payload: unknown) => void) => {
      timeline.push(`listen ${event}`);
      return actual.listen(event, handler);
    },
  };
});

let bridge: FakeBridge;

beforeEach(() => {
  timeline.length = 0;
  bridge = useFakeBridge();
  const invoke = bridge.invoke.bind(bridge);
  bridge.invoke = (requestId, command, argsJson) => {
    timeline.push(`invoke ${command}`);
    invoke(requestId, command, argsJson);
  };
});

const byTestId = (id: string) => screen.getByTestId(id);
const text = (id: string) => byTestId(id).textContent;

async function renderApp(
  config: unknown = null,
  status = "stopped",
  leftover: unknown = null,
) {
  bridge.answerWith("get_status", status);
  bridge.answerWith("get_config", config);
  bridge.answerWith("get_leftover_server", leftover);
  const view = render(<App />);
  await settle();
  return view;
}

function logLines(count: number) {
  return Array.from(
    { length: count },
    (_, i) => ["log-event", `line ${i + 1}`] as [string, unknown],
  );
}

describe("initial load", () => {
  it("subscribes the events in order before asking status, config and for a leftover server", async () => {
    await renderApp();
    // The status bar and the model library ask on their own.
    const own = /get_lan_ip|list_models/;
    expect(timeline.filter((entry) => !own.test(entry))).toEqual([
      "listen log-event",
      "listen status-event",
      "listen port-event",
      "listen model-name-event",
      "listen model-state-event",
      "listen host-event",
      "listen vulkan-fallback",
      "listen crash-event",
      "listen leftover-server-event",
      "listen log-skipped",
      "listen start-stage-event",
      "listen backend-detail-event",
      "listen config-notice-event",
      "invoke get_status",
      "invoke get_config",
      "invoke get_leftover_server",
    ]);
    expect(text("status-label")).toBe("已停止");
    expect(screen.queryByTestId("leftover-dialog")).toBeNull();
  });

  it.each([
    {
      name: "empty host falls back to 127.0.0.1",
      config: {
        api_port: 8080,
        host: "",
        model_path: "C:\\models\\demo-7b.Q4.GGUF",
      },
      address: "http://127.0.0.1:8080/v1",
      model: "demo-7b.Q4",
    },
    {
      name: "a path ending in a backslash names no model",
      config: { api_port: 9000, host: "192.168.1.5", model_path: "C:\\m\\" },
      address: "http://192.168.1.5:9000/v1",
      model: "",
    },
    {
      name: "a port that is no number keeps the address",
      config: { api_port: "9000", host: "10.0.0.1", model_path: "" },
      address: "http://0.0.0.0:58088/v1",
      model: "—",
    },
    {
      name: "no answer keeps everything",
      config: null,
      address: "http://0.0.0.0:58088/v1",
      model: "—",
    },
  ])("applies the configuration: $name", async ({ config, address, model }) => {
    await renderApp(config, "running");
    expect(text("api-address")).toBe(address);
    expect(text("statusbar-api-address")).toBe(address);
    expect(text("model-name")).toBe(model);
    expect(text("status-label")).toBe("运行中");
  });

  it.each([
    ["get_status", ["invoke get_status"]],
    ["get_config", ["invoke get_status", "invoke get_config"]],
  ])(
    "writes a failing %s to the console and stops there",
    async (failing, sent) => {
      const consoleError = vi
        .spyOn(console, "error")
        .mockImplementation(() => {});
      bridge.answerWith("get_status", "running");
      bridge.answerWith("get_config", { api_port: 1234, host: "h" });
      bridge.failWith(failing, "no way");
      render(<App />);
      await settle();

      expect(consoleError).toHaveBeenCalledWith(
        "Failed to get initial status:",
        "no way",
      );
      expect(
        timeline.filter(
          (e) => e.startsWith("invoke get_s") || e.startsWith("invoke get_c"),
        ),
      ).toEqual(sent);
      expect(text("api-address")).toBe("http://0.0.0.0:58088/v1");
      expect(screen.queryByTestId("toast")).toBeNull();
    },
  );

  it("shows a stop under way as it is", async () => {
    await renderApp(null, "stopping");
    expect(text("status-label")).toBe("正在停止...");
    expect(text("statusbar-status")).toBe("服务器状态: 正在停止...");
  });

  it("applies events that arrive before the answers, which may then overwrite them", async () => {
    render(<App />);
    await settle();
    await emit(bridge, ["status-event", "starting"], ["log-event", "early"]);
    expect(text("status-label")).toBe("启动中");
    bridge.resolve("get_status", "stopped");
    await settle();
    expect(text("status-label")).toBe("已停止");
    expect(screen.getAllByTestId("log-row").map((r) => r.textContent)).toEqual([
      "early",
    ]);
  });
});

describe("events", () => {
  it("rebuilds the API address from port and host events", async () => {
    await renderApp();
    await emit(bridge, ["port-event", 8080]);
    expect(text("api-address")).toBe("http://0.0.0.0:8080/v1");
    await emit(bridge, ["host-event", "127.0.0.1"]);
    expect(text("api-address")).toBe("http://127.0.0.1:8080/v1");
    expect(text("statusbar-api-address")).toBe("http://127.0.0.1:8080/v1");
    await emit(bridge, ["model-name-event", "tiny-random-llama.gguf"]);
    expect(text("model-name")).toBe("tiny-random-llama.gguf");
  });

  it("in library mode names the library and counts the loaded models from their events", async () => {
    await renderApp({
      api_port: 58088,
      host: "0.0.0.0",
      serve_mode: "library",
    });
    expect(text("model-name")).toBe("模型库");
    expect(screen.queryByTestId("statusbar-loaded-count")).toBeNull();

    await emit(
      bridge,
      ["status-event", "starting"],
      ["model-name-event", ""],
      ["status-event", "running"],
      ["model-state-event", { name: "tiny", state: "loading", progress: 0.5 }],
      ["model-state-event", { name: "other", state: "loaded" }],
    );
    expect(text("statusbar-loaded-count")).toBe("已加载 1 个");
    await emit(bridge, [
      "model-state-event",
      { name: "tiny", state: "loaded" },
    ]);
    expect(text("statusbar-loaded-count")).toBe("已加载 2 个");
    await emit(bridge, ["model-state-event", { name: "bad", state: "nope" }]);
    expect(text("statusbar-loaded-count")).toBe("已加载 2 个");

    // A start of one model names it again; a new start forgets the old states.
    await emit(
      bridge,
      ["status-event", "stopped"],
      ["status-event", "starting"],
      ["model-name-event", "tiny-random-llama.gguf"],
    );
    expect(text("model-name")).toBe("tiny-random-llama.gguf");
    expect(screen.queryByTestId("statusbar-loaded-count")).toBeNull();
  });

  it("marks the address from the stored key, and again from the file after each launch", async () => {
    await renderApp(
      { api_port: 58088, host: "0.0.0.0", api_key: "sk-1" },
      "running",
    );
    expect(byTestId("api-lock")).toBeTruthy();
    expect(byTestId("statusbar-api-lock")).toBeTruthy();
    expect(screen.queryByTestId("open-api-warning")).toBeNull();

    bridge.answerWith("get_config", {
      api_port: 58088,
      host: "0.0.0.0",
      api_key: "",
    });
    timeline.length = 0;
    await emit(bridge, ["host-event", "0.0.0.0"]);
    expect(timeline).toEqual(["invoke get_config"]);
    expect(screen.queryByTestId("api-lock")).toBeNull();
    expect(screen.queryByTestId("statusbar-api-lock")).toBeNull();
    expect(byTestId("open-api-warning")).toBeTruthy();
  });

  it("ignores backend-event", async () => {
    const { container } = await renderApp();
    const before = container.innerHTML;
    await emit(bridge, ["backend-event", "cpu"]);
    expect(container.innerHTML).toBe(before);
  });

  it("cuts the log to lines 502–1001 after the 1001st line", async () => {
    await renderApp();
    await emit(bridge, ...logLines(1000));
    expect(text("log-button")).toBe("📋 日志 (1000)");
    await emit(bridge, ["log-event", "line 1001"]);

    expect(text("log-button")).toBe("📋 日志 (500)");
    const rows = screen.getAllByTestId("log-row");
    expect(rows).toHaveLength(500);
    expect(rows[0]!.textContent).toBe("line 502");
    expect(rows[499]!.textContent).toBe("line 1001");
  });

  it("counts the lines the shell skipped in a flood and shows its last lines", async () => {
    await renderApp();
    await emit(bridge, ["log-event", "before"]);
    const tail = logLines(1000);
    await emit(bridge, ["log-skipped", 199999], ...tail);

    // 201,000 single appends would leave 500 + (201,000 − 1001) mod 501.
    expect(text("log-button")).toBe("📋 日志 (600)");
    const rows = screen.getAllByTestId("log-row");
    expect(rows.map((row) => row.textContent)).toEqual(
      tail.slice(-600).map(([, line]) => line),
    );
    expect(text("log-total")).toBe("共 201,000 行，显示最近 600 行");
  });

  it("shows log lines as text, never as markup", async () => {
    await renderApp();
    await emit(bridge, ["log-event", "<b>bold</b> & <img src=x>"]);
    const row = screen.getByTestId("log-row");
    expect(row.textContent).toBe("<b>bold</b> & <img src=x>");
    expect(row.children).toHaveLength(0);
  });
});

describe("start progress", () => {
  type Events = Array<[string, unknown]>;
  const starting: [string, unknown] = ["status-event", "starting"];
  const stage = (name: string): [string, unknown] => [
    "start-stage-event",
    name,
  ];
  const steps = () =>
    Array.from(document.querySelectorAll(".start-step")).map(
      (step) => (step as HTMLElement).dataset["state"],
    );

  it.each<{
    name: string;
    events: Events;
    shown: string | null;
    steps?: string[];
  }>([
    {
      name: "the process created",
      events: [starting, stage("launching")],
      shown: "1/4 正在启动 llama-server 进程",
      steps: ["current", "", "", ""],
    },
    {
      name: "the model loading",
      events: [starting, stage("launching"), stage("loading-model")],
      shown: "2/4 正在加载模型",
      steps: ["done", "current", "", ""],
    },
    {
      name: "the context set up",
      events: [starting, stage("initializing")],
      shown: "3/4 正在初始化上下文",
      steps: ["done", "done", "current", ""],
    },
    {
      name: "stages skipped by an older server",
      events: [starting, stage("launching"), stage("listening")],
      shown: "4/4 正在监听端口",
      steps: ["done", "done", "done", "current"],
    },
    {
      name: "an unknown stage, which keeps the last one",
      events: [starting, stage("loading-model"), stage("warming-up")],
      shown: "2/4 正在加载模型",
    },
    {
      name: "a stage that is no text",
      events: [starting, ["start-stage-event", 2]],
      shown: "",
    },
    {
      name: "no stage yet",
      events: [starting],
      shown: "",
      steps: [],
    },
    {
      name: "a second starting within the start",
      events: [starting, stage("loading-model"), starting],
      shown: "2/4 正在加载模型",
    },
    {
      name: "the server ready",
      events: [starting, stage("listening"), ["status-event", "running"]],
      shown: null,
    },
    {
      name: "a start stopped",
      events: [starting, stage("loading-model"), ["status-event", "stopping"]],
      shown: null,
    },
    {
      name: "a start failed",
      events: [starting, stage("loading-model"), ["status-event", "error"]],
      shown: null,
    },
    {
      name: "a new start after a stopped one",
      events: [
        starting,
        stage("initializing"),
        ["status-event", "stopped"],
        starting,
      ],
      shown: "",
    },
    {
      name: "a new start after a running server",
      events: [
        starting,
        stage("listening"),
        ["status-event", "running"],
        starting,
        stage("launching"),
      ],
      shown: "1/4 正在启动 llama-server 进程",
    },
    {
      name: "a stage while stopped",
      events: [stage("loading-model")],
      shown: null,
    },
  ])("shows $name", async ({ events, shown, steps: expected }) => {
    await renderApp();
    // One batch, as the shell sends them when they come close together.
    await emit(bridge, ...events);
    const progress = screen.queryByTestId("start-progress");
    if (shown === null) {
      expect(progress).toBeNull();
      return;
    }
    expect(progress).not.toBeNull();
    const stageText = [
      screen.queryByTestId("start-step-count")?.textContent,
      screen.queryByTestId("start-stage-text")?.textContent,
    ]
      .filter((part) => part !== undefined)
      .join(" ");
    expect(stageText).toBe(shown);
    if (expected) expect(steps()).toEqual(expected);
  });

  it("counts the seconds since the status became starting, across views", async () => {
    vi.useFakeTimers();
    await renderApp();
    act(() => void vi.advanceTimersByTime(5000));
    await emit(bridge, starting);
    expect(text("start-elapsed")).toBe("已用时 0 秒");

    act(() => void vi.advanceTimersByTime(999));
    expect(text("start-elapsed")).toBe("已用时 0 秒");
    act(() => void vi.advanceTimersByTime(1));
    expect(text("start-elapsed")).toBe("已用时 1 秒");
    await emit(bridge, stage("loading-model"));
    act(() => void vi.advanceTimersByTime(5500));
    expect(text("start-elapsed")).toBe("已用时 6 秒");

    fireEvent.click(byTestId("nav-settings"));
    await settle();
    act(() => void vi.advanceTimersByTime(4000));
    fireEvent.click(byTestId("nav-dashboard"));
    await settle();
    expect(text("start-elapsed")).toBe("已用时 10 秒");
    act(() => void vi.advanceTimersByTime(2000));
    expect(text("start-elapsed")).toBe("已用时 12 秒");

    await emit(bridge, starting);
    expect(text("start-elapsed")).toBe("已用时 12 秒");
    await emit(bridge, ["status-event", "running"]);
    expect(screen.queryByTestId("start-elapsed")).toBeNull();
    act(() => void vi.advanceTimersByTime(3000));
    await emit(bridge, starting);
    expect(text("start-elapsed")).toBe("已用时 0 秒");
  });

  it("keeps the status label as it was", async () => {
    await renderApp();
    await emit(bridge, starting, stage("loading-model"));
    expect(text("status-label")).toBe("启动中");
    expect(text("statusbar-status")).toBe("服务器状态: 启动中");
  });
});

describe("back end detail", () => {
  const detail = (payload: unknown): [string, unknown] => [
    "backend-detail-event",
    payload,
  ];
  const ready: Array<[string, unknown]> = [
    ["status-event", "starting"],
    ["backend-event", "vulkan"],
    ["status-event", "running"],
  ];

  it.each([
    {
      name: "Vulkan with its device and layers",
      payload: {
        backend: "vulkan",
        device: "llvmpipe",
        offloaded: 33,
        total: 33,
      },
      label: "Vulkan · llvmpipe · 33/33 层",
    },
    {
      name: "Vulkan without layer counts",
      payload: { backend: "vulkan", device: "llvmpipe" },
      label: "Vulkan · llvmpipe",
    },
    {
      name: "the CPU as configured",
      payload: { backend: "cpu" },
      label: "CPU",
    },
  ])("shows $name", async ({ payload, label }) => {
    await renderApp();
    await emit(bridge, ...ready, detail(payload));
    expect(text("statusbar-backend-label")).toBe(label);
    expect(byTestId("statusbar-backend-label").title).toBe(label);
    expect(screen.queryByTestId("statusbar-no-gpu")).toBeNull();
    // The control card has room for the whole of it.
    expect(text("backend-line")).toBe(`运行于: ${label}`);
  });

  it("notes a CPU start that should have used the GPU, with the reason as its tooltip", async () => {
    await renderApp();
    const reason = "Vulkan 启动时没有找到可用的 GPU 设备";
    await emit(bridge, ...ready, detail({ backend: "cpu", reason }));
    expect(text("statusbar-backend-label")).toBe("CPU");
    expect(text("statusbar-no-gpu")).toBe("未使用 GPU");
    expect(byTestId("statusbar-no-gpu").title).toBe(reason);
    expect(text("backend-line")).toBe(`运行于: CPU — ${reason}`);
    await emit(bridge, ["status-event", "stopped"]);
    expect(screen.queryByTestId("backend-line")).toBeNull();
  });

  it("takes the fallback's CPU detail over the Vulkan one", async () => {
    await renderApp();
    await emit(bridge, ...ready, detail({ backend: "vulkan", device: "RTX" }));
    await emit(
      bridge,
      detail({ backend: "cpu", reason: "Vulkan 后端启动失败" }),
    );
    expect(text("statusbar-backend-label")).toBe("CPU");
    expect(byTestId("statusbar-no-gpu")).toBeTruthy();
  });

  it("ignores a detail it cannot read", async () => {
    await renderApp();
    await emit(bridge, ...ready, detail({ backend: "vulkan", device: "RTX" }));
    await emit(bridge, detail({ backend: "metal" }), detail("cpu"));
    expect(text("statusbar-backend-label")).toBe("Vulkan · RTX");
  });

  it.each([
    ["stopping", true],
    ["stopped", false],
    ["error", false],
    ["starting", false],
  ])("on status %s keeps it: %s", async (status, kept) => {
    await renderApp();
    await emit(bridge, ...ready, detail({ backend: "vulkan", device: "RTX" }));
    await emit(bridge, ["status-event", status]);
    expect(screen.queryByTestId("statusbar-backend") !== null).toBe(kept);
  });
});

describe("toast", () => {
  it("hides the Vulkan fallback notice after 8 s", async () => {
    vi.useFakeTimers();
    await renderApp();
    await emit(bridge, ["vulkan-fallback", "Vulkan 启动失败，已切换到 CPU"]);
    expect(byTestId("toast").dataset["kind"]).toBe("warning");
    expect(byTestId("toast").textContent).toContain("⚠");
    expect(text("toast-message")).toBe("Vulkan 启动失败，已切换到 CPU");

    act(() => void vi.advanceTimersByTime(7999));
    expect(byTestId("toast").dataset["state"]).toBe("open");
    act(() => void vi.advanceTimersByTime(1));
    expect(byTestId("toast").dataset["state"]).toBe("closing");
    act(() => void vi.advanceTimersByTime(300));
    expect(screen.queryByTestId("toast")).toBeNull();
  });

  it("lets a crash toast replace the fallback notice and stay", async () => {
    vi.useFakeTimers();
    await renderApp();
    await emit(bridge, ["vulkan-fallback", "fallback"]);
    act(() => void vi.advanceTimersByTime(3000));
    await emit(bridge, ["crash-event", "exit code 3221225477"]);

    expect(text("toast-message")).toBe(CRASH_TOAST_TEXT);
    expect(byTestId("toast").dataset["kind"]).toBe("error");
    act(() => void vi.advanceTimersByTime(60_000));
    expect(byTestId("toast").dataset["state"]).toBe("open");

    fireEvent.click(byTestId("crash-dismiss"));
    expect(byTestId("toast").dataset["state"]).toBe("closing");
  });

  it("shows a problem with the settings file as a warning for 10 s", async () => {
    vi.useFakeTimers();
    await renderApp();
    const notice =
      "无法读取 config.json (/p/config.json: Permission denied (os error 13))；现在使用默认设置，在它能被读取之前设置无法保存";
    await emit(bridge, ["config-notice-event", notice]);
    expect(byTestId("toast").dataset["kind"]).toBe("warning");
    expect(text("toast-message")).toBe(notice);
    act(() => void vi.advanceTimersByTime(9999));
    expect(byTestId("toast").dataset["state"]).toBe("open");
    act(() => void vi.advanceTimersByTime(1));
    expect(byTestId("toast").dataset["state"]).toBe("closing");
  });

  it("closes at once with its close button", async () => {
    await renderApp();
    await emit(bridge, ["vulkan-fallback", "fallback"]);
    fireEvent.click(byTestId("toast-close"));
    expect(byTestId("toast").dataset["state"]).toBe("closing");
  });
});

// The command may take a moment to reach the native side on a busy machine;
// a "running" told before it got there must not show once 停止 was pressed.
describe("stop", () => {
  it.each([
    {
      name: "readiness told before the stop reached the native side",
      before: ["running"],
      after: ["stopping", "stopped"],
    },
    {
      name: "a start told stale twice",
      before: ["starting", "running"],
      after: ["stopping", "stopped"],
    },
    { name: "nothing stale", before: [], after: ["stopping", "stopped"] },
  ])(
    "shows 正在停止 at the click and never running after it: $name",
    async ({ before, after }) => {
      await renderApp(null, "starting");
      fireEvent.click(byTestId("stop-button"));
      expect(text("status-label")).toBe("正在停止...");
      await settle();
      const shown: string[] = [];
      for (const status of before) {
        await emit(bridge, ["status-event", status]);
        shown.push(text("status-label") ?? "");
      }
      bridge.resolve("stop_server", "stopping");
      await settle();
      for (const status of after) {
        await emit(bridge, ["status-event", status]);
        shown.push(text("status-label") ?? "");
      }
      expect(shown).toEqual([
        ...before.map(() => "正在停止..."),
        "正在停止...",
        "已停止",
      ]);
    },
  );

  it("takes the native status when nothing was told after the stop", async () => {
    await renderApp(null, "running");
    bridge.answerWith("get_status", "stopped");
    fireEvent.click(byTestId("stop-button"));
    expect(text("status-label")).toBe("正在停止...");
    await settle();
    bridge.resolve("stop_server", "stopping");
    await settle();
    expect(text("status-label")).toBe("已停止");
    // A later start shows again.
    await emit(bridge, ["status-event", "starting"]);
    expect(text("status-label")).not.toBe("正在停止...");
  });

  it("gives up the stop on a refused command and shows the native status", async () => {
    const consoleError = vi
      .spyOn(console, "error")
      .mockImplementation(() => {});
    await renderApp(null, "running");
    fireEvent.click(byTestId("stop-button"));
    await settle();
    bridge.resolve("stop_server", "no native side", false);
    await settle();
    expect(consoleError).toHaveBeenCalledWith(
      "Failed to stop server:",
      "no native side",
    );
    expect(text("status-label")).toBe("运行中");
    await emit(bridge, ["status-event", "running"]);
    expect(text("status-label")).toBe("运行中");
  });
});

describe("crash dialog", () => {
  it("shows the report and stays open on a click inside the box", async () => {
    await renderApp();
    await emit(bridge, ["crash-event", "line one\nline two"]);
    expect(text("crash-message")).toBe("line one\nline two");
    expect(byTestId("crash-dialog").textContent).toContain("进程异常崩溃");
    expect(byTestId("crash-dialog").textContent).toContain(
      " 💡 建议：切换到 CPU 模式可以避免此问题。 请前往 设置 → Backend 选择 CPU。 ",
    );

    fireEvent.click(byTestId("crash-dialog"));
    fireEvent.click(byTestId("crash-message"));
    expect(byTestId("crash-backdrop").dataset["state"]).toBe("open");
    expect(byTestId("toast").dataset["state"]).toBe("open");
  });

  it.each([
    [
      "the general report",
      "llama-server 异常退出\n退出码: 3 (0x00000003)\n请检查模型兼容性或切换到 CPU 模式。",
      true,
    ],
    [
      "a report explained by the server's own reason",
      "llama-server 异常退出\n退出码: 1 (0x00000001)\nAPI 端口 58088 已被其他程序占用。请关闭占用该端口的程序，或在「设置」中更换 API 端口。",
      false,
    ],
    ["any other text", "boom", true],
  ])("offers the CPU tip with %s: %s", async (_name, message, tip) => {
    await renderApp();
    await emit(bridge, ["crash-event", message]);
    expect(text("crash-message")).toBe(message);
    expect(screen.queryByTestId("crash-hint") !== null).toBe(tip);
  });

  it.each([
    ["its button", "crash-dismiss"],
    ["the backdrop", "crash-backdrop"],
  ])("is dismissed by %s, hiding the crash toast", async (_name, target) => {
    vi.useFakeTimers();
    await renderApp();
    await emit(bridge, ["crash-event", "boom"]);
    fireEvent.click(byTestId(target));

    expect(byTestId("crash-backdrop").dataset["state"]).toBe("closing");
    expect(byTestId("toast").dataset["state"]).toBe("closing");
    act(() => void vi.advanceTimersByTime(300));
    expect(screen.queryByTestId("crash-dialog")).toBeNull();
    expect(screen.queryByTestId("toast")).toBeNull();
  });

  it("takes the newest report while open and shows the toast again", async () => {
    await renderApp();
    await emit(bridge, ["crash-event", "first"]);
    fireEvent.click(byTestId("toast-close"));
    await emit(bridge, ["crash-event", "second"]);
    expect(text("crash-message")).toBe("second");
    expect(byTestId("toast").dataset["state"]).toBe("open");
  });
});

describe("floating log panel", () => {
  it("draws rows with the panel's line kinds only while open", async () => {
    await renderApp();
    await emit(bridge, [
      "log-event",
      "[stderr] ggml_vulkan: Found 1 Vulkan devices",
    ]);
    const button = byTestId("log-button");
    expect(button.textContent).toBe("📋 日志 (1)");
    expect(button.title).toBe("展开日志");
    expect(screen.queryByTestId("log-panel")).toBeNull();

    fireEvent.click(button);
    expect(button.textContent).toBe("✕ 关闭日志");
    expect(button.title).toBe("收起日志");
    expect(text("log-panel-title")).toBe("全局日志 (1)");
    const panelRow = byTestId("log-panel-body").querySelector(".log-line")!;
    const viewerRow = byTestId("log-viewer").querySelector(".log-line")!;
    expect(panelRow.className).toContain("log-warn");
    expect(viewerRow.className).toContain("log-plain");

    fireEvent.click(byTestId("log-panel-close"));
    expect(screen.queryByTestId("log-panel")).toBeNull();
    expect(document.querySelectorAll(".log-line")).toHaveLength(1);
  });

  it("shows the waiting row while the log is empty", async () => {
    await renderApp();
    fireEvent.click(byTestId("log-button"));
    expect(byTestId("log-panel-body").textContent).toBe(" ── 等待日志输出 ── ");
  });

  it("follows new lines until scrolled up, and keeps its flag while closed", async () => {
    await renderApp();
    await emit(bridge, ...logLines(50));
    const scrollHeight = vi
      .spyOn(HTMLElement.prototype, "scrollHeight", "get")
      .mockReturnValue(1000);
    fireEvent.click(byTestId("log-button"));
    const body = byTestId("log-panel-body");
    expect(body.scrollTop).toBe(0); // opening alone does not scroll
    scrollHeight.mockRestore();
    setScrollGeometry(body, 1000, 300);

    await emit(bridge, ["log-event", "next"]);
    expect(body.scrollTop).toBe(1000);

    body.scrollTop = 670; // 30 px from the end
    fireEvent.scroll(body);
    expect((byTestId("log-panel-autoscroll") as HTMLInputElement).checked).toBe(
      false,
    );
    await emit(bridge, ["log-event", "unfollowed"]);
    expect(body.scrollTop).toBe(670);

    fireEvent.click(byTestId("log-button"));
    fireEvent.click(byTestId("log-button"));
    expect((byTestId("log-panel-autoscroll") as HTMLInputElement).checked).toBe(
      false,
    );
    fireEvent.click(byTestId("log-panel-autoscroll"));
    const reopened = byTestId("log-panel-body");
    setScrollGeometry(reopened, 2000, 300);
    await emit(bridge, ["log-event", "followed again"]);
    expect(reopened.scrollTop).toBe(2000);
  });
});

describe("layout", () => {
  it("switches views from the sidebar, creating each afresh", async () => {
    await renderApp({ api_port: 8080, host: "", model_path: "" });
    expect(byTestId("nav-dashboard").className).toContain("active");
    fireEvent.click(byTestId("nav-settings"));
    await settle();
    expect(screen.queryByTestId("dashboard-view")).toBeNull();
    expect(byTestId("settings-view")).toBeTruthy();
    expect(byTestId("nav-settings").className).toContain("active");
    expect(byTestId("nav-dashboard").className).not.toContain("active");

    fireEvent.click(byTestId("nav-dashboard"));
    fireEvent.click(byTestId("nav-settings"));
    await settle();
    expect(bridge.commands().filter((c) => c === "get_config")).toHaveLength(3);
  });

  it.each([
    [0, ["start_window_drag"]],
    [2, []],
  ])(
    "starts a window drag from the header on button %i only",
    async (button, sent) => {
      await renderApp();
      const before = bridge.commands().length;
      fireEvent.mouseDown(byTestId("header"), { button });
      await settle();
      expect(bridge.commands().slice(before)).toEqual(sent);
    },
  );
});

describe("leftover server", () => {
  const found = { pid: 4242, port: 58088 };

  it("offers to stop a server an earlier Zelvoro left running", async () => {
    await renderApp(null, "stopped", found);
    expect(byTestId("leftover-dialog").textContent).toContain(
      "发现遗留的 llama-server",
    );
    expect(text("leftover-text")).toBe(
      "上次运行的 Zelvoro 未正常退出，它启动的 llama-server (PID: 4242，端口 58088) 仍在运行，占用着端口和内存。是否停止该进程？",
    );

    fireEvent.click(byTestId("leftover-stop"));
    await settle();
    expect(bridge.sent.at(-1)).toMatchObject({
      command: "stop_leftover_server",
      args: { pid: 4242 },
    });
    expect(byTestId("leftover-backdrop").dataset["state"]).toBe("closing");
    expect(text("toast-message")).toBe(LEFTOVER_STOPPING_TEXT);

    await emit(bridge, ["leftover-server-event", null]);
    expect(text("toast-message")).toBe(LEFTOVER_STOPPED_TEXT);
    expect(byTestId("toast").dataset["kind"]).toBe("success");
  });

  it("leaves the server alone when asked to", async () => {
    await renderApp(null, "stopped", found);
    fireEvent.click(byTestId("leftover-keep"));
    await settle();
    expect(byTestId("leftover-backdrop").dataset["state"]).toBe("closing");
    expect(bridge.commands()).not.toContain("stop_leftover_server");
  });

  it("says so when the server is gone before it could be stopped", async () => {
    bridge.failWith("stop_leftover_server", "No leftover llama-server");
    await renderApp(null, "stopped", found);
    fireEvent.click(byTestId("leftover-stop"));
    await settle();
    expect(text("toast-message")).toBe(LEFTOVER_GONE_TEXT);
    expect(byTestId("toast").dataset["kind"]).toBe("warning");
  });

  it.each([
    ["nothing", null],
    ["a text", "4242"],
    ["a pid without a port", { pid: 4242 }],
    ["a fractional pid", { pid: 1.5, port: 80 }],
  ])("shows nothing for %s", async (_name, answer) => {
    await renderApp(null, "stopped", answer);
    expect(screen.queryByTestId("leftover-dialog")).toBeNull();
  });

  it("shows the dialog again when the core could not end the server", async () => {
    await renderApp();
    await emit(bridge, ["leftover-server-event", found]);
    expect(byTestId("leftover-dialog")).toBeTruthy();
  });
});
