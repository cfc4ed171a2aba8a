import {
  act,
  cleanup,
  fireEvent,
  render,
  screen,
} from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelEntry } from "../models";
import { FakeBridge } from "../test/fakeBridge";
import { settle, useFakeBridge } from "../test/harness";
import { brokenEntry, modelEntry } from "../test/modelEntries";
import { ModelLibrary } from "./ModelLibrary";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = useFakeBridge();
});

const FOLDERS = ["/portable/models", "/portable"];
const QWEN = modelEntry({ selected: true });
const TINY = modelEntry({
  path: "/portable/models/tiny.gguf",
  file: "tiny.gguf",
  name: "tiny-random-llama",
  architecture: "llama",
  size_label: "",
  parameter_count: 4178240,
  quantization: "F16",
  file_size: 9246336,
  context_length: 2048,
});
const BROKEN = brokenEntry(
  "half.gguf",
  "文件不完整：只有 1.00 GB，应有 4.36 GB（下载未完成？）",
);

function answerLibrary(models: ModelEntry[], folders = FOLDERS) {
  bridge.answerWith("list_models", { folders, models });
}

async function renderLibrary(status = "stopped", onSelected = vi.fn()) {
  const view = render(<ModelLibrary status={status} onSelected={onSelected} />);
  await settle();
  return { view, onSelected };
}

const rows = () => screen.getAllByTestId("model-row");
const cellTexts = (row: HTMLElement) =>
  [...row.querySelectorAll('[role="cell"]')].map((cell) => cell.textContent);

