import { fireEvent, render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it } from "vitest";
import { App } from "./App";
import { FakeBridge } from "./test/fakeBridge";
import { emit, settle, useFakeBridge } from "./test/harness";
import { modelEntry } from "./test/modelEntries";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = useFakeBridge();
});

const TINY = modelEntry({
  path: "/portable/models/tiny.gguf",
  file: "tiny.gguf",
  name: "tiny-random-llama",
});
const QWEN = modelEntry({ selected: true });

async function renderApp(modelPath = "", status = "stopped") {
  bridge.answerWith("get_status", status);
  bridge.answerWith("get_config", {
    api_port: 58088,
    host: "",
    model_path: modelPath,
  });
  bridge.answerWith("list_models", {
    folders: ["/portable/models"],
    models: [QWEN, TINY],
  });
  render(<App />);
  await settle();
}

const text = (id: string) => screen.getByTestId(id).textContent;
const inspections = () =>
  bridge.sent.filter((e) => e.command === "inspect_model").map((e) => e.args);

describe("the model's own name in the status bar", () => {
  it("comes from the configured model's header at the start, with the file name kept", async () => {
    bridge.answerWith("inspect_model", QWEN);
    await renderApp("models/qwen2.5-7b-instruct-q4_k_m.gguf");
    expect(inspections()).toEqual([
      { path: "models/qwen2.5-7b-instruct-q4_k_m.gguf" },
    ]);
    expect(text("model-own-name")).toBe("Qwen2.5 7B Instruct");
    expect(text("model-name")).toBe("qwen2.5-7b-instruct-q4_k_m");
  });

  it("follows the model a start announces", async () => {
    await renderApp();
    expect(screen.queryByTestId("model-own-name")).toBeNull();
    bridge.answerWith("inspect_model", TINY);
    await emit(bridge, ["model-name-event", "tiny.gguf"]);
    expect(inspections()).toEqual([{}]);
    expect(text("model-own-name")).toBe("tiny-random-llama");
    expect(text("model-name")).toBe("tiny.gguf");
  });

  it("is left out when the configured model is no longer the announced file", async () => {
    bridge.answerWith("inspect_model", TINY);
    await renderApp();
    await emit(bridge, ["model-name-event", "tiny.gguf"]);
    bridge.answerWith("inspect_model", QWEN);
    await emit(bridge, ["model-name-event", "other.gguf"]);
    expect(screen.queryByTestId("model-own-name")).toBeNull();
    expect(text("model-name")).toBe("other.gguf");
  });

  it("is left out when it only repeats the file name", async () => {
    bridge.answerWith(
      "inspect_model",
      modelEntry({ file: "demo.gguf", name: "demo" }),
    );
    await renderApp("demo.gguf");
    expect(screen.queryByTestId("model-own-name")).toBeNull();
    expect(text("model-name")).toBe("demo");
  });

  it.each([
    ["stopped", "tiny-random-llama", "tiny"],
    ["running", null, "—"],
  ])(
    "a model chosen in the library while %s names the bar: %s",
    async (status, title, file) => {
      bridge.answerWith("select_model", TINY);
      await renderApp("", status);
      fireEvent.click(screen.getAllByTestId("model-row")[1]!);
      await settle();
      expect(screen.queryByTestId("model-own-name")?.textContent ?? null).toBe(
        title,
      );
      expect(text("model-name")).toBe(file);
    },
  );
});
