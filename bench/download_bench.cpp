// Download throughput and memory: a 1 GiB file from the stand-in hub on loopback, fetched by
// Zelvoro's downloader (redirect, SHA-256 while writing, rename after the check) beside curl
// fetching the same file in the same run (following the same redirect, writing to the same
// disk). Each is run twice, alternately, and the faster run counts. Resident memory is sampled
// during Zelvoro's download: it must stay flat (no whole-file buffers).
//
//   zelvoro_download_bench [--mib N] [--curl PATH]

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/downloads/file_transfer.h"
#include "core/hub/hub_browser.h"
#include "support/scratch_folder.h"
#include "support/stand_in_hub.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvoro;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1 << 20;

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  std::uint64_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

testing::HubFile produced_file(std::uint64_t size) {
  auto block = std::make_shared<std::string>(kMiB, '\0');
  std::mt19937_64 generator(7);
  for (std::size_t i = 0; i < kMiB; i += 8) {
    std::uint64_t bits = generator();
    for (std::size_t j = 0; j < 8; ++j) (*block)[i + j] = static_cast<char>(bits >> (8 * j));
  }
  testing::HubFile file;
  file.path = "bench-Q8_0.gguf";
  file.size = size;
  // Each MiB is the block with its number in its first eight bytes, so that no two are alike:
  // making a piece costs one copy, and the hub's side of the run stays small beside the client's.
  file.read = [block, size](std::uint64_t offset, std::size_t length) {
    std::string out;
    if (offset >= size) return out;
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset));
    out.resize(length);
    for (std::size_t done = 0; done < length;) {
      std::uint64_t at = offset + done;
      std::size_t in_block = static_cast<std::size_t>(at % kMiB);
      std::size_t piece = std::min(length - done, static_cast<std::size_t>(kMiB) - in_block);
      std::memcpy(out.data() + done, block->data() + in_block, piece);
      const std::uint64_t number = at / kMiB;
      for (std::size_t i = in_block; i < 8 && i < in_block + piece; ++i) {
        out[done + i - in_block] = static_cast<char>(number >> (8 * i));
      }
      done += piece;
    }
    return out;
  };
  Sha256 hash;
  for (std::uint64_t offset = 0; offset < size; offset += 16 * kMiB) {
    hash.update(file.read(offset, 16 * kMiB));
  }
  file.sha256 = hash.hex_digest();
  return file;
}

// Seconds a program takes, or a negative number when it failed; `target` is removed after.
double program_seconds(const std::vector<std::string>& arguments, const fs::path& target) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  auto started = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::error_code error;
  fs::remove(target, error);
  return seconds;
}

// curl alone, following the hub's redirect.
double curl_seconds(const std::string& curl, const std::string& url, const fs::path& target) {
  return program_seconds({curl, "--silent", "--show-error", "--fail", "--location", "--max-redirs",
                          "5", "--output", target.string(), url},
                         target);
}

// curl, then what Zelvoro does beside the transfer: the file hashed (OpenSSL's SHA-256, as
// Zelvoro's) and synced to the disk, one after the other: what Zelvoro does, without its hashing
// on a second thread while the bytes arrive.
double curl_hashed_seconds(const std::string& curl, const std::string& url,
                           const fs::path& target) {
  return program_seconds(
      {"/bin/sh", "-c",
       "\"$0\" --silent --show-error --fail --location --max-redirs 5 --output \"$2\" \"$1\" "
       "&& openssl dgst -sha256 \"$2\" >/dev/null && sync \"$2\"",
       curl, url, target.string()},
      target);
}

struct ZelvoroRun {
  double seconds = -1;
  std::uint64_t resident_before = 0;
  std::uint64_t resident_peak = 0;
};

