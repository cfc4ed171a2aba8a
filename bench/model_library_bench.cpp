// How long the model library takes to list a folder of 100 models, reading each header (and
// nothing of the weights), against a plain listing of the same folder with one size query per
// file. The files are sparse: each is as long as its header says, without taking the disk.
// "After a restart" is the first listing of a new run: the headers kept in the data folder's
// file taken in, none in memory yet.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/models/header_cache.h"
#include "core/models/header_cache_file.h"
#include "core/models/model_library.h"
#include "core/platform/read_only_file.h"
#include "support/gguf_writer.h"
#include "support/scratch_folder.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;
using namespace zelvoro::testing;

constexpr int kModels = 100;

// A 7B-sized Llama model: the usual metadata, a vocabulary of `vocabulary` tokens with scores
// and types, 32 blocks of 9 tensors each; 3.8 GB of Q4_K weights behind it.
GgufWriter seven_b_model(std::uint32_t vocabulary, int index) {
  std::vector<std::string> tokens;
  tokens.reserve(vocabulary);
  for (std::uint32_t i = 0; i < vocabulary; ++i) tokens.push_back("tok" + std::to_string(i));
  GgufWriter writer;
  writer.text("general.architecture", "llama")
      .text("general.name", "Bench Model " + std::to_string(index))
      .u32("general.file_type", 15)
      .u32("llama.context_length", 8192)
      .u32("llama.block_count", 32)
      .u32("llama.embedding_length", 4096)
      .u32("llama.attention.head_count", 32)
      .u32("llama.attention.head_count_kv", 8)
      .text("tokenizer.ggml.model", "gpt2")
      .text_array("tokenizer.ggml.tokens", tokens)
      .raw_entry(gguf_string("tokenizer.ggml.scores") + le32(kGgufArray) + le32(kGgufFloat32) +
                 le64(vocabulary) + std::string(vocabulary * 4, '\0'))
      .raw_entry(gguf_string("tokenizer.ggml.token_type") + le32(kGgufArray) + le32(kGgufInt32) +
                 le64(vocabulary) + std::string(vocabulary * 4, '\1'))
      .text("tokenizer.chat_template", std::string(4000, 'x'));
  writer.tensor("token_embd.weight", {4096, vocabulary}, kQ4_K);
  for (int block = 0; block < 32; ++block) {
    std::string prefix = "blk." + std::to_string(block) + ".";
    for (const char* name : {"attn_q", "attn_output"}) {
      writer.tensor(prefix + name + ".weight", {4096, 4096}, kQ4_K);
    }
    for (const char* name : {"attn_k", "attn_v"}) {
      writer.tensor(prefix + name + ".weight", {4096, 1024}, kQ4_K);
    }
    for (const char* name : {"ffn_gate", "ffn_up", "ffn_down"}) {
      writer.tensor(prefix + name + ".weight", {4096, 14336}, kQ4_K);
    }
    writer.tensor(prefix + "attn_norm.weight", {4096}, kF32);
    writer.tensor(prefix + "ffn_norm.weight", {4096}, kF32);
  }
  writer.tensor("output.weight", {4096, vocabulary}, kQ4_K);
  return writer;
}

// One folder of 100 such models for the whole run.
class ModelFolder {
 public:
  explicit ModelFolder(std::uint32_t vocabulary) {
    for (int i = 0; i < kModels; ++i) {
      GgufWriter model = seven_b_model(vocabulary, i);
      std::string name = "model-" + std::to_string(i) + ".gguf";
      std::string header = model.padded_header();
      folder_.write(name, header);
      fs::resize_file(folder_ / name, model.file_size());
      header_bytes_.emplace_back(folder_ / name, header.size());
    }
  }
  const fs::path& path() const { return folder_.path(); }
  // Each file and the length of its header.
  const std::vector<std::pair<fs::path, std::size_t>>& header_bytes() const {
    return header_bytes_;
  }
  // Where the run keeps the headers it read: another folder, as the data folder would be.
  fs::path kept_headers() const { return data_ / std::string(kHeaderCacheFileName); }

 private:
  ScratchFolder folder_;
  ScratchFolder data_;
  std::vector<std::pair<fs::path, std::size_t>> header_bytes_;
};

ModelFolder& folder_with(std::uint32_t vocabulary) {
  static ModelFolder small(32000);
  static ModelFolder large(152064);
  return vocabulary == 32000 ? small : large;
}

