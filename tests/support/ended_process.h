#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "core/platform/process.h"

namespace zelvoro::testing {

// The id of a process that has ended: what a writer killed in the middle of a save leaves in
// the names of its temporary files.
inline std::uint32_t ended_process_id() {
  auto child = platform::spawn_process(ZELVORO_FAKE_SERVER, {});
  EXPECT_TRUE(child) << child.error();
  if (!child) return 0;
  auto id = child->id();
  (void)child->terminate();
  (void)child->wait();
  child->close();
  return id;
}

}  // namespace zelvoro::testing
