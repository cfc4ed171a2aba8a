import type { ModelEntry } from "../models";

/** A usable model as the native side describes it; fields can be overridden. */
export function modelEntry(overrides: Partial<ModelEntry> = {}): ModelEntry {
  return {
    path: "/portable/models/qwen2.5-7b-instruct-q4_k_m.gguf",
    file: "qwen2.5-7b-instruct-q4_k_m.gguf",
    folder: "/portable/models",
    usable: true,
    problem: "",
    name: "Qwen2.5 7B Instruct",
    architecture: "qwen2",
    size_label: "7B",
    quantization: "Q4_K_M",
    parameter_count: 7615616512,
    context_length: 32768,
    block_count: 28,
    embedding_length: 3584,
    head_count: 28,
    head_count_kv: 4,
    chat_template: true,
    file_size: 4683073952,
    split_count: 1,
    // 28 layers x 4 KV heads x (128 + 128) x 2 bytes.
    kv_cache_bytes_per_token: 57344,
    offloadable_layers: 29,
    selected: false,
    ...overrides,
  };
}

/** A file that cannot be used, with its reason. */
export function brokenEntry(file: string, problem: string): ModelEntry {
  return modelEntry({
    path: `/portable/models/${file}`,
    file,
    usable: false,
    problem,
    name: "",
    architecture: "",
    size_label: "",
    quantization: "",
    parameter_count: 0,
    context_length: null,
    block_count: null,
    embedding_length: null,
    head_count: null,
    head_count_kv: null,
    chat_template: false,
    file_size: 4,
    kv_cache_bytes_per_token: null,
    offloadable_layers: null,
  });
}
