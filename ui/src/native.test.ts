import { afterEach, describe, expect, it, vi } from "vitest";
import {
  BRIDGE_UNAVAILABLE,
  HIDDEN_HANDLED_MS,
  createNativeClient,
  type BridgeConnector,
  type NativeBridge,
} from "./native";
import { FakeBridge } from "./test/fakeBridge";

describe("commands", () => {
  it("matches answers to requests by id, whatever their order", async () => {
    const bridge = new FakeBridge();
    const client = createNativeClient(bridge.connector());
    const status = client.invoke("get_status");
    const config = client.invoke("get_config");
    const start = client.invoke("start_server");
    await vi.waitFor(() => expect(bridge.sent).toHaveLength(3));

    const [first, second, third] = bridge.sent;
    bridge.answer(third!.requestId, true, "starting");
    bridge.answer(first!.requestId, true, "running");
    bridge.answer(second!.requestId, true, { api_port: 8080, host: "" });

    await expect(status).resolves.toBe("running");
    await expect(config).resolves.toEqual({ api_port: 8080, host: "" });
    await expect(start).resolves.toBe("starting");
    expect(new Set(bridge.sent.map((entry) => entry.requestId)).size).toBe(3);
  });

  it("sends the arguments as JSON and an empty object when there are none", async () => {
    const bridge = new FakeBridge();
    bridge.answerWith("save_config", null);
    bridge.answerWith("get_lan_ip", "192.168.1.20");
    const client = createNativeClient(bridge.connector());

    await expect(
      client.invoke("save_config", { configJson: { api_port: 1 } }),
    ).resolves.toBeNull();
    await expect(client.invoke("get_lan_ip")).resolves.toBe("192.168.1.20");
    expect(bridge.sent.map(({ command, args }) => [command, args])).toEqual([
      ["save_config", { configJson: { api_port: 1 } }],
      ["get_lan_ip", {}],
    ]);
  });

  it("rejects with the error text itself", async () => {
    const bridge = new FakeBridge();
    bridge.failWith("save_config", "保存配置失败: Failed to write config.json");
    const client = createNativeClient(bridge.connector());

    const error = await client.invoke("save_config", {}).catch((e) => e);
    expect(error).toBe("保存配置失败: Failed to write config.json");
  });

  it("holds calls made before the channel is ready and sends them in order", async () => {
    const bridge = new FakeBridge();
    let connect: ((bridge: NativeBridge | null) => void) | undefined;
    const connector: BridgeConnector = (ready) => {
      connect = ready;
    };
    const client = createNativeClient(connector);
    const status = client.invoke("get_status");
    const config = client.invoke("get_config");
    await Promise.resolve();
    expect(bridge.sent).toEqual([]);

    connect!(bridge);
    await vi.waitFor(() =>
      expect(bridge.commands()).toEqual(["get_status", "get_config"]),
    );
    bridge.resolve("get_status", "stopped");
    bridge.resolve("get_config", null);
    await expect(status).resolves.toBe("stopped");
    await expect(config).resolves.toBeNull();
  });

  it.each([
    ["no channel at all", null],
    [
      "a channel without the object",
      ((ready) => ready(null)) as BridgeConnector,
    ],
  ])("rejects every call with %s", async (_name, connector) => {
    const client = createNativeClient(connector);
    await expect(client.invoke("get_status")).rejects.toBe(BRIDGE_UNAVAILABLE);
    const unsubscribe = await client.listen("log-event", () => {});
    expect(unsubscribe).toBeTypeOf("function");
  });
});