describe("the list", () => {
  it("shows each model's metadata, marks the selected one and gives the reason for the others", async () => {
    answerLibrary([QWEN, TINY, BROKEN]);
    await renderLibrary();
    expect(bridge.commands()).toEqual(["list_models"]);

    const [qwen, tiny, broken] = rows();
    expect(cellTexts(qwen!)).toEqual([
      "✓ 当前Qwen2.5 7B Instructqwen2.5-7b-instruct-q4_k_m.gguf",
      "qwen2",
      "7B",
      "Q4_K_M",
      "4.36 GB",
      "32K",
      "✕",
    ]);
    expect(qwen!.dataset.selected).toBe("true");
    expect(cellTexts(tiny!)).toEqual([
      "tiny-random-llamatiny.gguf",
      "llama",
      "4.18M",
      "F16",
      "8.82 MB",
      "2K",
      "✕",
    ]);
    expect(tiny!.dataset.selected).toBe("false");
    expect(cellTexts(broken!)).toEqual([
      "half.gguf/portable/models",
      "⚠ 文件不完整：只有 1.00 GB，应有 4.36 GB（下载未完成？）",
      "✕",
    ]);
    expect(screen.getAllByTestId("model-selected-badge")).toHaveLength(1);
    expect(screen.getByTestId("model-count").textContent).toBe(
      "2 个可用 · 1 个无法使用",
    );
    expect(screen.getByTestId("model-folders").textContent).toBe(
      "模型文件夹: /portable/models · /portable",
    );
  });

  it("names a split model's parts", async () => {
    answerLibrary([modelEntry({ split_count: 3 })]);
    await renderLibrary();
    expect(screen.getByTestId("model-file").textContent).toBe(
      "qwen2.5-7b-instruct-q4_k_m.gguf · 3 个分卷",
    );
  });

  it("tells where to put models when there are none", async () => {
    answerLibrary([]);
    await renderLibrary();
    expect(screen.getByTestId("model-empty").textContent).toBe(
      "没有找到 .gguf 模型文件。把模型放进 /portable/models 文件夹后点“刷新”。",
    );
    expect(screen.queryByTestId("model-table")).toBeNull();
  });

  it("lists again on 刷新 and when the window gets the focus back", async () => {
    answerLibrary([TINY]);
    await renderLibrary();
    answerLibrary([TINY, QWEN]);
    fireEvent.click(screen.getByTestId("model-refresh"));
    await settle();
    expect(rows()).toHaveLength(2);

    answerLibrary([QWEN]);
    await act(() => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(rows()).toHaveLength(1);
    expect(bridge.commands()).toEqual([
      "list_models",
      "list_models",
      "list_models",
    ]);
  });

  it("keeps the newest listing when answers arrive out of order", async () => {
    await renderLibrary();
    fireEvent.click(screen.getByTestId("model-refresh"));
    await settle();
    const [older, newer] = bridge.sent.filter(
      (e) => e.command === "list_models",
    );
    await act(() => {
      bridge.answer(newer!.requestId, true, {
        folders: FOLDERS,
        models: [QWEN, TINY],
      });
      bridge.answer(older!.requestId, true, {
        folders: FOLDERS,
        models: [TINY],
      });
    });
    await settle();
    expect(rows()).toHaveLength(2);
  });

  it("says so when the list cannot be read", async () => {
    bridge.failWith("list_models", "Cannot get exe path: gone");
    await renderLibrary();
    expect(screen.getByTestId("model-message").textContent).toBe(
      "✗ 读取模型列表失败: Cannot get exe path: gone",
    );
  });
});

describe("vision projectors", () => {
  it("marks a model that has one and lists the projectors apart, paired or not", async () => {
    const GEMMA = modelEntry({
      path: "/portable/models/gemma-3-4b-it-Q4_K_M.gguf",
      file: "gemma-3-4b-it-Q4_K_M.gguf",
      name: "Gemma 3 4B",
      projector: "mmproj-gemma-3-4b-it-f16.gguf",
    });
    bridge.answerWith("list_models", {
      folders: FOLDERS,
      models: [GEMMA, TINY],
      projectors: [
        {
          path: "/portable/models/mmproj-gemma-3-4b-it-f16.gguf",
          file: "mmproj-gemma-3-4b-it-f16.gguf",
          folder: "/portable/models",
          file_size: 851251104,
          models: ["gemma-3-4b-it-Q4_K_M.gguf"],
        },
        {
          path: "/portable/models/mmproj-F16.gguf",
          file: "mmproj-F16.gguf",
          folder: "/portable/models",
          file_size: 1000,
          models: [],
        },
        { file: 3 },
      ],
    });
    await renderLibrary();
    const [gemma, tiny] = rows();
    const badge = gemma!.querySelector('[data-testid="model-vision-badge"]');
    expect(badge?.textContent).toBe("视觉");
    expect((badge as HTMLElement).title).toContain(
      "mmproj-gemma-3-4b-it-f16.gguf",
    );
    expect(
      tiny!.querySelector('[data-testid="model-vision-badge"]'),
    ).toBeNull();
    expect(screen.getByTestId("model-projectors").textContent).toBe(
      "视觉投影文件: mmproj-gemma-3-4b-it-f16.gguf（配给 gemma-3-4b-it-Q4_K_M.gguf）" +
        " · mmproj-F16.gguf（未配对：同一文件夹里找不到名字相符的模型）",
    );
  });

  it("says nothing about projectors when there are none", async () => {
    answerLibrary([TINY]);
    await renderLibrary();
    expect(screen.queryByTestId("model-projectors")).toBeNull();
    expect(screen.queryByTestId("model-vision-badge")).toBeNull();
  });
});

describe("selection", () => {
  it("a click selects the model, tells the page and lists again", async () => {
    answerLibrary([QWEN, TINY]);
    bridge.answerWith("select_model", TINY);
    const { onSelected } = await renderLibrary();
    answerLibrary([
      { ...QWEN, selected: false },
      { ...TINY, selected: true },
    ]);

    fireEvent.click(rows()[1]!);
    await settle();
    expect(bridge.sent.filter((e) => e.command === "select_model")).toEqual([
      expect.objectContaining({ args: { path: "/portable/models/tiny.gguf" } }),
    ]);
    expect(onSelected).toHaveBeenCalledWith(TINY);
    expect(screen.getByTestId("model-message").textContent).toBe(
      "✓ 已选择 tiny-random-llama",
    );
    expect(rows()[1]!.dataset.selected).toBe("true");
    expect(rows()[0]!.dataset.selected).toBe("false");
    expect(bridge.commands()).toEqual([
      "list_models",
      "select_model",
      "list_models",
    ]);
  });

  it("while a server runs, the choice counts from the next start", async () => {
    answerLibrary([QWEN, TINY]);
    bridge.answerWith("select_model", TINY);
    await renderLibrary("running");
    fireEvent.keyDown(rows()[1]!, { key: "Enter" });
    await settle();
    expect(screen.getByTestId("model-message").textContent).toBe(
      "✓ 已选择 tiny-random-llama，重新启动服务器后生效",
    );
  });

  it("the selected model and unusable files do not react to clicks", async () => {
    answerLibrary([QWEN, BROKEN]);
    await renderLibrary();
    fireEvent.click(rows()[0]!);
    fireEvent.click(rows()[1]!);
    await settle();
    expect(bridge.commands()).toEqual(["list_models"]);
    expect(rows()[1]!.getAttribute("aria-disabled")).toBe("true");
  });

  it("shows a refused selection and keeps the list", async () => {
    answerLibrary([QWEN, TINY]);
    bridge.failWith("select_model", "保存配置失败: disk full");
    const { onSelected } = await renderLibrary();
    fireEvent.click(rows()[1]!);
    await settle();
    expect(screen.getByTestId("model-message").textContent).toBe(
      "✗ 保存配置失败: disk full",
    );
    expect(onSelected).not.toHaveBeenCalled();
    expect(rows()[0]!.dataset.selected).toBe("true");
  });
});

describe("library mode", () => {
  const SERVED_TINY = { ...TINY, served_name: "tiny", state: "loaded" };
  const SERVED_QWEN = {
    ...QWEN,
    selected: false,
    served_name: "qwen2.5-7b-instruct-q4_k_m",
    state: "unloaded",
  };
  const UNSERVABLE = {
    ...modelEntry({ path: "/portable/models/a;b.gguf", file: "a;b.gguf" }),
    served_name: null,
    state: "failed",
    reason: "路径中含有 ; 或 #，模型库模式无法使用此文件",
  };

  function answerRouter(models: ModelEntry[], serving = true) {
    bridge.answerWith("list_models", {
      folders: FOLDERS,
      models,
      serve_mode: "library",
      serving,
      loaded_count: 1,
    });
  }

  const stateOf = (row: HTMLElement) =>
    row.querySelector('[data-testid="model-state-label"]')?.textContent;

  it("shows each model's name for requests, its state and the button that changes it", async () => {
    answerRouter([SERVED_TINY, SERVED_QWEN, UNSERVABLE]);
    const listed = vi.fn();
    render(
      <ModelLibrary status="running" states={{}} onStatesListed={listed} />,
    );
    await settle();
    const [tiny, qwen, unservable] = rows();
    expect(
      tiny!.querySelector('[data-testid="model-served-name"]')?.textContent,
    ).toBe('"model": "tiny"');
    expect(stateOf(tiny!)).toBe("已加载");
    expect(stateOf(qwen!)).toBe("未加载");
    expect(stateOf(unservable!)).toBe("失败");
    expect(
      unservable!.querySelector('[data-testid="model-served-name"]'),
    ).toBeNull();
    expect(unservable!.querySelector('[data-testid="model-load"]')).toBeNull();
    expect(listed).toHaveBeenCalledWith({
      tiny: { state: "loaded" },
      "qwen2.5-7b-instruct-q4_k_m": { state: "unloaded" },
    });
    expect(screen.getByTestId("library-hint").textContent).toContain(
      '请求中的 "model" 填写下面的名称',
    );
    expect(screen.queryByTestId("model-selected-badge")).toBeNull();

    bridge.answerWith("load_model", { name: "qwen", state: "loading" });
    fireEvent.click(qwen!.querySelector('[data-testid="model-load"]')!);
    bridge.answerWith("unload_model", { name: "tiny", state: "loaded" });
    fireEvent.click(tiny!.querySelector('[data-testid="model-unload"]')!);
    await settle();
    const sent = bridge.sent.filter((e) => e.command !== "list_models");
    expect(sent.map(({ command, args }) => [command, args])).toEqual([
      ["load_model", { name: "qwen2.5-7b-instruct-q4_k_m" }],
      ["unload_model", { name: "tiny" }],
    ]);
    // A row is no choice of the one model to start with.
    fireEvent.click(qwen!);
    await settle();
    expect(bridge.commands()).not.toContain("select_model");
  });

  it("follows the told states: a progress bar while loading, the reason of a failure", async () => {
    answerRouter([SERVED_TINY, SERVED_QWEN]);
    const { rerender } = render(<ModelLibrary status="running" states={{}} />);
    await settle();
    rerender(
      <ModelLibrary
        status="running"
        states={{
          "qwen2.5-7b-instruct-q4_k_m": { state: "loading", progress: 0.42 },
          tiny: {
            state: "failed",
            reason: "内存不足，无法加载模型或分配上下文。",
          },
        }}
      />,
    );
    const [tiny, qwen] = rows();
    expect(stateOf(qwen!)).toBe("加载中 42%");
    const bar = qwen!.querySelector('[data-testid="model-progress"]')!;
    expect(bar.getAttribute("aria-valuenow")).toBe("42");
    expect(
      (bar.querySelector(".model-progress-fill") as HTMLElement).style.width,
    ).toBe("42%");
    expect(qwen!.querySelector('[data-testid="model-unload"]')).not.toBeNull();
    expect(stateOf(tiny!)).toBe("失败");
    expect(
      tiny!.querySelector('[data-testid="model-state-reason"]')?.textContent,
    ).toBe("内存不足，无法加载模型或分配上下文。");
    expect(tiny!.querySelector('[data-testid="model-load"]')).not.toBeNull();
  });

  it("offers no buttons while no router runs, and says a refused load", async () => {
    answerRouter([SERVED_QWEN], false);
    render(<ModelLibrary status="stopped" states={{}} />);
    await settle();
    expect(screen.queryByTestId("model-load")).toBeNull();
    expect(screen.getByTestId("library-hint").textContent).toContain(
      "启动服务器后",
    );

    answerRouter([SERVED_QWEN], true);
    fireEvent.click(screen.getByTestId("model-refresh"));
    await settle();
    expect(screen.queryByTestId("model-load")).toBeNull();

    cleanup();
    render(<ModelLibrary status="running" states={{}} />);
    await settle();
    bridge.failWith(
      "load_model",
      "内存不足，无法加载 qwen: 需要约 5.00 GB，当前可用 2.00 GB",
    );
    fireEvent.click(screen.getByTestId("model-load"));
    await settle();
    expect(screen.getByTestId("model-message").textContent).toBe(
      "✗ 内存不足，无法加载 qwen: 需要约 5.00 GB，当前可用 2.00 GB",
    );
  });

  it("lists again when a server starts or stops", async () => {
    answerRouter([SERVED_TINY]);
    const { rerender } = render(<ModelLibrary status="stopped" states={{}} />);
    await settle();
    rerender(<ModelLibrary status="starting" states={{}} />);
    rerender(<ModelLibrary status="running" states={{}} />);
    await settle();
    rerender(<ModelLibrary status="stopped" states={{}} />);
    await settle();
    expect(bridge.commands()).toEqual([
      "list_models",
      "list_models",
      "list_models",
    ]);
  });
});

describe("deleting", () => {
  it("asks first, deletes the file the row names and lists again", async () => {
    answerLibrary([QWEN, TINY]);
    const { onSelected } = await renderLibrary();
    fireEvent.click(screen.getAllByTestId("model-delete")[1]!);
    await settle();
    expect(bridge.commands()).toEqual(["list_models"]);
    expect(onSelected).not.toHaveBeenCalled();
    expect(screen.getByTestId("delete-text").textContent).toContain(
      "确定要删除 tiny-random-llama 吗？",
    );

    bridge.answerWith("delete_model", { deleted: ["tiny.gguf"] });
    answerLibrary([QWEN]);
    fireEvent.click(screen.getByTestId("delete-confirm"));
    await settle();
    const deleted = bridge.sent.filter((e) => e.command === "delete_model");
    expect(deleted.map((e) => e.args)).toEqual([
      { path: "/portable/models/tiny.gguf" },
    ]);
    expect(rows()).toHaveLength(1);
    expect(screen.getByTestId("model-message").textContent).toBe(
      "✓ 已删除 tiny-random-llama",
    );
  });

  it("names every part of a split model, and cancel deletes nothing", async () => {
    answerLibrary([modelEntry({ split_count: 3 })]);
    await renderLibrary();
    fireEvent.click(screen.getByTestId("model-delete"));
    await settle();
    expect(screen.getByTestId("delete-text").textContent).toContain(
      "（共 3 个分卷文件）",
    );
    fireEvent.click(screen.getByTestId("delete-cancel"));
    await settle();
    expect(bridge.commands()).not.toContain("delete_model");
  });

  it("shows why the core refused", async () => {
    answerLibrary([QWEN]);
    await renderLibrary("running");
    bridge.failWith("delete_model", "服务正在使用这个模型，请先停止服务再删除");
    fireEvent.click(screen.getByTestId("model-delete"));
    await settle();
    fireEvent.click(screen.getByTestId("delete-confirm"));
    await settle();
    expect(screen.getByTestId("model-message").textContent).toBe(
      "✗ 删除失败: 服务正在使用这个模型，请先停止服务再删除",
    );
    expect(rows()).toHaveLength(1);
  });
});
