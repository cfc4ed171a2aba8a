import { act, fireEvent, render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { PAGE_DEFAULTS, type ServerConfig } from "../config";
import { FakeBridge } from "../test/fakeBridge";
import { settle, useFakeBridge } from "../test/harness";
import { SettingsView } from "./SettingsView";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = useFakeBridge();
});

const STORED: ServerConfig = {
  model_path: "C:\\models\\demo.gguf",
  llama_path: "C:\\llama\\llama-server.exe",
  host: "127.0.0.1",
  context_size: 8192,
  batch_size: 256,
  gpu_layers: 20,
  temperature: 0.8,
  top_p: 0.9,
  repeat_penalty: 1.2,
  api_port: 58088,
  cpu_threads: 8,
  backend: "cpu",
  api_key: "",
};

// What the model hints ask for beside the record.
const MODEL_QUERIES = ["inspect_model", "get_system_memory"];

const field = (name: string) =>
  screen.getByTestId(`field-${name}`) as HTMLInputElement;
const type = (name: string, value: string) =>
  fireEvent.input(field(name), { target: { value } });

async function renderSettings(stored: unknown = STORED, apiPort = 58088) {
  if (stored instanceof Error) bridge.failWith("get_config", stored.message);
  else bridge.answerWith("get_config", stored);
  bridge.answerWith("save_config", null);
  const view = render(<SettingsView apiPort={apiPort} />);
  await settle();
  return view;
}

async function saveAndGetPayload(): Promise<unknown> {
  fireEvent.click(screen.getByTestId("save-button"));
  await settle();
  const saves = bridge.sent.filter((entry) => entry.command === "save_config");
  return (saves.at(-1)!.args as { configJson: unknown }).configJson;
}

describe("loading", () => {
  it("fills the form with the stored record and saves it back as an object", async () => {
    await renderSettings();
    expect(field("model_path").value).toBe(STORED.model_path);
    expect(field("context_size").value).toBe("8192");
    expect(field("repeat_penalty").value).toBe("1.2");
    expect(field("backend").value).toBe("cpu");
    expect(await saveAndGetPayload()).toEqual(STORED);
  });

  it("keeps the page defaults when loading fails", async () => {
    const consoleError = vi
      .spyOn(console, "error")
      .mockImplementation(() => {});
    await renderSettings(new Error("bridge down"));
    expect(consoleError).toHaveBeenCalledWith(
      "Failed to load config:",
      "bridge down",
    );
    expect(field("api_port").value).toBe("8000");
    expect(await saveAndGetPayload()).toEqual(PAGE_DEFAULTS);
  });

  it("leaves an unknown backend unselected and saves it unchanged", async () => {
    await renderSettings({ ...STORED, backend: "metal" });
    const select = screen.getByTestId("field-backend") as HTMLSelectElement;
    expect(select.selectedIndex).toBe(-1);
    expect(await saveAndGetPayload()).toMatchObject({ backend: "metal" });

    fireEvent.change(select, { target: { value: "vulkan" } });
    expect(await saveAndGetPayload()).toMatchObject({ backend: "vulkan" });
  });
});