void BM_ListDirectoryAndSizes(benchmark::State& state) {
  const fs::path& folder = folder_with(static_cast<std::uint32_t>(state.range(0))).path();
  for (auto _ : state) {
    std::uint64_t total = 0;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      total += fs::file_size(entry.path());
      ++files;
    }
    if (files != kModels) state.SkipWithError("wrong file count");
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kModels);
}
BENCHMARK(BM_ListDirectoryAndSizes)->Arg(32000)->Arg(152064)->Unit(benchmark::kMillisecond);

// The first listing reads every header; `again` lists with the headers read before, as the
// dashboard does when it is shown again.
void list_models_bench(benchmark::State& state, bool again) {
  const fs::path& folder = folder_with(static_cast<std::uint32_t>(state.range(0))).path();
  header_cache().clear();
  if (again) (void)list_models({folder});
  for (auto _ : state) {
    if (!again) header_cache().clear();
    auto models = list_models({folder});
    if (models.size() != kModels || !models.front().usable()) {
      state.SkipWithError(("unexpected listing: " + models.front().problem).c_str());
    }
    benchmark::DoNotOptimize(models);
  }
  state.SetItemsProcessed(state.iterations() * kModels);
}

void BM_ListModels(benchmark::State& state) { list_models_bench(state, false); }
BENCHMARK(BM_ListModels)->Arg(32000)->Arg(152064)->Unit(benchmark::kMillisecond);

void BM_ListModelsAgain(benchmark::State& state) { list_models_bench(state, true); }
BENCHMARK(BM_ListModelsAgain)->Arg(32000)->Arg(152064)->Unit(benchmark::kMillisecond);

// Each iteration is a new run: the in-memory cache is empty and takes in the file the first run
// wrote, as model_library() does, and saves (nothing, when no header had to be read).
void BM_ListModelsAfterRestart(benchmark::State& state) {
  const ModelFolder& folder = folder_with(static_cast<std::uint32_t>(state.range(0)));
  header_cache().clear();
  header_cache().keep_in(folder.kept_headers());
  (void)list_models({folder.path()});
  if (Status saved = header_cache().save(); !saved) state.SkipWithError(saved.error().c_str());
  for (auto _ : state) {
    header_cache().clear();
    header_cache().keep_in(folder.kept_headers());
    auto models = list_models({folder.path()});
    if (models.size() != kModels || !models.front().usable()) {
      state.SkipWithError(("unexpected listing: " + models.front().problem).c_str());
    }
    (void)header_cache().save();
    benchmark::DoNotOptimize(models);
  }
  state.SetItemsProcessed(state.iterations() * kModels);
}
BENCHMARK(BM_ListModelsAfterRestart)->Arg(32000)->Arg(152064)->Unit(benchmark::kMillisecond);

// Two floors under the first listing, which no reader of these files can go below: reading the
// bytes of the 100 headers (nothing parsed), and walking their vocabularies' strings already in
// memory, one length to the next, which a reader must do to find where the tensor table starts.
void BM_ReadHeaderBytesOnly(benchmark::State& state) {
  const ModelFolder& folder = folder_with(static_cast<std::uint32_t>(state.range(0)));
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (const auto& [file, length] : folder.header_bytes()) {
      auto opened = platform::ReadOnlyFile::open(file);
      if (!opened) {
        state.SkipWithError(opened.error().c_str());
        return;
      }
      for (std::uint64_t at = 0; at < length;) {
        auto got = opened->read_at(at, buffer);
        if (!got || *got == 0) break;
        at += *got;
        total += *got;
      }
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kModels);
}
BENCHMARK(BM_ReadHeaderBytesOnly)->Arg(32000)->Arg(152064)->Unit(benchmark::kMillisecond);

void BM_WalkVocabulariesInMemory(benchmark::State& state) {
  const auto vocabulary = static_cast<std::uint32_t>(state.range(0));
  std::string strings;
  for (std::uint32_t i = 0; i < vocabulary; ++i) strings += gguf_string("tok" + std::to_string(i));
  for (auto _ : state) {
    std::uint64_t end = 0;
    for (int model = 0; model < kModels; ++model) {
      const char* base = strings.data();
      benchmark::DoNotOptimize(base);
      std::uint64_t at = 0;
      for (std::uint32_t i = 0; i < vocabulary; ++i) {
        std::uint64_t length = 0;
        std::memcpy(&length, base + at, sizeof length);
        at += sizeof length + length;
      }
      end += at;
    }
    benchmark::DoNotOptimize(end);
  }
  state.SetItemsProcessed(state.iterations() * kModels);
}
BENCHMARK(BM_WalkVocabulariesInMemory)->Arg(32000)->Arg(152064)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvoro
