/*
 * Passes pipe ends from owner to owner: release() marks the old reader invalid, so its destructor
 * closes nothing.
 */
#include "core/platform/process.h"

#include <utility>

namespace zelvoro::platform {

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    close();
    native_ = other.release();
  }
  return *this;
}

PipeReader::Native PipeReader::release() {
  Native native = native_;
  native_ = kInvalid;
  return native;
}

ChildProcess::ChildProcess(std::uint32_t id, std::shared_ptr<ProcessHandle> handle, PipeReader out,
                           PipeReader err, std::shared_ptr<DescendantHold> descendants)
    : id_(id), handle_(std::move(handle)), descendants_(std::move(descendants)) {
  // An invalid reader leaves the optional empty, so take_stdout() then gives nothing.
  if (out.valid()) stdout_ = std::move(out);
  if (err.valid()) stderr_ = std::move(err);
}

// A plain move would leave the optional holding an invalid reader; the exchange empties it, so a
// second call gives nothing.
std::optional<PipeReader> ChildProcess::take_stdout() { return std::exchange(stdout_, {}); }

std::optional<PipeReader> ChildProcess::take_stderr() { return std::exchange(stderr_, {}); }

void ChildProcess::close() {
  stdout_.reset();
  stderr_.reset();
  handle_.reset();
  descendants_.reset();
}

}  // namespace zelvoro::platform