describe("editing", () => {
  it("stores numbers as numbers and other entries as the entered text", async () => {
    await renderSettings();
    type("context_size", "2048");
    type("temperature", "0.35");
    type("batch_size", "");
    type("host", " 0.0.0.0 ");
    expect(await saveAndGetPayload()).toMatchObject({
      context_size: 2048,
      temperature: 0.35,
      batch_size: "",
      host: " 0.0.0.0 ",
    });
  });

  it("does not rewrite a number entry that already reads as the value", async () => {
    await renderSettings();
    type("repeat_penalty", "1.0");
    await settle();
    expect(field("repeat_penalty").value).toBe("1.0");
  });

  it("shows the live address and 0.0.0.0 for an empty host, saving the host empty", async () => {
    await renderSettings();
    const hint = screen.getByTestId("address-hint");
    expect(hint.textContent).toBe("API 地址: http://127.0.0.1:58088/v1");
    type("api_port", "9090");
    type("host", "");
    expect(hint.textContent).toBe("API 地址: http://0.0.0.0:9090/v1");
    expect(field("host").value).toBe("");
    expect(await saveAndGetPayload()).toMatchObject({
      host: "",
      api_port: 9090,
    });
  });

  it("lets a port event overwrite the port field, but not copy the first value", async () => {
    const { rerender } = await renderSettings(
      { ...STORED, api_port: 9000 },
      58088,
    );
    expect(field("api_port").value).toBe("9000");

    type("api_port", "12345");
    rerender(<SettingsView apiPort={8080} />);
    await settle();
    expect(field("api_port").value).toBe("8080");
    expect(await saveAndGetPayload()).toMatchObject({ api_port: 8080 });
  });

  it("restores the page defaults but keeps both paths and the start-up choices, saving nothing", async () => {
    await renderSettings({
      ...STORED,
      start_with_session: true,
      start_server_on_launch: true,
    });
    fireEvent.click(screen.getByTestId("restore-defaults"));
    await settle();
    expect(field("api_port").value).toBe("8000");
    expect(field("model_path").value).toBe(STORED.model_path);
    expect(
      bridge
        .commands()
        .filter((c) => !MODEL_QUERIES.includes(c) && c !== "get_app_paths"),
    ).toEqual(["get_config"]);
    expect(await saveAndGetPayload()).toEqual({
      ...PAGE_DEFAULTS,
      model_path: STORED.model_path,
      llama_path: STORED.llama_path,
      start_with_session: true,
      start_server_on_launch: true,
    });
  });
});

describe("saving", () => {
  it("shows saving, then the success message for 3 s", async () => {
    vi.useFakeTimers();
    bridge.answerWith("get_config", STORED);
    render(<SettingsView apiPort={58088} />);
    await settle();
    const button = screen.getByTestId("save-button") as HTMLButtonElement;

    fireEvent.click(button);
    await settle();
    expect(button.textContent).toBe("保存中...");
    expect(button.disabled).toBe(true);

    bridge.resolve("save_config", null);
    await settle();
    expect(button.textContent).toBe("保存配置");
    expect(button.disabled).toBe(false);
    const message = screen.getByTestId("save-message");
    expect(message.textContent).toBe("✓ 配置已保存");
    expect(message.className).toContain("accent");

    act(() => void vi.advanceTimersByTime(2999));
    expect(screen.queryByTestId("save-message")).not.toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.queryByTestId("save-message")).toBeNull();
  });

  it.each([
    [
      "保存配置失败: Failed to write config.json: Permission denied (os error 13)",
      "✗ 保存配置失败: Failed to write config.json: Permission denied (os error 13)",
    ],
    [
      "保存配置失败: config.json 是只读文件 (/p/config.json)，设置没有保存；取消它的只读属性后再保存",
      "✗ 保存配置失败: config.json 是只读文件 (/p/config.json)，设置没有保存；取消它的只读属性后再保存",
    ],
    ["native bridge unavailable", "✗ 保存失败: native bridge unavailable"],
  ])(
    "keeps a failure message with the native error text: %s",
    async (error, shown) => {
      vi.useFakeTimers();
      await renderSettings();
      bridge.failWith("save_config", error);
      fireEvent.click(screen.getByTestId("save-button"));
      await settle();
      act(() => void vi.advanceTimersByTime(60_000));
      const message = screen.getByTestId("save-message");
      expect(message.textContent).toBe(shown);
      expect(message.className).toContain("muted");
    },
  );

  it("gives a second success its full 3 s", async () => {
    vi.useFakeTimers();
    await renderSettings();
    fireEvent.click(screen.getByTestId("save-button"));
    await settle();
    act(() => void vi.advanceTimersByTime(2000));
    fireEvent.click(screen.getByTestId("save-button"));
    await settle();
    act(() => void vi.advanceTimersByTime(2000));
    expect(screen.getByTestId("save-message").textContent).toBe("✓ 配置已保存");
  });
});

