/*
 * Builds the hub's addresses, fetches searches and file lists through fetch_small, and combines a
 * file list with this machine's memory into the view of a repository. Each answer passes
 * answer_problem before its body is parsed, so transport failures, oversized bodies and bad
 * statuses become sentences for the user. The view is built in order: choices from the files,
 * facts from one remote header, a verdict for each choice, then the recommendation and the choice
 * the reference asked for.
 */
#include "core/hub/hub_browser.h"

#include <algorithm>

#include "core/hub/remote_header.h"
#include "core/net/url.h"

namespace zelvoro {
namespace {

// API answers are small; a tree of ten thousand files is a few MiB.
constexpr std::size_t kLargestApiAnswer = 16u << 20;
// Ends the loop even when the hub's links lead round in a circle.
constexpr int kMostTreePages = 50;

std::string answer_problem(const SmallAnswer& answer, const HubAccess& access,
                           const std::string& repository) {
  // The collector stops the transfer itself when the body grows past the limit, so the outcome may
  // look failed; too_large has to take precedence to give the right sentence. The status is looked
  // at last, as it means little without a complete answer.
  if (!answer.outcome.ok() && !answer.too_large) return fetch_problem(answer.outcome, access);
  if (answer.too_large) return "模型站的回答过大";
  if (answer.status != 200) return hub_status_problem(answer.status, access, repository);
  return {};
}

std::optional<std::string> header_of(const SmallAnswer& answer, std::string_view name) {
  // The stored headers are put into a fresh head just to use its lookup by name.
  net::HttpHead head;
  head.headers = answer.headers;
  return head.header(name);
}

}  // namespace

std::string search_url(const HubAccess& access, const std::string& query) {
  // Only the fields the page shows, sorted by downloads.
  return access.endpoint + "/api/models?search=" + net::percent_encode(query) +
         "&filter=gguf&sort=downloads&direction=-1&limit=50"
         "&expand%5B%5D=downloads&expand%5B%5D=likes&expand%5B%5D=lastModified"
         "&expand%5B%5D=tags&expand%5B%5D=gated";
}

std::string tree_url(const HubAccess& access, const std::string& repository,
                     const std::string& revision) {
  return access.endpoint + "/api/models/" + net::percent_encode(repository, true) + "/tree/" +
         net::percent_encode(revision) + "?recursive=true";
}

std::string resolve_url(const HubAccess& access, const std::string& repository,
                        const std::string& revision, const std::string& path) {
  return access.endpoint + "/" + net::percent_encode(repository, true) + "/resolve/" +
         net::percent_encode(revision) + "/" + net::percent_encode(path, true);
}

Result<std::vector<HubRepository>> search_hub(net::HttpClient& client, const HubAccess& access,
                                              const std::string& query,
                                              const std::atomic<bool>* cancel) {
  auto answer = fetch_small(client, access, search_url(access, query), kLargestApiAnswer, cancel);
  if (auto problem = answer_problem(answer, access, ""); !problem.empty()) return fail(problem);
  return parse_search_answer(answer.body);
}

Result<std::vector<RepositoryFile>> repository_files(net::HttpClient& client,
                                                     const HubAccess& access,
                                                     const std::string& repository,
                                                     const std::string& revision,
                                                     const std::atomic<bool>* cancel) {
  std::vector<RepositoryFile> files;
  std::string url = tree_url(access, repository, revision);
  const std::string origin = net::url_origin(access.endpoint);
  for (int page = 0; page < kMostTreePages; ++page) {
    auto answer = fetch_small(client, access, url, kLargestApiAnswer, cancel);
    if (auto problem = answer_problem(answer, access, repository); !problem.empty()) {
      // A page that fails makes the whole call fail; files gathered from earlier pages are not
      // returned.
      return fail(problem);
    }
    auto parsed = parse_tree_answer(answer.body);
    if (!parsed) return fail(parsed.error());
    for (auto& file : *parsed) {
      // The parser limits one page, this check limits the sum. With 9,990 files gathered and 50 on
      // the page, 10 more are taken and the loop over pages ends below.
      if (files.size() >= kMostRepositoryFiles) break;
      files.push_back(std::move(file));
    }
    auto link = header_of(answer, "Link");
    auto next = link ? next_page_link(*link) : std::nullopt;
    if (!next || files.size() >= kMostRepositoryFiles) break;
    // Relative links are resolved against the address that finally answered, which differs from
    // url after a redirect.
    auto resolved = net::resolve_location(answer.outcome.final_url, *next);
    // A page on another server is not the hub's list (and would get no token anyway).
    if (!resolved || net::url_origin(*resolved) != origin) break;
    url = *resolved;
  }
  return files;
}

RepositoryView view_repository(net::HttpClient& client, const HubAccess& access,
                               const ModelReference& reference,
                               const std::vector<RepositoryFile>& files,
                               const MachineMemory& machine, const std::atomic<bool>* cancel) {
  RepositoryView view;
  view.reference = reference;
  view.machine = machine;
  view.choices = model_choices(files);

  // One header tells the architecture, layers, trained context and cache per token of every
  // quantisation of the model: the smallest whole model's is read.
  const ModelChoice* sample = nullptr;
  for (const auto& choice : view.choices) {
    if (!choice.projector && choice.problem.empty()) {
      // Points into view.choices, so that vector must not grow or be reassigned while sample is in
      // use. Taking the first match as the smallest relies on the order model_choices gives.
      sample = &choice;
      break;
    }
  }
  if (sample != nullptr) {
    // The header is read from the first part of a split model, so the call gets that part's size
    // for the file and the sum in sample->size for the model.
    const RepositoryFile& first = sample->parts.front();
    auto facts = read_remote_model_facts(
        client, access, reference.repository,
        resolve_url(access, reference.repository, reference.revision, first.path), first.size,
        sample->size, cancel);
    if (facts) {
      view.facts = std::move(*facts);
    } else {
      // An unread header does not fail the view: facts stays empty and the verdicts are still made
      // from the sizes.
      view.facts_problem = facts.error();
    }
  }

  for (const auto& choice : view.choices) {
    // One verdict per choice in the same order, so an index into choices, such as recommended or
    // asked, is valid for verdicts too.
    view.verdicts.push_back(judge_fit(choice.size, view.facts, machine));
  }
  view.recommended = recommended_choice(view.choices, view.verdicts);

  for (std::size_t i = 0; i < view.choices.size(); ++i) {
    const auto& choice = view.choices[i];
    // Naming any part of a split model selects the whole choice, not just when the first part is
    // named.
    bool by_file = !reference.file.empty() && std::any_of(choice.parts.begin(), choice.parts.end(),
                                                          [&](const RepositoryFile& part) {
                                                            return part.path == reference.file;
                                                          });
    // The quantisation counts only when the reference names no file; a file that matches nothing
    // leaves asked empty instead of falling back to it. Projectors are left out here but can still
    // be asked for by file.
    bool by_quantization = reference.file.empty() && !reference.quantization.empty() &&
                           !choice.projector && choice.quantization == reference.quantization;
    if (by_file || by_quantization) {
      view.asked = i;
      break;
    }
  }
  return view;
}

}  // namespace zelvoro
