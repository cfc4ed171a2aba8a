#include "core/hub/model_reference.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/hub/hub_answers.h"
#include "core/hub/quantization_name.h"
#include "core/models/model_file_name.h"

namespace zelvoro {
namespace {

constexpr std::string_view kNotUnderstood =
    "无法识别：请输入 owner/repo、owner/repo:Q4_K_M，或模型文件的 …/resolve/main/….gguf 地址";

std::string_view trimmed(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Nothing is returned when a '%' lacks two hex digits after it, so a damaged name is refused
// rather than half decoded. "%20" becomes 2 * 16 + 0 = 32, a space.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// Empty segments are dropped, so "/owner//name/" gives just owner and name. The views point into
// the caller's text and must not outlive it.
std::vector<std::string_view> segments_of(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!segment.empty()) segments.push_back(segment);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// The address must contain "://"; parse_model_reference makes sure of it by testing the scheme
// first.
Result<ModelReference> from_address(std::string_view address) {
  auto scheme_end = address.find("://");
  std::string_view after = address.substr(scheme_end + 3);
  auto path_start = after.find('/');
  if (path_start == std::string_view::npos) return fail(std::string(kNotUnderstood));
  std::string_view path = after.substr(path_start);
  // Query and fragment go before the split, so "m.gguf?download=true" ends in .gguf again. Without
  // either, find_first_of gives npos and the path stays whole.
  path = path.substr(0, path.find_first_of("?#"));
  auto segments = segments_of(path);
  if (segments.size() < 2) return fail(std::string(kNotUnderstood));
  ModelReference reference;
  reference.repository = std::string(segments[0]) + "/" + std::string(segments[1]);
  if (!repository_id_ok(reference.repository)) return fail(std::string(kNotUnderstood));
  if (segments.size() == 2) return reference;
  const std::string_view kind = segments[2];
  // Beyond owner and name, both a known kind and a revision are required: "owner/name/resolve"
  // alone is refused.
  if (segments.size() < 4 || (kind != "resolve" && kind != "blob" && kind != "tree")) {
    return fail(std::string(kNotUnderstood));
  }
  reference.revision = std::string(segments[3]);
  if (!revision_ok(reference.revision)) return fail("地址中的版本名无效");
  // A folder below the revision of a tree page is ignored; the reference then covers the whole
  // repository.
  if (kind == "tree") return reference;
  std::string file;
  for (std::size_t i = 4; i < segments.size(); ++i) {
    if (!file.empty()) file += '/';
    file += segments[i];
  }
  // Decoding comes before the path check, so an escaped "%2F" or "%2E%2E" is judged as the slash
  // or dots it stands for.
  auto decoded = percent_decoded(file);
  if (!decoded || !repository_path_ok(*decoded)) return fail("地址中的文件名无效");
  auto slash = decoded->rfind('/');
  if (!is_gguf_file_name(slash == std::string::npos ? *decoded : decoded->substr(slash + 1))) {
    return fail("地址指向的不是 .gguf 模型文件");
  }
  reference.file = *decoded;
  return reference;
}

}  // namespace

bool revision_ok(std::string_view revision) {
  if (revision.empty() || revision.size() > 128 || revision == "." || revision == "..") {
    return false;
  }
  // The ranges are spelled out so that the locale has no say. A '/' is refused, which fits
  // from_address, where a revision is exactly one segment.
  return std::all_of(revision.begin(), revision.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

Result<ModelReference> parse_model_reference(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return fail("请输入模型仓库或文件地址");
  std::string lowered(text.substr(0, 8));
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lowered.rfind("http://", 0) == 0 || lowered.rfind("https://", 0) == 0) {
    return from_address(text);
  }
  ModelReference reference;
  std::string_view repository = text;
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    repository = text.substr(0, colon);
    std::string quantization(text.substr(colon + 1));
    std::transform(quantization.begin(), quantization.end(), quantization.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The tag is a quantisation as file names write it, checked the same way.
    auto read = quantization_from_name("x-" + quantization + ".gguf");
    // The tag must come back unchanged. "q4_k_m" is raised to "Q4_K_M" and read back the same;
    // "foo-q4_k_m" also reads as "Q4_K_M" but differs from "FOO-Q4_K_M", so it is refused.
    if (!read || *read != quantization)
      return fail("“" + std::string(text.substr(colon + 1)) + "” 不是量化类型（例如 Q4_K_M）");
    reference.quantization = quantization;
  }
  reference.repository = std::string(repository);
  if (!repository_id_ok(reference.repository)) return fail(std::string(kNotUnderstood));
  return reference;
}

}  // namespace zelvoro
