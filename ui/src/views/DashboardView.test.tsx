import { fireEvent, render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "../test/fakeBridge";
import {
  settle,
  stubClipboard,
  stubExecCommand,
  useFakeBridge,
} from "../test/harness";
import { OPEN_API_WARNING } from "../components/OpenApiWarning";
import { DashboardView } from "./DashboardView";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = useFakeBridge();
});

const ADDRESS = "http://0.0.0.0:58088/v1";
const button = (id: string) => screen.getByTestId(id) as HTMLButtonElement;

function renderDashboard(status: string) {
  return render(
    <DashboardView status={status} apiAddress={ADDRESS} logs={[]} />,
  );
}

describe("server control", () => {
  it.each([
    // status, start enabled, stop enabled, label, reachability
    ["running", false, true, "运行中", " ✓ 可访问 "],
    ["stopped", true, false, "已停止", " — 未启动 "],
    ["starting", false, true, "启动中", " — 未启动 "],
    ["stopping", false, false, "正在停止...", " — 未启动 "],
    ["error", true, false, "异常", " — 未启动 "],
    ["paused", true, false, "paused", " — 未启动 "],
  ])("status %s: start %s, stop %s", (status, start, stop, label, reach) => {
    renderDashboard(status);
    expect(button("start-button").disabled).toBe(!start);
    expect(button("stop-button").disabled).toBe(!stop);
    expect(button("start-button").textContent).toBe(" ▶ 启动 ");
    expect(button("stop-button").textContent).toBe(" ■ 停止 ");
    expect(screen.getByTestId("status-label").textContent).toBe(label);
    expect(screen.getByTestId("api-reachability").textContent).toBe(reach);
  });

  it.each([
    ["stopped", "start-button", "start_server"],
    ["running", "stop-button", "stop_server"],
  ])(
    "with status %s disables both buttons while %s's command is in flight",
    async (status, clicked, command) => {
      renderDashboard(status);
      fireEvent.click(button(clicked));
      await settle();
      expect(bridge.commands()).toEqual([command]);
      expect(button("start-button").disabled).toBe(true);
      expect(button("stop-button").disabled).toBe(true);

      bridge.resolve(command, status === "stopped" ? "starting" : "stopping");
      await settle();
      expect(button(clicked).disabled).toBe(false);
    },
  );

  it.each([
    ["stopped", "start-button", "start_server", "Failed to start server:"],
    ["running", "stop-button", "stop_server", "Failed to stop server:"],
  ])(
    "with status %s writes a refused %s to the console only",
    async (status, clicked, command, prefix) => {
      const consoleError = vi
        .spyOn(console, "error")
        .mockImplementation(() => {});
      bridge.failWith(command, "refused");
      renderDashboard(status);
      fireEvent.click(button(clicked));
      await settle();
      expect(consoleError).toHaveBeenCalledWith(prefix, "refused");
      expect(button(clicked).disabled).toBe(false);
    },
  );
});

describe("address chip", () => {
  it("copies the API address", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    stubClipboard(writeText);
    renderDashboard("stopped");
    const chip = screen.getByTestId("api-address");
    expect(chip.title).toBe("点击复制");
    fireEvent.click(chip);
    await settle();
    expect(writeText).toHaveBeenCalledWith(ADDRESS);
  });

  it("gives up quietly when the clipboard refuses, without the fallback", async () => {
    stubClipboard(() => Promise.reject(new Error("Document is not focused")));
    const execCommand = vi.fn(() => true);
    stubExecCommand(execCommand);
    renderDashboard("stopped");
    fireEvent.click(screen.getByTestId("api-address"));
    await settle();
    expect(execCommand).not.toHaveBeenCalled();
  });
});

describe("the server's own page", () => {
  it.each([
    ["running", true],
    ["starting", false],
    ["stopped", false],
    ["error", false],
  ])("with status %s is offered: %s", (status, offered) => {
    renderDashboard(status);
    expect(button("server-page-button").textContent).toBe("llama.cpp 网页");
    expect(button("server-page-button").disabled).toBe(!offered);
  });

  it("asks Zelvoro to open it, naming no address itself", async () => {
    renderDashboard("running");
    fireEvent.click(button("server-page-button"));
    await settle();
    expect(bridge.sent.map(({ command, args }) => [command, args])).toEqual([
      ["open_server_page", {}],
    ]);
  });

  it("says where the key goes when one is set, and logs a refusal", async () => {
    const consoleError = vi
      .spyOn(console, "error")
      .mockImplementation(() => {});
    bridge.failWith(
      "open_server_page",
      "Failed to open browser: no browser service",
    );
    render(
      <DashboardView
        status="running"
        apiAddress={ADDRESS}
        apiKeySet={true}
        logs={[]}
      />,
    );
    expect(button("server-page-button").title).toContain("API 密钥");
    fireEvent.click(button("server-page-button"));
    await settle();
    expect(consoleError).toHaveBeenCalledWith(
      "Failed to open the server's page:",
      "Failed to open browser: no browser service",
    );
  });
});

describe("API key", () => {
  function renderWith(status: string, apiHost: string, apiKeySet: boolean) {
    return render(
      <DashboardView
        status={status}
        apiAddress={`http://${apiHost}:58088/v1`}
        apiHost={apiHost}
        apiKeySet={apiKeySet}
        logs={[]}
      />,
    );
  }

  it.each([
    // status, host, key set, warned
    ["running", "0.0.0.0", false, true],
    ["starting", "0.0.0.0", false, true],
    ["running", "", false, true],
    ["running", "::", false, true],
    ["running", "192.168.1.5", false, true],
    ["running", "0.0.0.0", true, false],
    ["running", "127.0.0.1", false, false],
    ["running", "localhost", false, false],
    ["stopped", "0.0.0.0", false, false],
    ["error", "0.0.0.0", false, false],
  ])("%s on %j, key %s: warned %s", (status, host, keySet, warned) => {
    renderWith(status, host, keySet);
    const warning = screen.queryByTestId("open-api-warning");
    expect(warning !== null).toBe(warned);
    if (warning) expect(warning.textContent).toBe(OPEN_API_WARNING);
  });

  it("marks an address that needs a key and still copies just the address", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    stubClipboard(writeText);
    renderWith("running", "0.0.0.0", true);
    expect(screen.getByTestId("api-lock").title).toBe("需要 API Key");
    fireEvent.click(screen.getByTestId("api-address"));
    await settle();
    expect(writeText).toHaveBeenCalledWith("http://0.0.0.0:58088/v1");
  });

  it("shows no mark without a key", () => {
    renderWith("running", "127.0.0.1", false);
    expect(screen.queryByTestId("api-lock")).toBeNull();
  });
});
