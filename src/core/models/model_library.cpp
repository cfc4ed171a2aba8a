/*
 * Builds the model library: it scans folders for .gguf files, joins split parts into single
 * models, inspects each, pairs it with a vision projector and sorts the result for display.
 * model_library drives this, adding the chosen model's folder when it is not among the known ones
 * and then marking that model by its place in the sorted list. The header cache is taken in before
 * the listing and saved after it. A folder or file that cannot be examined is passed over, so one
 * bad entry does not fail the listing.
 */
#include "core/models/model_library.h"

#include <algorithm>
#include <map>
#include <string>
#include <system_error>
#include <tuple>

#include "core/models/header_cache.h"
#include "core/models/header_cache_file.h"
#include "core/models/model_file_name.h"
#include "core/models/projector.h"
#include "core/paths/app_paths.h"
#include "core/platform/paths.h"
#include "core/server/locate.h"
#include "core/text/ascii.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;

// Takes ASCII digits only and accepts any char value, which std::isdigit does not: negative
// values, as in UTF-8 bytes, are undefined there.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Letters compare without regard to case, runs of digits by their value: "qwen-7b" comes before
// "qwen-14b", and "Llama" and "llama" sit together.
int natural_compare(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      // Leading zeros are skipped but the last digit of a run is kept, so "007" compares as "7"
      // and "0" stays "0" rather than becoming empty.
      std::size_t a_start = i;
      std::size_t b_start = j;
      while (a_start < a.size() - 1 && a[a_start] == '0' && is_digit(a[a_start + 1])) ++a_start;
      while (b_start < b.size() - 1 && b[b_start] == '0' && is_digit(b[b_start + 1])) ++b_start;
      i = a_start;
      j = b_start;
      while (i < a.size() && is_digit(a[i])) ++i;
      while (j < b.size() && is_digit(b[j])) ++j;
      std::string_view a_run = a.substr(a_start, i - a_start);
      std::string_view b_run = b.substr(b_start, j - b_start);
      // Without leading zeros the longer run is the larger number: "7" against "14" is decided by
      // length alone. Runs of equal length compare as text, which gives the same order as their
      // values. Nothing is converted to an integer, so long runs cannot overflow.
      if (a_run.size() != b_run.size()) return a_run.size() < b_run.size() ? -1 : 1;
      if (int order = a_run.compare(b_run); order != 0) return order;
      continue;
    }
    if (ascii_lower(a[i]) != ascii_lower(b[j]))
      return ascii_lower(a[i]) < ascii_lower(b[j]) ? -1 : 1;
    ++i;
    ++j;
  }
  // One text is used up and equal so far, so the shorter comes first: "llama" before "llama-2".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// Worked out once per model, so that the sort does not rebuild these strings at each comparison.
struct SortKey {
  bool usable;
  std::string title;
  std::string file;
};

SortKey sort_key(const ModelInfo& model) {
  std::string file = platform::display_path(model.path.filename());
  // Unusable files are told apart by their file names; their metadata may be nonsense.
  std::string title = model.usable() && !model.name.empty() ? model.name : file;
  return {model.usable(), std::move(title), std::move(file)};
}

// Asks the file system rather than comparing text, so a link or another spelling of a path still
// matches. An error, such as a missing file, counts as not the same.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code error;
  bool same = fs::equivalent(a, b, error);
  return !error && same;
}

}  // namespace

