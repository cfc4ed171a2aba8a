import { fireEvent, render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBridge } from "../test/fakeBridge";
import {
  settle,
  stubClipboard,
  stubExecCommand,
  useFakeBridge,
} from "../test/harness";
import { StatusBar, type StatusBarProps } from "./StatusBar";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = useFakeBridge();
});

const base: StatusBarProps = {
  status: "running",
  apiAddress: "http://0.0.0.0:58088/v1",
  modelName: "—",
  apiHost: "0.0.0.0",
  apiPort: 58088,
};

async function renderBar(props: Partial<StatusBarProps>, lanIp: string | null) {
  if (lanIp === null)
    bridge.failWith("get_lan_ip", "无法探测局域网地址: no route");
  else bridge.answerWith("get_lan_ip", lanIp);
  const view = render(<StatusBar {...base} {...props} />);
  await settle();
  return view;
}

describe("LAN address", () => {
  it.each([
    {
      name: "all interfaces while running",
      host: "0.0.0.0",
      status: "running",
      lanIp: "192.168.1.20",
      shown: true,
    },
    {
      name: "loopback host",
      host: "127.0.0.1",
      status: "running",
      lanIp: "192.168.1.20",
      shown: false,
    },
    {
      name: "still starting",
      host: "0.0.0.0",
      status: "starting",
      lanIp: "192.168.1.20",
      shown: false,
    },
    {
      name: "address probe failed",
      host: "0.0.0.0",
      status: "running",
      lanIp: null,
      shown: false,
    },
    {
      name: "empty address answered",
      host: "0.0.0.0",
      status: "running",
      lanIp: "",
      shown: false,
    },
  ])("$name: shown $shown", async ({ host, status, lanIp, shown }) => {
    await renderBar({ apiHost: host, status }, lanIp);
    expect(screen.queryByTestId("statusbar-lan") !== null).toBe(shown);
  });

  it("frames the address with spaces and copies it without them", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    stubClipboard(writeText);
    await renderBar({}, "192.168.1.20");
    const group = screen.getByTestId("statusbar-lan");
    expect(group.title).toBe("点击复制局域网地址");
    expect(group.textContent).toBe("| http://192.168.1.20:58088/v1 ");
    fireEvent.click(group);
    await settle();
    expect(writeText).toHaveBeenCalledWith("http://192.168.1.20:58088/v1");
  });

  it("appears once the status turns running and asks for the address only once", async () => {
    const { rerender } = await renderBar({ status: "starting" }, "10.1.2.3");
    expect(screen.queryByTestId("statusbar-lan")).toBeNull();
    rerender(<StatusBar {...base} status="running" apiPort={8080} />);
    await settle();
    expect(screen.getByTestId("statusbar-lan-address").textContent).toBe(
      " http://10.1.2.3:8080/v1 ",
    );
    expect(bridge.commands()).toEqual(["get_lan_ip"]);
  });
});

describe("copying the API address", () => {
  it("copies even while stopped", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    stubClipboard(writeText);
    await renderBar({ status: "stopped" }, "");
    const group = screen.getByTestId("statusbar-api");
    expect(group.title).toBe("点击复制 API 地址");
    fireEvent.click(group);
    await settle();
    expect(writeText).toHaveBeenCalledWith("http://0.0.0.0:58088/v1");
  });

  it.each([
    ["refuses", () => Promise.reject(new Error("Document is not focused"))],
    ["is missing", null],
  ])(
    "falls back to copying a selection when the clipboard %s",
    async (_name, writeText) => {
      if (writeText) stubClipboard(writeText);
      const copied: Array<{ command: string; selection: string }> = [];
      stubExecCommand((command) => {
        const field = document.querySelector("textarea")!;
        copied.push({
          command,
          selection: field.value.slice(
            field.selectionStart,
            field.selectionEnd,
          ),
        });
        return true;
      });
      await renderBar({}, "");
      fireEvent.click(screen.getByTestId("statusbar-api"));
      await settle();
      expect(copied).toEqual([
        { command: "copy", selection: "http://0.0.0.0:58088/v1" },
      ]);
      expect(document.querySelector("textarea")).toBeNull();
    },
  );
});

describe("status and model", () => {
  it.each([
    ["running", "服务器状态: 运行中"],
    ["error", "服务器状态: 异常"],
    ["unheard-of", "服务器状态: unheard-of"],
  ])("labels status %s", async (status, label) => {
    await renderBar({ status }, "");
    expect(screen.getByTestId("statusbar-status").textContent).toBe(label);
  });

  it("shows the model name as given", async () => {
    await renderBar({ modelName: "—" }, "");
    expect(screen.getByTestId("model-name").textContent).toBe("—");
  });
});

describe("API key mark", () => {
  it("marks both addresses when a key is set; copying gives the bare address", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    stubClipboard(writeText);
    await renderBar({ apiKeySet: true }, "192.168.1.20");
    expect(screen.getByTestId("statusbar-api-lock").title).toBe("需要 API Key");
    expect(screen.getByTestId("statusbar-lan-lock").title).toBe("需要 API Key");
    fireEvent.click(screen.getByTestId("statusbar-api"));
    fireEvent.click(screen.getByTestId("statusbar-lan"));
    await settle();
    expect(writeText.mock.calls).toEqual([
      ["http://0.0.0.0:58088/v1"],
      ["http://192.168.1.20:58088/v1"],
    ]);
  });

  it("shows no mark without a key", async () => {
    await renderBar({}, "192.168.1.20");
    expect(screen.queryByTestId("statusbar-api-lock")).toBeNull();
    expect(screen.queryByTestId("statusbar-lan-lock")).toBeNull();
  });
});
