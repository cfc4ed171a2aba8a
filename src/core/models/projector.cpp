#include "core/models/projector.h"

#include <algorithm>
#include <system_error>

#include "core/models/model_file_name.h"
#include "core/platform/paths.h"
#include "core/text/ascii.h"

namespace zelvoro {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarker = "mmproj";
constexpr std::string_view kModelExtension = ".gguf";

bool is_word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (static_cast<unsigned char>(c) >= 0x80);
}

// The words of a lower-cased name without its extension: runs of letters, digits and non-ASCII
// characters.
std::vector<std::string> words(std::string_view name) {
  if (name.size() >= kModelExtension.size()) name.remove_suffix(kModelExtension.size());
  std::vector<std::string> found;
  std::string word;
  for (char c : name) {
    if (is_word_character(c)) {
      word += c;
    } else if (!word.empty()) {
      found.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) found.push_back(std::move(word));
  return found;
}

// The words of a projector's name without the marker: "mmproj-gemma-3" and "gemma-3-mmproj"
// both give gemma, 3.
std::vector<std::string> projector_words(std::string_view name) {
  std::string folded = ascii_lower(name);
  // Built anew rather than replaced in place: GCC 12 sees an overlap in an inlined replace that
  // cannot happen (-Wrestrict).
  if (auto at = folded.find(kMarker); at != std::string::npos)
    folded = folded.substr(0, at) + " " + folded.substr(at + kMarker.size());
  return words(folded);
}

std::size_t shared_leading_words(const std::vector<std::string>& a,
                                 const std::vector<std::string>& b) {
  std::size_t count = 0;
  while (count < a.size() && count < b.size() && a[count] == b[count]) ++count;
  return count;
}

}  // namespace

bool is_projector_file_name(std::string_view file_name) {
  return is_gguf_file_name(file_name) && ascii_lower(file_name).find(kMarker) != std::string::npos;
}

std::optional<std::size_t> choose_projector(std::string_view model_file_name,
                                            const std::vector<std::string>& projectors,
                                            std::size_t model_count) {
  auto model = words(ascii_lower(model_file_name));
  std::optional<std::size_t> best;
  std::size_t best_count = 0;
  for (std::size_t k = 0; k < projectors.size(); ++k) {
    std::size_t count = shared_leading_words(model, projector_words(projectors[k]));
    if (count == 0) continue;
    if (!best || count > best_count || (count == best_count && projectors[k] < projectors[*best])) {
      best = k;
      best_count = count;
    }
  }
  if (!best && projectors.size() == 1 && model_count == 1) return 0;
  return best;
}

std::optional<fs::path> find_projector(const fs::path& model) {
  fs::path folder = model.parent_path();
  std::vector<std::string> projectors;
  std::size_t model_count = 0;
  std::error_code error;
  fs::directory_iterator entries(folder.empty() ? fs::path(".") : folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    std::error_code kind_error;
    if (!entries->is_regular_file(kind_error)) continue;
    std::string name = platform::display_path(entries->path().filename());
    if (is_projector_file_name(name)) {
      projectors.push_back(std::move(name));
    } else if (is_gguf_file_name(name)) {
      // A split model is one model: its later parts do not count.
      auto split = parse_split_name(name);
      if (!split || split->number == 1) ++model_count;
    }
  }
  auto chosen = choose_projector(platform::display_path(model.filename()), projectors, model_count);
  if (!chosen) return std::nullopt;
  // Beside the model as given, relative or not, like the model itself.
  return folder / platform::path_from_utf8(projectors[*chosen]);
}

}  // namespace zelvoro
