// Stands in for Qt's qwebchannel.js in the preview: publishes a fake `zelvoro`
// object that answers the page's commands and plays a scene picked by
// ?scene=empty|dashboard|starting|starting-stages|gpu-detail|cpu-no-gpu|settings|
// settings-saved|settings-files|logpanel|log-exported|crash|fallback|flood|models|
// settings-models|dashboard-key|settings-key|settings-masked (the last three with an
// API key set).
(function () {
  const scene =
    new URLSearchParams(location.search).get("scene") ?? "dashboard";

  function signal() {
    const callbacks = [];
    return {
      connect: (callback) => callbacks.push(callback),
      fire: (...args) => callbacks.forEach((callback) => callback(...args)),
    };
  }

  const config = {
    model_path: "C:\\models\\qwen2.5-7b-instruct.Q4_K_M.gguf",
    llama_path: "C:\\Zelvoro\\llama\\llama-server.exe",
    host: "0.0.0.0",
    context_size: 4096,
    batch_size: 512,
    gpu_layers: 99,
    temperature: 0.1,
    top_p: 0.7,
    repeat_penalty: 1.05,
    api_port: 58088,
    cpu_threads: 4,
    backend: "vulkan",
    api_key: /-(key|masked)$/.test(scene)
      ? "zk-Q2m8vX1pT7rL0aN5cJ3eW9yB6uH4kD2fS8gZ0qR1t5Y"
      : "",
    start_with_session: true,
    start_server_on_launch: false,
  };
  const appPaths = {
    layout: "portable",
    program_dir: "C:\\Zelvoro",
    config_file: "C:\\Zelvoro\\config.json",
    model_dirs: ["C:\\Zelvoro\\models", "C:\\Zelvoro"],
    webui_dir: "C:\\Zelvoro\\webui",
    log_dir: "C:\\Zelvoro\\logs",
    autostart_entry:
      "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run (Zelvoro)",
  };
  const starting = scene === "starting" || scene === "starting-stages";
  const running = !starting && scene !== "empty";

  // A model library as a user with a few downloads has it.
  const GIB = 2 ** 30;
  function model(file, fields) {
    return {
      path: `C:\\Zelvoro\\models\\${file}`,
      file,
      folder: "C:\\Zelvoro\\models",
      usable: true,
      problem: "",
      name: "",
      architecture: "llama",
      size_label: "",
      quantization: "Q4_K_M",
      parameter_count: 0,
      context_length: 4096,
      block_count: 32,
      embedding_length: 4096,
      head_count: 32,
      head_count_kv: 8,
      chat_template: true,
      file_size: 0,
      split_count: 1,
      kv_cache_bytes_per_token: 131072,
      offloadable_layers: 33,
      selected: false,
      ...fields,
    };
  }
  const library = [
    model("Meta-Llama-3.1-8B-Instruct-Q4_K_M.gguf", {
      name: "Meta Llama 3.1 8B Instruct",
      size_label: "8B",
      context_length: 131072,
      file_size: 4.58 * GIB,
    }),
    model("Mixtral-8x7B-Instruct-v0.1.Q5_K_M-00001-of-00002.gguf", {
      name: "Mixtral 8x7B Instruct v0.1",
      size_label: "8x7B",
      quantization: "Q5_K_M",
      context_length: 32768,
      file_size: 30.0 * GIB,
      split_count: 2,
    }),
    model("qwen2.5-7b-instruct.Q4_K_M.gguf", {
      name: "Qwen2.5 7B Instruct",
      architecture: "qwen2",
      size_label: "7B",
      context_length: 32768,
      block_count: 28,
      head_count: 28,
      head_count_kv: 4,
      kv_cache_bytes_per_token: 57344,
      offloadable_layers: 29,
      file_size: 4.36 * GIB,
      selected: true,
    }),
    model("tiny-random-llama.gguf", {
      name: "tiny-random-llama",
      parameter_count: 4178240,
      quantization: "F16",
      context_length: 2048,
      block_count: 2,
      kv_cache_bytes_per_token: 512,
      offloadable_layers: 3,
      file_size: 9246336,
    }),
    model("gemma-2-9b-it-Q6_K.gguf", {
      usable: false,
      problem: "文件不完整：只有 2.10 GB，应有 7.07 GB（下载未完成？）",
      file_size: 2.1 * GIB,
    }),
    model("README.gguf", {
      usable: false,
      problem:
        "不是 GGUF 模型文件（是 Git LFS 指针文件，模型本体没有下载下来）",
      file_size: 134,
    }),
  ];
  const inspect = (path) =>
    library.find(
      (entry) => path !== "" && entry.path.endsWith(path.split("\\").pop()),
    ) ?? library.find((entry) => entry.selected);
  const answers = {
    get_status: () => [true, running ? "running" : "stopped"],
    get_config: () => [true, config],
    get_lan_ip: () => [true, "192.168.1.20"],
    start_server: () => [true, "starting"],
    stop_server: () => [true, "stopping"],
    save_config: () => [true, null],
    open_file_dialog: () => [true, null],
    start_window_drag: () => [true, null],
    list_models: () => [
      true,
      { folders: ["C:\\Zelvoro\\models", "C:\\Zelvoro"], models: library },
    ],
    inspect_model: (args) => [true, inspect(args.path ?? config.model_path)],
    select_model: (args) => {
      for (const entry of library) entry.selected = entry.path === args.path;
      return [true, inspect(args.path)];
    },
    get_system_memory: () => [
      true,
      { total_bytes: 16 * GIB, available_bytes: 9.4 * GIB },
    ],
    get_app_paths: () => [true, appPaths],
    open_folder: () => [true, "opened"],
    open_log_file: () => [true, "opened"],
    export_log: () => [
      true,
      "C:\\Users\\张三\\Documents\\zelvoro-server-20261217-093000-123.log",
    ],
  };

  const zelvoro = {
    answered: signal(),
    eventsArrived: signal(),
    eventsHandled() {},
    invoke(requestId, command, argsJson) {
      const answer =
        answers[command] ?? (() => [false, `unknown command ${command}`]);
      const [ok, value] = answer(JSON.parse(argsJson || "{}"));
      setTimeout(
        () => zelvoro.answered.fire(requestId, ok, JSON.stringify(value)),
        5,
      );
    },
    emit(events) {
      zelvoro.eventsArrived.fire(
        JSON.stringify(events.map(([event, payload]) => ({ event, payload }))),
      );
    },
  };

  // Lets scripted measurements feed batches straight into the page.
  window.__fakeZelvoro = zelvoro;

  function click(testId) {
    document.querySelector(`[data-testid="${testId}"]`)?.click();
  }

  // Sends lines for three seconds, ?batch= lines (default 100) every ?every= ms
  // (default 16), and records how long the page's script took per batch
  // (until a zero timeout after the batch, i.e. with the render done) and the
  // longest gap between two drawn frames. ?panel=1 opens the floating panel.
  function flood(lines) {
    if (new URLSearchParams(location.search).get("panel") === "1") {
      click("log-button");
    }
    const params = new URLSearchParams(location.search);
    const size = Number(params.get("batch") ?? 100);
    const every = Number(params.get("every") ?? 16);
    const stats = {
      batches: 0,
      worstScriptMs: 0,
      totalScriptMs: 0,
      worstFrameGapMs: 0,
      frames: 0,
    };
    window.__floodStats = stats;
    let sent = 0;
    let done = false;
    let lastFrame = performance.now();
    const onFrame = (now) => {
      stats.worstFrameGapMs = Math.max(stats.worstFrameGapMs, now - lastFrame);
      stats.frames++;
      lastFrame = now;
      if (!done) requestAnimationFrame(onFrame);
    };
    requestAnimationFrame(onFrame);
    const timer = setInterval(() => {
      const batch = [];
      for (let i = 0; i < size; i++) {
        batch.push(["log-event", `${sent++} ${lines[sent % lines.length]}`]);
      }
      const start = performance.now();
      zelvoro.emit(batch);
      setTimeout(() => {
        const took = performance.now() - start;
        stats.worstScriptMs = Math.max(stats.worstScriptMs, took);
        stats.totalScriptMs += took;
      }, 0);
      stats.batches++;
      if (stats.batches === Math.round(3000 / every)) {
        clearInterval(timer);
        setTimeout(() => {
          done = true;
          const rows = document.querySelectorAll(
            '[data-testid="log-row"]',
          ).length;
          document.title = JSON.stringify({ ...stats, sent, rows });
        }, 200);
      }
    }, every);
  }

  async function play() {
    if (scene === "empty") return;
    const lines = await (await fetch("./preview/lines.json")).json();
    const log = (line) => ["log-event", line];
    zelvoro.emit([
      log("[启动] 正在后台启动 llama-server..."),
      ["status-event", "starting"],
      log("[启动] 使用 Vulkan 后端 (-ngl 99)"),
      log("[进程] llama-server 已启动, PID 4242"),
      ["host-event", config.host],
      ["port-event", config.api_port],
      ["model-name-event", "qwen2.5-7b-instruct.Q4_K_M.gguf"],
      ["start-stage-event", "launching"],
      ...lines.map(log),
    ]);
    if (scene === "starting") {
      zelvoro.emit([["start-stage-event", "loading-model"]]);
      return;
    }
    if (scene === "starting-stages") {
      // An older server that says nothing of its context: a stage skipped.
      const later = ["loading-model", "listening"];
      later.forEach((stage, i) =>
        setTimeout(
          () => zelvoro.emit([["start-stage-event", stage]]),
          400 * (i + 1),
        ),
      );
      return;
    }
    if (scene === "flood") return flood(lines);
    const details = {
      "gpu-detail": {
        backend: "vulkan",
        device: "AMD Radeon RX 6600 (RADV NAVI23)",
        offloaded: 29,
        total: 29,
      },
      "cpu-no-gpu": {
        backend: "cpu",
        reason: "Vulkan 后端没有找到可用的 GPU 设备，已改用 CPU",
      },
    };
    zelvoro.emit([
      ["start-stage-event", "listening"],
      ["backend-event", scene === "gpu-detail" ? "vulkan" : "cpu"],
      ...(scene in details ? [["backend-detail-event", details[scene]]] : []),
      ["status-event", "running"],
    ]);
    if (scene === "settings") click("nav-settings");
    if (scene === "models") {
      setTimeout(() => {
        document
          .querySelector('[data-testid="model-library"]')
          .scrollIntoView();
      }, 100);
    }
    if (scene === "settings-models") {
      // A long context on a big model: beyond its training and its memory.
      config.model_path =
        "C:\\Zelvoro\\models\\Mixtral-8x7B-Instruct-v0.1.Q5_K_M-00001-of-00002.gguf";
      config.context_size = 65536;
      click("nav-settings");
    }
    if (scene === "settings-saved") {
      click("nav-settings");
      setTimeout(() => {
        click("save-button");
        const content = document.querySelector(".content");
        content.scrollTop = content.scrollHeight;
      }, 100);
    }
    if (
      scene === "settings-key" ||
      scene === "settings-masked" ||
      scene === "settings-files"
    ) {
      click("nav-settings");
      setTimeout(() => {
        if (scene === "settings-key") click("api-key-toggle");
        const content = document.querySelector(".content");
        content.scrollTop = content.scrollHeight;
      }, 100);
    }
    if (scene === "logpanel" || scene === "log-exported") click("log-button");
    if (scene === "log-exported") setTimeout(() => click("export-log"), 100);
    if (scene === "fallback") {
      zelvoro.emit([
        ["vulkan-fallback", "Vulkan 后端启动失败，已自动切换到 CPU 模式"],
      ]);
    }
    if (scene === "crash") {
      zelvoro.emit([
        log("[崩溃] llama-server 异常退出, 退出码 3221225477"),
        ["status-event", "error"],
        [
          "crash-event",
          "llama-server 异常退出\n退出码: 3221225477 (0xC0000005) — STATUS_ACCESS_VIOLATION\n" +
            "访问冲突: 进程试图读取或写入无权访问的内存 (verylongwordwithoutanyspacesthatmustwrapanywhereinsidethemessageblock)",
        ],
      ]);
    }
  }

  window.qt = { webChannelTransport: {} };
  window.QWebChannel = function (transport, ready) {
    setTimeout(() => {
      ready({ objects: { zelvoro } });
      setTimeout(play, 50);
    }, 0);
  };
})();