// Works in three passes: collect the files of every folder, inspect and pair them, then sort.
// Pairing has to wait for the end of the scan, because it needs the folder's complete projector
// list and model count.
std::vector<ModelInfo> list_models(const std::vector<fs::path>& folders) {
  std::vector<ModelFiles> found;
  std::vector<std::size_t> found_in;  // the folder of each
  // Parts of split models, by folder, name prefix and part count.
  std::map<std::tuple<std::size_t, std::string, unsigned>, ModelFiles> splits;
  std::vector<std::vector<std::string>> projectors(folders.size());
  for (std::size_t f = 0; f < folders.size(); ++f) {
    std::error_code error;
    // A folder that cannot be opened sets `error` and the loop never starts; an error while
    // advancing ends this folder but keeps what was found in it.
    fs::directory_iterator entries(folders[f], error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      // Kept apart from `error`, so that one entry whose type cannot be read is skipped without
      // ending the scan.
      std::error_code kind_error;
      if (!entries->is_regular_file(kind_error)) continue;
      fs::path file = folders[f] / entries->path().filename();
      std::string name = platform::display_path(entries->path().filename());
      if (!is_gguf_file_name(name)) continue;
      // Tested before the split name, so projectors enter neither the models nor the model counts.
      if (is_projector_file_name(name)) {
        projectors[f].push_back(std::move(name));
        continue;
      }
      auto split = parse_split_name(name);
      if (!split) {
        found.push_back({{file}});
        found_in.push_back(f);
        continue;
      }
      // The part count belongs to the key: "m-00001-of-00002.gguf" and "m-00001-of-00003.gguf" are
      // parts of two different models. The folder index keeps equal names in two folders apart.
      ModelFiles& parts = splits[{f, split->prefix, split->count}];
      // Changes nothing after the first part found. A part that never turns up leaves its empty
      // path, which is how ModelFiles marks it missing.
      parts.parts.resize(split->count);
      // Numbers start at 1 and parse_split_name keeps them within the count, so part 2 of 3 goes
      // to index 1.
      parts.parts[split->number - 1] = file;
    }
  }
  for (auto& [key, parts] : splits) {
    found.push_back(std::move(parts));
    found_in.push_back(std::get<0>(key));
  }
  // A split model counts once here, however many parts it has. choose_projector hands a lone
  // projector with no matching name to a model only when this count is 1.
  std::vector<std::size_t> model_counts(folders.size(), 0);
  for (std::size_t f : found_in) ++model_counts[f];

  std::vector<ModelInfo> models;
  models.reserve(found.size());
  for (std::size_t k = 0; k < found.size(); ++k) {
    ModelInfo model = inspect_model(found[k]);
    std::size_t f = found_in[k];
    // The index returned refers to this folder's list. For "gemma-3-4b.gguf",
    // "mmproj-gemma-3.gguf" shares two leading words and beats "mmproj-gemma.gguf" with one.
    if (auto chosen = choose_projector(platform::display_path(model.path.filename()), projectors[f],
                                       model_counts[f])) {
      model.projector = folders[f] / platform::path_from_utf8(projectors[f][*chosen]);
    }
    models.push_back(std::move(model));
  }

  std::vector<SortKey> keys;
  keys.reserve(models.size());
  for (const auto& model : models) keys.push_back(sort_key(model));
  // Indices are sorted instead of models, so `keys` stays aligned with `models` and each model is
  // moved just once, at the end.
  std::vector<std::size_t> order(models.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&keys](std::size_t a, std::size_t b) {
    if (keys[a].usable != keys[b].usable) return keys[a].usable;
    if (int by_title = natural_compare(keys[a].title, keys[b].title); by_title != 0) {
      return by_title < 0;
    }
    if (int by_file = natural_compare(keys[a].file, keys[b].file); by_file != 0) {
      return by_file < 0;
    }
    // Separates names that natural order calls equal, such as "Llama.gguf" and "llama.gguf", or
    // "v01.gguf" and "v1.gguf".
    return keys[a].file < keys[b].file;
  });
  std::vector<ModelInfo> sorted;
  sorted.reserve(models.size());
  for (std::size_t index : order) sorted.push_back(std::move(models[index]));
  return sorted;
}

std::vector<ProjectorFile> list_projectors(const std::vector<fs::path>& folders) {
  std::vector<ProjectorFile> listed;
  for (const auto& folder : folders) {
    std::vector<ProjectorFile> here;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      std::error_code kind_error;
      if (!entries->is_regular_file(kind_error)) continue;
      if (!is_projector_file_name(platform::display_path(entries->path().filename()))) continue;
      std::uint64_t size = entries->file_size(kind_error);
      // On failure file_size returns the largest possible value, so 0 is stored in its place.
      here.push_back({folder / entries->path().filename(), kind_error ? 0 : size});
    }
    // Sorted folder by folder before joining, which keeps the folders in the order given.
    std::sort(here.begin(), here.end(), [](const ProjectorFile& a, const ProjectorFile& b) {
      return a.path.filename() < b.path.filename();
    });
    listed.insert(listed.end(), here.begin(), here.end());
  }
  return listed;
}

Result<ModelLibrary> model_library(const ServerConfig& config, const AppContext& app) {
  auto paths = app_paths(app);
  if (!paths) return fail(paths.error());
  ModelLibrary library;
  library.folders = paths->model_dirs;
  // Taken in at the first listing of the run; written when a listing read a new header.
  header_cache().keep_in(paths->data_dir / kHeaderCacheFileName);

  // Finding no model is not an error here: the library is still returned, with nothing selected.
  auto chosen = find_model(config, app);
  if (chosen) {
    // A relative path found against the working folder has no parent of its own.
    std::error_code error;
    fs::path folder = fs::absolute(*chosen, error).parent_path();
    // Compared as real folders, since a known folder added again under another spelling would list
    // its models twice.
    bool listed =
        std::any_of(library.folders.begin(), library.folders.end(),
                    [&folder](const fs::path& known) { return same_file(known, folder); });
    if (!listed) library.folders.push_back(folder);
  }

  library.models = list_models(library.folders);
  library.projectors = list_projectors(library.folders);
  // A cache that cannot be written costs the next start its reads, nothing else.
  (void)header_cache().save();
  // Must follow list_models, as the index refers to the sorted order. It stays empty when no
  // listed model's path is the chosen file.
  if (chosen) {
    for (std::size_t i = 0; i < library.models.size(); ++i) {
      if (same_file(library.models[i].path, *chosen)) library.selected = i;
    }
  }
  return library;
}

}  // namespace zelvoro