describe("file dialogs", () => {
  it.each([
    ["browse-model", "model_path", "GGUF Model", "gguf"],
    ["browse-llama", "llama_path", "Executable", "exe"],
  ])("%s asks for one file and fills %s", async (button, key, name, ext) => {
    await renderSettings();
    bridge.answerWith("open_file_dialog", "/picked/file");
    fireEvent.click(screen.getByTestId(button));
    await settle();
    const dialogs = bridge.sent.filter((e) => e.command === "open_file_dialog");
    expect(dialogs).toHaveLength(1);
    expect(dialogs[0]).toMatchObject({
      command: "open_file_dialog",
      args: { multiple: false, filters: [{ name, extensions: [ext] }] },
    });
    expect(field(key).value).toBe("/picked/file");
  });

  it("changes nothing when cancelled and logs a failure", async () => {
    const consoleError = vi
      .spyOn(console, "error")
      .mockImplementation(() => {});
    await renderSettings();
    bridge.answerWith("open_file_dialog", null);
    fireEvent.click(screen.getByTestId("browse-model"));
    await settle();
    expect(field("model_path").value).toBe(STORED.model_path);

    bridge.failWith("open_file_dialog", "no dialog");
    fireEvent.click(screen.getByTestId("browse-llama"));
    await settle();
    expect(field("llama_path").value).toBe(STORED.llama_path);
    expect(consoleError).toHaveBeenCalledWith(
      "File dialog error:",
      "no dialog",
    );
  });
});

describe("API key", () => {
  const KEYED: ServerConfig = {
    ...STORED,
    host: "0.0.0.0",
    api_key: "sk-stored",
  };

  it("is masked until shown, and saved as typed", async () => {
    await renderSettings(KEYED);
    expect(field("api_key").type).toBe("password");
    expect(field("api_key").value).toBe("sk-stored");
    fireEvent.click(screen.getByTestId("api-key-toggle"));
    expect(field("api_key").type).toBe("text");
    expect(screen.getByTestId("api-key-toggle").textContent).toBe("隐藏");
    fireEvent.click(screen.getByTestId("api-key-toggle"));
    expect(field("api_key").type).toBe("password");

    type("api_key", "sk-new");
    expect(await saveAndGetPayload()).toEqual({ ...KEYED, api_key: "sk-new" });
  });

  it("generates a fresh key into the field", async () => {
    await renderSettings();
    fireEvent.click(screen.getByTestId("api-key-generate"));
    const generated = field("api_key").value;
    expect(generated).toMatch(/^zk-[A-Za-z0-9_-]{43}$/);
    fireEvent.click(screen.getByTestId("api-key-generate"));
    expect(field("api_key").value).not.toBe(generated);
    expect(((await saveAndGetPayload()) as ServerConfig).api_key).toBe(
      field("api_key").value,
    );
  });

  it("names a key the server cannot use and does not send it", async () => {
    await renderSettings();
    type("api_key", "my key");
    expect(screen.getByTestId("api-key-problem").textContent).toContain(
      "不能有空格",
    );
    fireEvent.click(screen.getByTestId("save-button"));
    await settle();
    expect(bridge.commands()).not.toContain("save_config");
    expect(screen.getByTestId("save-message").textContent).toMatch(
      /^✗ 保存失败: API Key .*不能有空格/,
    );
  });

  it.each([
    ["0.0.0.0", "", "⚠ 监听地址对网络开放, 建议设置 API Key"],
    ["", "", "⚠ 监听地址对网络开放, 建议设置 API Key"],
    ["127.0.0.1", "", "不设置时, 任何能连到此端口的程序都能调用 API"],
    [
      "0.0.0.0",
      "sk-1",
      "调用 API 时需带上请求头 Authorization: Bearer <API Key>",
    ],
  ])("host %j with key %j hints %j", async (host, key, hint) => {
    await renderSettings({ ...STORED, host, api_key: key });
    expect(screen.getByTestId("api-key-hint").textContent).toBe(hint);
  });

  it("survives restoring the defaults", async () => {
    await renderSettings(KEYED);
    fireEvent.click(screen.getByTestId("restore-defaults"));
    expect(field("api_key").value).toBe("sk-stored");
    expect(field("host").value).toBe(PAGE_DEFAULTS.host);
  });

  it("loads a record without the key as no key", async () => {
    const withoutKey: Partial<ServerConfig> = { ...STORED };
    delete withoutKey.api_key;
    await renderSettings(withoutKey);
    expect(field("api_key").value).toBe("");
  });
});

