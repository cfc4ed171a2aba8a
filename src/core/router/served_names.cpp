/*
 * Gives the library's model files the names under which the router serves them, and leaves out
 * files whose path a preset cannot hold. served_models drives the rest: it filters the models into
 * candidates, ranks them by folder and path, hands out unique names in two passes over that
 * ranking, and builds the result in the order of the input. Nothing here is kept between calls.
 */
#include "core/router/served_names.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/models/model_file_name.h"
#include "core/platform/paths.h"

namespace zelvoro {
namespace {

// Takes an unsigned char because a plain char may be signed: the UTF-8 bytes from 0x80 up would
// then be negative and count as below 0x20.
bool is_control(unsigned char character) { return character < 0x20 || character == 0x7f; }

bool is_blank(char character) { return character == ' ' || character == '\t'; }

// The path as UTF-8, or nothing when it is not one (display text would replace bytes).
std::optional<std::string> utf8_path(const std::filesystem::path& path) {
  std::string text = platform::display_path(path);
  if (platform::path_from_utf8(text) != path) return std::nullopt;
  return text;
}

// Which of `folders` holds the file, for the order of equal names; past the end when none.
std::size_t folder_rank(const std::filesystem::path& path,
                        const std::vector<std::filesystem::path>& folders) {
  // Only the direct parent counts, compared as text without a look at the disk, so lying deeper
  // inside a listed folder gives no rank.
  auto parent = path.parent_path().lexically_normal();
  for (std::size_t index = 0; index < folders.size(); ++index) {
    if (folders[index].lexically_normal() == parent) return index;
  }
  return folders.size();
}

}  // namespace

std::string served_base_name(const std::filesystem::path& model_path) {
  std::string file =
      utf8_path(model_path.filename()).value_or(platform::display_path(model_path.filename()));
  std::string name;
  // The split form is tried first, because such a file ends in ".gguf" as well and would otherwise
  // keep its part number in the name.
  if (auto split = parse_split_name(file)) {
    name = split->prefix;
  } else if (is_gguf_file_name(file)) {
    name = file.substr(0, file.size() - 5);
  } else {
    name = file;
  }
  for (char& character : name) {
    if (character == '[' || character == ']' || character == ':' ||
        is_control(static_cast<unsigned char>(character))) {
      character = '_';
    }
  }
  // Tabs have become "_" by now, so only spaces are cut; a name made of spaces alone ends up empty
  // and turns into "model" below.
  auto first = std::find_if_not(name.begin(), name.end(), is_blank);
  name.erase(name.begin(), first);
  while (!name.empty() && is_blank(name.back())) name.pop_back();
  if (name.empty() || name == "*" || name == "default") name = "model";
  return name;
}

std::optional<std::string> preset_path_problem(const std::filesystem::path& model_path) {
  auto text = utf8_path(model_path);
  if (!text) return "路径不是有效的 UTF-8 文本，模型库模式无法使用此文件";
  // Going byte by byte is enough: in UTF-8 the bytes of a multi-byte character are all 0x80 or
  // higher and match none of these tests.
  for (char character : *text) {
    if (character == ';' || character == '#') {
      return "路径中含有 ; 或 #，模型库模式无法使用此文件";
    }
    if (is_control(static_cast<unsigned char>(character))) {
      return "路径中含有控制字符，模型库模式无法使用此文件";
    }
  }
  if (!text->empty() && (is_blank(text->front()) || is_blank(text->back()))) {
    return "路径以空格开头或结尾，模型库模式无法使用此文件";
  }
  return std::nullopt;
}

std::vector<ServedModel> served_models(
    const std::vector<ModelInfo>& models, const std::vector<std::filesystem::path>& folders,
    std::vector<std::pair<std::filesystem::path, std::string>>* left_out) {
  struct Candidate {
    std::size_t index;  // in `models`
    std::string base;
    std::size_t rank;
    std::string path_text;
  };
  std::vector<Candidate> candidates;
  for (std::size_t index = 0; index < models.size(); ++index) {
    const ModelInfo& model = models[index];
    // Unusable models are skipped without an entry in `left_out`.
    if (!model.usable()) continue;
    if (auto problem = preset_path_problem(model.path)) {
      if (left_out) left_out->emplace_back(model.path, *problem);
      continue;
    }
    candidates.push_back({index, served_base_name(model.path), folder_rank(model.path, folders),
                          platform::display_path(model.path)});
  }

  // The order that decides who keeps a name: folder, then path.
  std::vector<std::size_t> order(candidates.size());
  // Indices are sorted instead of the candidates, which stay in input order for the result.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto& left = candidates[a];
    const auto& right = candidates[b];
    if (left.rank != right.rank) return left.rank < right.rank;
    return left.path_text < right.path_text;
  });

  std::set<std::string> taken;
  std::map<std::size_t, std::string> names;  // by candidate
  // Plain names first, so that a file called "tiny-2" keeps its own name before a second
  // "tiny" is numbered.
  std::map<std::string, std::size_t> first_of;
  for (std::size_t candidate : order) {
    // emplace succeeds only for the first candidate with a given base, which after the sort is the
    // best ranked one.
    if (first_of.emplace(candidates[candidate].base, candidate).second) {
      names[candidate] = candidates[candidate].base;
      taken.insert(candidates[candidate].base);
    }
  }
  for (std::size_t candidate : order) {
    if (names.contains(candidate)) continue;
    const std::string& base = candidates[candidate].base;
    for (unsigned number = 2;; ++number) {
      std::string name = base + "-" + std::to_string(number);
      // insert both tests and reserves the name. With "tiny", "tiny-2" and another "tiny", the
      // last finds "tiny-2" taken and becomes "tiny-3".
      if (taken.insert(name).second) {
        names[candidate] = name;
        break;
      }
    }
  }

  std::vector<ServedModel> served;
  for (std::size_t candidate = 0; candidate < candidates.size(); ++candidate) {
    const ModelInfo& model = models[candidates[candidate].index];
    ServedModel& entry = served.emplace_back();
    entry.name = names[candidate];
    entry.path = model.path;
    if (model.projector) {
      if (auto problem = preset_path_problem(*model.projector)) {
        if (left_out) left_out->emplace_back(*model.projector, *problem);
      } else {
        entry.projector = model.projector;
      }
    }
  }
  return served;
}

}  // namespace zelvoro
