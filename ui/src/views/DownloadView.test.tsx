import { fireEvent, render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { HubFilesAnswer } from "../downloads";
import { FakeBridge } from "../test/fakeBridge";
import { emit, settle, useFakeBridge } from "../test/harness";
import { DownloadView } from "./DownloadView";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = useFakeBridge();
  bridge.answerWith("list_downloads", []);
});

const GIB = 2 ** 30;

const SEARCH = {
  endpoint: "https://huggingface.co",
  repositories: [
    {
      id: "bartowski/Qwen2.5-7B-Instruct-GGUF",
      downloads: 123456,
      likes: 789,
      last_modified: "2026-10-01T12:00:00.000Z",
      license: "apache-2.0",
      gated: false,
    },
    {
      id: "meta/Llama-GGUF",
      downloads: 5,
      likes: 0,
      last_modified: "",
      license: "",
      gated: true,
    },
  ],
};

function file(name: string, size: number, extra: object = {}) {
  return {
    file: name,
    name,
    quantization: "Q4_K_M",
    size,
    parts: 1,
    projector: false,
    problem: "",
    fit: "ram",
    needed: size + 0.5 * GIB,
    context_tokens: 4096,
    cache_known: true,
    recommended: false,
    asked: false,
    present: false,
    ...extra,
  };
}

const FILES: HubFilesAnswer = {
  repository: "bartowski/Qwen2.5-7B-Instruct-GGUF",
  revision: "main",
  page: "https://huggingface.co/bartowski/Qwen2.5-7B-Instruct-GGUF",
  machine: {
    ram_available: 16 * GIB,
    ram_total: 32 * GIB,
    gpu_backend: true,
    gpu_known: true,
    gpu_free: 6 * GIB,
    gpu_problem: "",
    devices: [
      {
        name: "Vulkan0",
        description: "gpu",
        total_bytes: 8 * GIB,
        free_bytes: 6 * GIB,
      },
    ],
    context_size: 4096,
  },
  facts: {
    name: "Qwen2.5 7B Instruct",
    architecture: "qwen2",
    size_label: "7B",
    block_count: 28,
    context_length: 32768,
    kv_cache_bytes_per_token: 57344,
  },
  facts_problem: "",
  files: [
    file("Qwen2.5-7B-Instruct-Q4_K_M.gguf", 4.36 * GIB, {
      fit: "gpu",
      recommended: true,
    }),
    file("Qwen2.5-7B-Instruct-Q8_0.gguf", 7.5 * GIB, { quantization: "Q8_0" }),
    file("f16/Qwen2.5-7B-Instruct-F16-00001-of-00002.gguf", 15 * GIB, {
      quantization: "F16",
      parts: 2,
      fit: "too_large",
    }),
    file("mmproj-f16.gguf", 0.6 * GIB, {
      projector: true,
      quantization: "F16",
    }),
  ],
  recommended: "Qwen2.5-7B-Instruct-Q4_K_M.gguf",
  asked: null,
} as HubFilesAnswer;

const text = (id: string) => screen.getByTestId(id).textContent;

async function renderView(onDownloaded = vi.fn()) {
  render(<DownloadView onBack={() => {}} onDownloaded={onDownloaded} />);
  await settle();
  return onDownloaded;
}

async function searchFor(query: string) {
  fireEvent.input(screen.getByTestId("hub-query"), {
    target: { value: query },
  });
  fireEvent.click(screen.getByTestId("hub-search"));
  await settle();
}

describe("finding", () => {
  it("searches the hub and lists what it found", async () => {
    bridge.answerWith("hub_search", SEARCH);
    await renderView();
    await searchFor("  qwen 7b ");
    expect(bridge.sent.find((e) => e.command === "hub_search")?.args).toEqual({
      query: "qwen 7b",
    });
    const rows = screen.getAllByTestId("hub-result");
    expect(
      rows.map((row) => [...row.children].map((cell) => cell.textContent)),
    ).toEqual([
      [
        "bartowski/Qwen2.5-7B-Instruct-GGUF",
        "123K",
        "789",
        "2026-10-01",
        "apache-2.0",
      ],
      ["meta/Llama-GGUF需授权", "5", "0", "—", "—"],
    ]);
  });

  it("says so when the hub cannot be reached or finds nothing", async () => {
    bridge.failWith(
      "hub_search",
      "无法连接到 huggingface.co（Could not resolve host）",
    );
    await renderView();
    await searchFor("qwen");
    expect(text("hub-search-error")).toBe(
      "✗ 无法连接到 huggingface.co（Could not resolve host）",
    );
    bridge.answerWith("hub_search", { endpoint: "x", repositories: [] });
    await searchFor("nothing-like-it");
    expect(screen.queryByTestId("hub-search-error")).toBeNull();
    expect(screen.getByTestId("hub-no-results")).toBeTruthy();
  });
});

