/*
 * Checks that a process id counts as in use for this process and a running child, and no longer
 * once the child is gone.
 */
#include "core/platform/process_id.h"

#include <gtest/gtest.h>

#include "core/platform/process.h"

namespace zelvoro::platform {
namespace {

TEST(ProcessIdTest, ThisProcessExistsAndAnEndedChildDoesNot) {
  EXPECT_TRUE(process_id_in_use(current_process_id()));

  auto child = spawn_process(ZELVORO_FAKE_SERVER, {});
  ASSERT_TRUE(child) << child.error();
  auto id = child->id();
  EXPECT_TRUE(process_id_in_use(id));
  ASSERT_TRUE(child->terminate());
  ASSERT_TRUE(child->wait());
  // An ended process can keep its id until it is waited for (POSIX) or its handles are closed
  // (Windows), so both steps precede the last check.
  child->close();
  EXPECT_FALSE(process_id_in_use(id));
}

}  // namespace
}  // namespace zelvoro::platform
