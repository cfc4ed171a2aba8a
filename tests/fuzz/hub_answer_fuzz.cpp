// Whatever the hub or a mirror answers: the search, a repository's tree, a Link header, a
// download's Location and the entry a user pastes are read into bounded lists whose every name
// stays inside the models folder, or refused, never anything else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/hub/device_list.h"
#include "core/hub/hub_answers.h"
#include "core/hub/model_choices.h"
#include "core/hub/model_reference.h"
#include "core/hub/quantization_name.h"
#include "core/net/url.h"
#include "core/text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvoro;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (auto found = parse_search_answer(bytes)) {
    if (found->size() > kMostSearchResults) __builtin_trap();
    for (const auto& repository : *found) {
      if (!repository_id_ok(repository.id) || !is_valid_utf8(repository.license)) __builtin_trap();
    }
  }
  if (auto files = parse_tree_answer(bytes)) {
    if (files->size() > kMostRepositoryFiles) __builtin_trap();
    for (const auto& file : *files) {
      if (!repository_path_ok(file.path)) __builtin_trap();
      if (!file.sha256.empty() && file.sha256.size() != 64) __builtin_trap();
    }
    for (const auto& choice : model_choices(*files)) {
      if (choice.parts.empty() || !file_name_ok(file_name_of(choice.file))) __builtin_trap();
      (void)quantization_from_name(choice.file);
    }
  }
  if (auto reference = parse_model_reference(bytes)) {
    if (!repository_id_ok(reference->repository) || !revision_ok(reference->revision)) {
      __builtin_trap();
    }
    if (!reference->file.empty() && !repository_path_ok(reference->file)) __builtin_trap();
  }
  (void)next_page_link(bytes);
  (void)parse_device_list(bytes);
  if (auto next = net::resolve_location("https://hub.example/a/b?c", bytes)) {
    if (net::url_origin(*next).empty()) __builtin_trap();
  }
  return 0;
}
