#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/hub/hub_answers.h"

namespace zelvoro {

// One thing a user can download from a repository: a .gguf file, or all parts of a split model
// (`name-00001-of-00003.gguf` …) as one.
struct ModelChoice {
  std::string file;                   // the (first) part's path in the repository
  std::vector<RepositoryFile> parts;  // in order; one for a whole file
  std::string quantization;           // from the name; empty when it names none
  std::uint64_t size = 0;             // all parts together
  bool projector = false;             // a vision projector (mmproj-*.gguf), not a model
  std::string problem;                // why it cannot be downloaded (a part is missing); or empty
};

// The .gguf files of a repository as choices, smallest first (projectors last). Parts of a
// split model belong together when they share folder, name and part count.
std::vector<ModelChoice> model_choices(const std::vector<RepositoryFile>& files);

// The last part of a repository path: the name the file gets in the models folder.
std::string file_name_of(const std::string& path);

}  // namespace zelvoro
