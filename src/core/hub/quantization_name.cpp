/*
 * Finds a quantisation in a file name by shape, not from a full list of types. The name loses its
 * folder, its split suffix and its extension, is cut into upper-case words, and the words are
 * tested from the last to the first. The shape test expects upper case, so words must pass through
 * upper before it.
 */
#include "core/hub/quantization_name.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "core/models/model_file_name.h"

namespace zelvoro {
namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Lower case and the empty string are refused, so callers need no check of their own for an empty
// part.
bool all_alnum(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isdigit(c) || (c >= 'A' && c <= 'Z');
  });
}

// Q<d>[_<part>...], IQ<d>_<part>[...], TQ<d>_<d>, and the float and MXFP4 types, on an
// upper-cased word.
bool looks_like_quantization(const std::string& word) {
  static constexpr std::array<std::string_view, 6> kWhole = {"F32",  "F16",  "BF16",
                                                             "FP16", "FP32", "MXFP4"};
  if (std::find(kWhole.begin(), kWhole.end(), word) != kWhole.end()) return true;
  if (word.rfind("MXFP4_", 0) == 0) return all_alnum(std::string_view(word).substr(6));
  std::string_view rest(word);
  bool importance = false;
  if (rest.rfind("IQ", 0) == 0) {
    rest.remove_prefix(2);
    importance = true;
  } else if (rest.rfind("TQ", 0) == 0 || rest.rfind("Q", 0) == 0) {
    rest.remove_prefix(rest.front() == 'T' ? 2 : 1);
  } else {
    return false;
  }
  // The bits: one digit (Q1 to Q8).
  if (rest.empty() || !std::isdigit(static_cast<unsigned char>(rest.front()))) return false;
  rest.remove_prefix(1);
  // "Q8" is complete here, while "IQ4" is not: the IQ form needs at least one part after the
  // digit.
  if (rest.empty()) return !importance;
  // A second digit ends up here too, so "Q16" is refused.
  if (rest.front() != '_') return false;
  rest.remove_prefix(1);
  // Then one to three parts such as K, M, 0, XXS, NL.
  int parts = 0;
  while (!rest.empty()) {
    auto underscore = rest.find('_');
    std::string_view part = rest.substr(0, underscore);
    if (part.empty() || part.size() > 3 || !all_alnum(part)) return false;
    ++parts;
    if (underscore == std::string_view::npos) break;
    rest.remove_prefix(underscore + 1);
    // A trailing underscore, as in "Q4_K_", is not a type. "Q4_" never enters the loop and fails
    // below with zero parts.
    if (rest.empty()) return false;
  }
  return parts >= 1 && parts <= 3;
}

}  // namespace

std::optional<std::string> quantization_from_name(std::string_view file_name) {
  auto slash = file_name.find_last_of("/\\");
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  std::string_view stem = file_name;
  if (auto split = parse_split_name(file_name)) {
    // The view is cut from file_name by length, since split and its prefix are gone after this if
    // statement.
    stem = std::string_view(file_name).substr(0, split->prefix.size());
  } else if (stem.size() > 5 && upper(stem.substr(stem.size() - 5)) == ".GGUF") {
    stem.remove_suffix(5);
  }
  std::vector<std::string> words;
  std::size_t start = 0;
  // The loop runs one step past the end so that the last word, which no separator follows, is
  // stored as well.
  for (std::size_t i = 0; i <= stem.size(); ++i) {
    if (i == stem.size() || stem[i] == '-' || stem[i] == '.') {
      words.push_back(upper(stem.substr(start, i - start)));
      start = i + 1;
    }
  }
  // The test happens before the decrement, so the unsigned index stops cleanly at 0 and an empty
  // list is fine.
  for (std::size_t i = words.size(); i-- > 0;) {
    if (!looks_like_quantization(words[i])) continue;
    // Unsloth's dynamic quantisations write "UD-" before the type.
    if (i > 0 && words[i - 1] == "UD") return "UD-" + words[i];
    return words[i];
  }
  return std::nullopt;
}

// The whole text must match, in any case; MXFP4 has a type's shape above but does not count as a
// float type here.
bool is_float_type(std::string_view quantization) {
  std::string name = upper(quantization);
  return name == "F32" || name == "F16" || name == "BF16" || name == "FP16" || name == "FP32";
}

}  // namespace zelvoro