describe("choosing", () => {
  it("opens a repository from the search with verdicts and the recommendation", async () => {
    bridge.answerWith("hub_search", SEARCH);
    bridge.answerWith("hub_files", FILES);
    await renderView();
    await searchFor("qwen");
    fireEvent.click(screen.getAllByTestId("hub-result")[0]!);
    await settle();
    expect(bridge.sent.find((e) => e.command === "hub_files")?.args).toEqual({
      repo: "bartowski/Qwen2.5-7B-Instruct-GGUF",
    });
    expect(text("hub-machine")).toBe(
      "可用内存 16.0 GB / 共 32.0 GB · 可用显存 6.00 GB（Vulkan0） · 上下文 4096",
    );
    expect(text("hub-facts")).toBe(
      "Qwen2.5 7B Instruct · qwen2 · 7B · 28 层 · 训练上下文 32K",
    );
    const rows = screen.getAllByTestId("hub-file");
    expect(rows.map((row) => row.dataset.fit)).toEqual([
      "gpu",
      "ram",
      "too_large",
      "ram",
    ]);
    expect(
      screen.getAllByTestId("hub-fit").map((cell) => cell.textContent),
    ).toEqual(["可放入显存", "内存运行（CPU）", "太大"]);
    expect(
      rows[0]!.querySelector('[data-testid="hub-recommended"]'),
    ).not.toBeNull();
    expect(rows[2]!.textContent).toContain("2 个分卷");
    expect(rows[3]!.textContent).toContain("视觉投影");
  });

  it("says where the GPU's memory is not known and when no header could be read", async () => {
    bridge.answerWith("hub_files", {
      ...FILES,
      machine: {
        ...FILES.machine,
        gpu_known: false,
        gpu_free: null,
        gpu_problem: "找不到 llama-server，无法查询显卡",
        devices: [],
      },
      facts: null,
      facts_problem: "不是 GGUF 模型文件",
    });
    await renderView();
    fireEvent.input(screen.getByTestId("hub-entry"), {
      target: { value: "bartowski/Qwen2.5-7B-Instruct-GGUF:Q8_0" },
    });
    fireEvent.click(screen.getByTestId("hub-entry-open"));
    await settle();
    expect(bridge.sent.find((e) => e.command === "hub_files")?.args).toEqual({
      repo: "bartowski/Qwen2.5-7B-Instruct-GGUF:Q8_0",
    });
    expect(text("hub-machine")).toContain(
      "显存未知（找不到 llama-server，无法查询显卡），只按内存判断",
    );
    expect(text("hub-facts")).toBe(
      "⚠ 未能读取模型头（不是 GGUF 模型文件），只按文件大小估算",
    );
  });

  it("shows a gated repository's explanation", async () => {
    bridge.failWith(
      "hub_files",
      "此仓库需要授权（受限或私有仓库）。请在浏览器中打开 …",
    );
    await renderView();
    fireEvent.input(screen.getByTestId("hub-entry"), {
      target: { value: "meta/Llama-GGUF" },
    });
    fireEvent.click(screen.getByTestId("hub-entry-open"));
    await settle();
    expect(text("hub-files-error")).toBe(
      "✗ 此仓库需要授权（受限或私有仓库）。请在浏览器中打开 …",
    );
  });
});

