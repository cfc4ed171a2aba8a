import { describe, expect, it, vi } from "vitest";
import { LoadFailed, loadModel, readModelList, readProps } from "./models";
import { streamingResponse } from "./test/streams";

describe("readModelList", () => {
  it("reads a server of one model as one loaded model", () => {
    expect(
      readModelList({
        data: [
          {
            id: "tiny.gguf",
            architecture: { input_modalities: ["text", "image"] },
          },
        ],
      }),
    ).toEqual({
      router: false,
      models: [{ id: "tiny.gguf", state: "loaded", vision: true }],
    });
  });

  it("reads a router's list with each model's state, a crash included", () => {
    const list = readModelList({
      data: [
        { id: "a", status: { value: "loaded" } },
        { id: "b", status: { value: "unloaded" } },
        {
          id: "c",
          status: { value: "unloaded", failed: true, exit_code: 139 },
        },
        { id: "d", status: { value: "downloading" } },
        { id: 7 },
        "junk",
      ],
    });
    expect(list.router).toBe(true);
    expect(list.models).toEqual([
      { id: "a", state: "loaded", vision: false },
      { id: "b", state: "unloaded", vision: false },
      { id: "c", state: "failed", exitCode: 139, vision: false },
      { id: "d", state: "unavailable", vision: false },
    ]);
  });
});

it.each([
  [
    {
      default_generation_settings: { n_ctx: 4096 },
      modalities: { vision: true },
    },
    { contextSize: 4096, vision: true },
  ],
  [
    { default_generation_settings: { n_ctx: "big" } },
    { contextSize: null, vision: false },
  ],
  [null, { contextSize: null, vision: false }],
])("readProps(%j)", (body, props) => {
  expect(readProps(body)).toEqual(props);
});

describe("loadModel", () => {
  const sse = (record: unknown) => `data: ${JSON.stringify(record)}\n\n`;
  function server(events: string[], state = "unloaded") {
    return vi.fn((url: RequestInfo | URL, init?: RequestInit) => {
      const path = new URL(String(url)).pathname;
      if (path === "/models/sse")
        return Promise.resolve(
          streamingResponse(events, { signal: init?.signal, holdOpen: true }),
        );
      if (path === "/models/load")
        return Promise.resolve(Response.json({ success: true }));
      return Promise.resolve(
        Response.json({ data: [{ id: "b", status: { value: state } }] }),
      );
    });
  }
  const api = (fetchImpl: unknown) => ({
    apiBase: "http://127.0.0.1:9",
    apiKey: "k",
    fetchImpl: fetchImpl as typeof fetch,
  });

  it("follows the load's progress across its stages until the model is loaded", async () => {
    const fetchImpl = server([
      sse({
        model: "other",
        event: "status_change",
        data: {
          status: "loading",
          progress: {
            stages: ["text_model"],
            current: "text_model",
            value: 0.9,
          },
        },
      }),
      sse({
        model: "b",
        event: "status_change",
        data: {
          status: "loading",
          progress: {
            stages: ["text_model", "mmproj_model"],
            current: "text_model",
            value: 0.5,
          },
        },
      }),
      sse({
        model: "b",
        event: "status_change",
        data: {
          status: "loading",
          progress: {
            stages: ["text_model", "mmproj_model"],
            current: "mmproj_model",
            value: 0.5,
          },
        },
      }),
      sse({ model: "b", event: "status_change", data: { status: "loaded" } }),
    ]);
    const seen: number[] = [];
    await loadModel(api(fetchImpl), "b", new AbortController().signal, (f) =>
      seen.push(f),
    );
    expect(seen).toEqual([0.25, 0.75]);
    const load = fetchImpl.mock.calls.find(([u]) =>
      String(u).endsWith("/models/load"),
    )!;
    expect(JSON.parse(load[1]!.body as string)).toEqual({ model: "b" });
    expect((load[1]!.headers as Record<string, string>).Authorization).toBe(
      "Bearer k",
    );
  });

  it("fails with the exit code when the model's process ends while loading", async () => {
    const fetchImpl = server([
      sse({
        model: "b",
        event: "status_change",
        data: { status: "unloaded", exit_code: 1 },
      }),
    ]);
    const failure = loadModel(
      api(fetchImpl),
      "b",
      new AbortController().signal,
      () => undefined,
    );
    await expect(failure).rejects.toEqual(new LoadFailed(1));
  });

  it("is done at once when the model was loaded before the stream could tell", async () => {
    const fetchImpl = server([], "loaded");
    await loadModel(
      api(fetchImpl),
      "b",
      new AbortController().signal,
      () => undefined,
    );
  });
});