describe("events", () => {
  it("hands each event of a batch to its listeners one by one, in order", async () => {
    const bridge = new FakeBridge();
    const client = createNativeClient(bridge.connector());
    const seen: string[] = [];
    await client.listen("log-event", (p) => seen.push(`log:${String(p)}`));
    await client.listen("status-event", (p) =>
      seen.push(`status:${String(p)}`),
    );
    await client.listen("port-event", (p) =>
      seen.push(`port:${typeof p}:${String(p)}`),
    );

    bridge.emit(
      ["log-event", "a"],
      ["status-event", "running"],
      ["backend-event", "cpu"],
      ["log-event", "b"],
      ["port-event", 8080],
    );
    expect(seen).toEqual([
      "log:a",
      "status:running",
      "log:b",
      "port:number:8080",
    ]);
  });

  it("stops delivering after unsubscribe and keeps the batch going past a failing listener", async () => {
    const bridge = new FakeBridge();
    const client = createNativeClient(bridge.connector());
    const consoleError = vi
      .spyOn(console, "error")
      .mockImplementation(() => {});
    const kept: unknown[] = [];
    const dropped: unknown[] = [];
    await client.listen("log-event", () => {
      throw new Error("broken listener");
    });
    await client.listen("log-event", (p) => kept.push(p));
    const unsubscribe = await client.listen("log-event", (p) =>
      dropped.push(p),
    );

    bridge.emit(["log-event", "one"]);
    unsubscribe();
    bridge.emit(["log-event", "two"], ["log-event", "three"]);

    expect(kept).toEqual(["one", "two", "three"]);
    expect(dropped).toEqual(["one"]);
    expect(consoleError).toHaveBeenCalled();
  });
});

describe("pacing", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("asks for the next batch only once the last one has been drawn", async () => {
    vi.useFakeTimers();
    const bridge = new FakeBridge();
    const client = createNativeClient(bridge.connector());
    await client.listen("log-event", () => {});
    expect(bridge.handled).toBe(1); // ready for the first batch on connecting

    bridge.emit(["log-event", "a"]);
    await Promise.resolve();
    expect(bridge.handled).toBe(1);
    vi.advanceTimersToNextFrame();
    expect(bridge.handled).toBe(1); // the frame is still being drawn
    vi.advanceTimersByTime(1);
    expect(bridge.handled).toBe(2);
    vi.advanceTimersByTime(HIDDEN_HANDLED_MS);
    expect(bridge.handled).toBe(2); // once per batch
  });

  it("still asks for the next batch when no frame comes", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("requestAnimationFrame", () => 0);
    const bridge = new FakeBridge();
    createNativeClient(bridge.connector());
    await Promise.resolve();

    bridge.emit(["status-event", "running"]);
    vi.advanceTimersByTime(HIDDEN_HANDLED_MS - 1);
    expect(bridge.handled).toBe(1);
    vi.advanceTimersByTime(1);
    expect(bridge.handled).toBe(2);
  });
});

describe("the page-wide module", () => {
  const host = window as unknown as Record<string, unknown>;

  afterEach(() => {
    delete host["qt"];
    delete host["QWebChannel"];
    vi.resetModules();
  });

  it("reaches the published object through QWebChannel and exposes window.zelvoro", async () => {
    const bridge = new FakeBridge();
    bridge.answerWith("get_status", "running");
    const transport = {};
    let usedTransport: unknown;
    host["qt"] = { webChannelTransport: transport };
    host["QWebChannel"] = class {
      constructor(
        given: unknown,
        ready: (channel: { objects: Record<string, unknown> }) => void,
      ) {
        usedTransport = given;
        ready({ objects: { zelvoro: bridge } });
      }
    };
    vi.resetModules();
    await import("./native");

    await expect(window.zelvoro.invoke("get_status")).resolves.toBe("running");
    expect(usedTransport).toBe(transport);
    const seen: unknown[] = [];
    await window.zelvoro.listen("crash-event", (p) => seen.push(p));
    bridge.emit(["crash-event", "boom"]);
    expect(seen).toEqual(["boom"]);
  });

  it("reports the bridge unavailable without a qt object", async () => {
    vi.resetModules();
    const native = await import("./native");
    await expect(native.invoke("get_status")).rejects.toBe(BRIDGE_UNAVAILABLE);
    await expect(window.zelvoro.invoke("get_config")).rejects.toBe(
      BRIDGE_UNAVAILABLE,
    );
  });
});