ZelvoroRun zelvoro_run(const HubAccess& access, const testing::HubFile& file,
                       const fs::path& folder) {
  auto client = net::make_http_client();
  TransferTarget target;
  target.repository = "zelvoro-bench/big-GGUF";
  target.url = resolve_url(access, target.repository, "main", file.path);
  target.part_file = folder / (file.path + ".part");
  target.size = file.size;
  target.sha256 = file.sha256;
  std::atomic<bool> stop{false};
  ZelvoroRun run;
  run.resident_before = resident_bytes();
  run.resident_peak = run.resident_before;
  std::uint64_t next_sample = 0;
  TransferEvents events;
  events.progress = [&](std::uint64_t received) {
    if (received < next_sample) return;
    next_sample = received + 16 * kMiB;
    run.resident_peak = std::max(run.resident_peak, resident_bytes());
  };
  auto started = Clock::now();
  auto outcome = transfer_file(*client, access, target, RetryPolicy{}, stop, events);
  if (outcome.end != TransferEnd::verified) {
    std::fprintf(stderr, "download failed: %s\n", outcome.error.c_str());
    return run;
  }
  fs::rename(target.part_file, folder / file.path);
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  run.resident_peak = std::max(run.resident_peak, resident_bytes());
  std::error_code error;
  fs::remove(folder / file.path, error);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = 1024;
  std::string curl = "/usr/bin/curl";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--mib") mib = std::stoull(argv[i + 1]);
    if (name == "--curl") curl = argv[i + 1];
  }
  if (access(curl.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "download benchmark: %s not found (apt-get install curl)\n", curl.c_str());
    return 1;
  }
  std::printf("== download: %llu MiB from the stand-in hub on loopback, SHA-256 on\n",
              static_cast<unsigned long long>(mib));
  std::fflush(stdout);
  testing::HubRepository repository;
  repository.id = "zelvoro-bench/big-GGUF";
  repository.files = {produced_file(mib * kMiB)};
  const testing::HubFile file = repository.files.front();
  testing::StandInHub hub({repository});
  if (!hub.listening()) return 1;
  // Beside the build, on the disk the models would go to, not in a memory file system.
  testing::ScratchFolder scratch;
  const HubAccess access{hub.endpoint(), ""};
  const std::string url = resolve_url(access, repository.id, "main", file.path);

  double best_curl = 0;
  double best_hashed = 0;
  ZelvoroRun best;
  for (int round = 0; round < 2; ++round) {
    double seconds = curl_seconds(curl, url, scratch.path() / "curl.bin");
    double hashed = curl_hashed_seconds(curl, url, scratch.path() / "curl-hashed.bin");
    if (seconds <= 0 || hashed <= 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    if (best_curl == 0 || seconds < best_curl) best_curl = seconds;
    if (best_hashed == 0 || hashed < best_hashed) best_hashed = hashed;
    ZelvoroRun run = zelvoro_run(access, file, scratch.path());
    if (run.seconds <= 0) return 1;
    if (best.seconds <= 0 || run.seconds < best.seconds) best = run;
  }
  const double bytes = static_cast<double>(file.size);
  const double ours = bytes / best.seconds / kMiB;
  const double theirs = bytes / best_curl / kMiB;
  std::printf("zelvoro  %8.1f MiB/s  (%.2f s, hashing and verifying)\n", ours, best.seconds);
  std::printf("curl     %8.1f MiB/s  (%.2f s)\n", theirs, best_curl);
  std::printf("curl, then openssl dgst and sync  %8.1f MiB/s  (%.2f s)\n",
              bytes / best_hashed / kMiB, best_hashed);
  std::printf("ratio    %8.2fx curl  (aim: at least 0.90x)\n", ours / theirs);
  std::printf("ratio    %8.2fx curl hashing and syncing\n", best_hashed / best.seconds);
  std::printf(
      "resident memory during the download: %.1f MiB before, %.1f MiB at most (+%.1f MiB)\n",
      static_cast<double>(best.resident_before) / kMiB,
      static_cast<double>(best.resident_peak) / kMiB,
      static_cast<double>(best.resident_peak - best.resident_before) / kMiB);
  return 0;
}