describe("downloading", () => {
  async function openFiles() {
    bridge.answerWith("hub_files", FILES);
    fireEvent.input(screen.getByTestId("hub-entry"), {
      target: { value: FILES.repository },
    });
    fireEvent.click(screen.getByTestId("hub-entry-open"));
    await settle();
  }

  const event = {
    id: "d1",
    repo: FILES.repository,
    file: "Qwen2.5-7B-Instruct-Q4_K_M.gguf",
    received: 0,
    total: 4 * GIB,
    state: "queued",
  };

  it("starts a download of the file the row names", async () => {
    bridge.answerWith("download_model", { id: "d1" });
    await renderView();
    await openFiles();
    fireEvent.click(screen.getAllByTestId("hub-download")[0]!);
    await settle();
    expect(
      bridge.sent.find((e) => e.command === "download_model")?.args,
    ).toEqual({
      repo: FILES.repository,
      file: "Qwen2.5-7B-Instruct-Q4_K_M.gguf",
      revision: "main",
    });
    await emit(bridge, ["download-event", event]);
    const button = screen.getAllByTestId(
      "hub-download",
    )[0] as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe("下载中");
  });

  it.each([
    ["done", "已下载", true],
    ["failed", "下载", false],
    ["cancelled", "下载", false],
  ])(
    "once the download has ended %s, the row's button reads %s",
    async (state, label, disabled) => {
      bridge.answerWith("download_model", { id: "d1" });
      await renderView();
      await openFiles();
      fireEvent.click(screen.getAllByTestId("hub-download")[0]!);
      await settle();
      await emit(bridge, [
        "download-event",
        { ...event, state: "downloading" },
      ]);
      await emit(bridge, ["download-event", { ...event, state }]);
      const [first, second] = screen.getAllByTestId(
        "hub-download",
      ) as HTMLButtonElement[];
      expect(first!.textContent).toBe(label);
      expect(first!.disabled).toBe(disabled);
      // Only the file that was downloaded.
      expect(second!.textContent).toBe("下载");
    },
  );

  it("shows progress with bytes, speed and time left", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(0);
    await renderView();
    await emit(bridge, ["download-event", { ...event, state: "downloading" }]);
    vi.setSystemTime(2000);
    await emit(bridge, [
      "download-event",
      { ...event, state: "downloading", received: GIB },
    ]);
    expect(text("download-figures")).toBe(
      "1.00 GB / 4.00 GB · 512 MB/s · 剩余 6 秒",
    );
    const bar = screen.getByRole("progressbar");
    expect(bar.getAttribute("aria-valuenow")).toBe("25");
    expect(text("download-state")).toBe("下载中");
  });

  it("pauses, resumes and cancels the download of the row", async () => {
    bridge.answerWith("pause_download", null);
    bridge.answerWith("resume_download", null);
    bridge.answerWith("cancel_download", null);
    await renderView();
    await emit(bridge, ["download-event", { ...event, state: "downloading" }]);
    fireEvent.click(screen.getByTestId("download-pause"));
    await emit(bridge, [
      "download-event",
      { ...event, state: "paused", received: 100 },
    ]);
    expect(text("download-state")).toBe("已暂停");
    fireEvent.click(screen.getByTestId("download-resume"));
    fireEvent.click(screen.getByTestId("download-cancel"));
    await settle();
    expect(
      bridge.sent
        .filter((e) => e.command.endsWith("_download"))
        .map((e) => [e.command, e.args]),
    ).toEqual([
      ["pause_download", { id: "d1" }],
      ["resume_download", { id: "d1" }],
      ["cancel_download", { id: "d1" }],
    ]);
  });

  it("explains a failure in plain words and offers a retry", async () => {
    await renderView();
    await emit(bridge, [
      "download-event",
      {
        ...event,
        state: "failed",
        error:
          "校验失败：下载的文件与模型站公布的 SHA-256 不一致，已删除。请重试下载",
      },
    ]);
    expect(text("download-error-text")).toBe(
      "✗ 校验失败：下载的文件与模型站公布的 SHA-256 不一致，已删除。请重试下载",
    );
    expect(text("download-resume")).toBe("重试");
  });

  it("takes up the downloads already under way and tells when one is done", async () => {
    bridge.answerWith("list_downloads", [
      { ...event, state: "paused", received: GIB },
    ]);
    const onDownloaded = await renderView();
    expect(text("download-figures")).toBe("1.00 GB / 4.00 GB");
    await emit(bridge, [
      "download-event",
      { ...event, state: "done", received: 4 * GIB },
    ]);
    expect(onDownloaded).toHaveBeenCalledWith(
      expect.objectContaining({ id: "d1", state: "done" }),
    );
    expect(screen.queryByTestId("download-pause")).toBeNull();
    expect(screen.queryByTestId("download-cancel")).toBeNull();
  });
});
