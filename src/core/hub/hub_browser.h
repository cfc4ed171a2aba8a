#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "core/hub/device_list.h"
#include "core/hub/fit_verdict.h"
#include "core/hub/hub_answers.h"
#include "core/hub/hub_fetch.h"
#include "core/hub/model_choices.h"
#include "core/hub/model_reference.h"
#include "core/result.h"

namespace zelvoro {

// The hub's addresses for a repository and its files.
std::string search_url(const HubAccess& access, const std::string& query);
std::string tree_url(const HubAccess& access, const std::string& repository,
                     const std::string& revision);
std::string resolve_url(const HubAccess& access, const std::string& repository,
                        const std::string& revision, const std::string& path);

// The hub's repositories with GGUF files whose names match `query`, most downloaded first. The
// error is a sentence for the user.
Result<std::vector<HubRepository>> search_hub(net::HttpClient& client, const HubAccess& access,
                                              const std::string& query,
                                              const std::atomic<bool>* cancel = nullptr);

// Every file of a repository at a revision, following the answer's pages (on the hub's own
// origin only, at most a few dozen).
Result<std::vector<RepositoryFile>> repository_files(net::HttpClient& client,
                                                     const HubAccess& access,
                                                     const std::string& repository,
                                                     const std::string& revision,
                                                     const std::atomic<bool>* cancel = nullptr);

// A repository as the download page shows it: its .gguf files as choices, each with its
// verdict against this machine, and the recommendation.
struct RepositoryView {
  ModelReference reference;
  std::vector<ModelChoice> choices;
  std::vector<FitVerdict> verdicts;
  std::optional<std::size_t> recommended;
  // The choice the reference asked for (by its file, or its quantisation), when there is one.
  std::optional<std::size_t> asked;
  // The header's facts of one of the models (all quantisations of a model share them).
  std::optional<ModelInfo> facts;
  std::string facts_problem;  // why no header could be read; empty otherwise
  MachineMemory machine;
};

RepositoryView view_repository(net::HttpClient& client, const HubAccess& access,
                               const ModelReference& reference,
                               const std::vector<RepositoryFile>& files,
                               const MachineMemory& machine,
                               const std::atomic<bool>* cancel = nullptr);

}  // namespace zelvoro
