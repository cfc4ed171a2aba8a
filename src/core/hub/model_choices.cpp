/*
 * Turns a repository's file list into the entries a user picks from. Names that fail the GGUF
 * check are dropped, and a whole file becomes a choice at once. Split parts are first gathered by
 * group, because they may be listed in any order, and folded into one choice per group after the
 * loop. A group with gaps is still listed, with its problem filled in.
 */
#include "core/hub/model_choices.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <tuple>

#include "core/hub/quantization_name.h"
#include "core/models/model_file_name.h"
#include "core/text/ascii.h"

namespace zelvoro {
namespace {

bool is_projector(const std::string& name) {
  return ascii_lower(name).find("mmproj") != std::string::npos;
}

}  // namespace

std::string file_name_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<ModelChoice> model_choices(const std::vector<RepositoryFile>& files) {
  std::vector<ModelChoice> choices;
  // Split parts by (folder, prefix, count): part number → file.
  std::map<std::tuple<std::string, std::string, unsigned>, std::map<unsigned, RepositoryFile>>
      splits;
  for (const auto& file : files) {
    const std::string name = file_name_of(file.path);
    if (!is_gguf_file_name(name)) continue;
    // A file marked as the only part of one needs no gathering and is treated as a whole file.
    if (auto split = parse_split_name(name); split && split->count > 1) {
      // The folder keeps its trailing slash and is empty at the top level: "a/m.gguf" gives "a/".
      std::string folder = file.path.substr(0, file.path.size() - name.size());
      splits[{folder, split->prefix, split->count}].emplace(split->number, file);
      continue;
    }
    ModelChoice choice;
    choice.file = file.path;
    choice.parts = {file};
    choice.size = file.size;
    choice.quantization = quantization_from_name(name).value_or("");
    choice.projector = is_projector(name);
    choices.push_back(std::move(choice));
  }
  for (auto& [key, parts] : splits) {
    const unsigned count = std::get<2>(key);
    ModelChoice choice;
    std::vector<unsigned> missing;
    for (unsigned number = 1; number <= count; ++number) {
      auto found = parts.find(number);
      if (found == parts.end()) {
        // With parts 1 and 3 of 3 present, only 2 is noted. The message names at most the first
        // five gaps.
        if (missing.size() < 5) missing.push_back(number);
        continue;
      }
      choice.parts.push_back(found->second);
      choice.size += found->second.size;
    }
    const RepositoryFile& first = parts.begin()->second;
    // Without part 1 the lowest part present lends its path, so the choice still has a file to
    // show.
    choice.file = parts.count(1) ? parts.at(1).path : first.path;
    choice.quantization = quantization_from_name(file_name_of(first.path)).value_or("");
    choice.projector = is_projector(file_name_of(first.path));
    if (!missing.empty()) {
      std::string list;
      for (unsigned number : missing) list += (list.empty() ? "" : "、") + std::to_string(number);
      choice.problem = "模型站上缺少第 " + list + " 部分（共 " + std::to_string(count) + " 部分）";
    }
    choices.push_back(std::move(choice));
  }
  std::stable_sort(choices.begin(), choices.end(), [](const ModelChoice& a, const ModelChoice& b) {
    if (a.projector != b.projector) return !a.projector;
    // Equal sizes fall back to the path, so the order does not depend on the order of the input.
    if (a.size != b.size) return a.size < b.size;
    return a.file < b.file;
  });
  return choices;
}

}  // namespace zelvoro