describe("start-up settings", () => {
  const checkbox = (name: string) =>
    screen.getByTestId(`field-${name}`) as HTMLInputElement;

  it("shows a record from before the settings existed as off and saves what the user ticks", async () => {
    await renderSettings();
    expect(checkbox("start_with_session").checked).toBe(false);
    expect(checkbox("start_server_on_launch").checked).toBe(false);

    fireEvent.click(checkbox("start_with_session"));
    expect(await saveAndGetPayload()).toEqual({
      ...STORED,
      start_with_session: true,
    });
    fireEvent.click(checkbox("start_server_on_launch"));
    fireEvent.click(checkbox("start_with_session"));
    expect(await saveAndGetPayload()).toEqual({
      ...STORED,
      start_with_session: false,
      start_server_on_launch: true,
    });
  });

  it("names where the autostart entry goes once the paths are known", async () => {
    bridge.answerWith("get_app_paths", {
      layout: "installed",
      program_dir: "/opt/zelvoro",
      config_file: "/home/u/.config/zelvoro/config.json",
      model_dirs: [
        "/home/u/.local/share/zelvoro/models",
        "/opt/zelvoro/models",
      ],
      webui_dir: "/opt/zelvoro/webui",
      log_dir: "/home/u/.local/share/zelvoro/logs",
      autostart_entry: "/home/u/.config/autostart/zelvoro.desktop",
    });
    await renderSettings();
    expect(screen.getByTestId("autostart-entry").textContent).toBe(
      "自动启动项: /home/u/.config/autostart/zelvoro.desktop",
    );
    expect(screen.getByTestId("location-config").textContent).toContain(
      "/home/u/.config/zelvoro/config.json",
    );
  });
});

describe("how the server serves and what it chooses itself", () => {
  const box = (name: string) =>
    screen.getByTestId(`auto-${name}`) as HTMLInputElement;

  it("switches 自动 on and off for the context and the GPU layers and saves -1 and 0", async () => {
    await renderSettings({ ...STORED, backend: "vulkan" });
    expect(box("context_size").checked).toBe(false);
    expect(field("context_size").disabled).toBe(false);

    fireEvent.click(box("context_size"));
    fireEvent.click(box("gpu_layers"));
    await settle();
    expect(field("context_size").disabled).toBe(true);
    expect(field("context_size").value).toBe("");
    expect(field("gpu_layers").disabled).toBe(true);
    expect(await saveAndGetPayload()).toMatchObject({
      context_size: 0,
      gpu_layers: -1,
    });

    // Off again: a number to start from.
    fireEvent.click(box("gpu_layers"));
    await settle();
    expect(field("gpu_layers").value).toBe("99");
    expect(await saveAndGetPayload()).toMatchObject({ gpu_layers: 99 });
  });

  it("shows a new configuration's 自动 as switched on", async () => {
    await renderSettings({ ...PAGE_DEFAULTS });
    expect(box("context_size").checked).toBe(true);
    expect(box("gpu_layers").checked).toBe(true);
  });

  it("chooses library mode with the most models loaded at once, kept by 恢复默认", async () => {
    await renderSettings();
    expect(field("serve_mode").value).toBe("single");
    expect(screen.queryByTestId("field-models_max")).toBeNull();
    expect(screen.getByTestId("serve-mode-hint").textContent).toContain(
      "换模型需要重新启动",
    );

    fireEvent.change(field("serve_mode"), { target: { value: "library" } });
    await settle();
    expect(screen.getByTestId("serve-mode-hint").textContent).toContain(
      '按请求中的 "model" 加载',
    );
    expect(box("models_max").checked).toBe(true);
    fireEvent.click(box("models_max"));
    await settle();
    type("models_max", "3");
    expect(await saveAndGetPayload()).toMatchObject({
      serve_mode: "library",
      models_max: 3,
    });

    fireEvent.click(screen.getByTestId("restore-defaults"));
    await settle();
    expect(field("serve_mode").value).toBe("library");
    expect(box("models_max").checked).toBe(true);
  });
});
