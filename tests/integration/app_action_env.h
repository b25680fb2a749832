// What the message-action suites share on the test server: a mailbox of its own per test, and a running
// App on the deterministic shell with a real cache, pointed at the server of the test's profile.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "integration/app_fixture.h"
#include "store/scratch.h"

namespace action_env {

inline constexpr auto kLimit = testenv::kAppLimit;
using testenv::Mailbox;

class AppActionTest : public ::testing::TestWithParam<testenv::Profile> {
 protected:
  std::unique_ptr<app::App> running(const std::vector<app::Account>& accounts) {
    return testenv::runningApp(shell_, dir_.path().string(), accounts);
  }
  // Lists a folder of the box as the client would have it: cached, and at the end of `messages`.
  void list(app::App& a, const Mailbox& box, const std::string& folderID, const std::string& serverName) {
    testenv::listInto(a, box, folderID, serverName);
  }
  // Runs posted steps and workers until neither is left.
  void settle() {
    do shell_.drain();
    while (shell_.runWorkers() > 0);
  }

  storetest::ScratchDir dir_;
  testing_support::FakeShell shell_;
};

inline std::string profileName(const ::testing::TestParamInfo<testenv::Profile>& p) {
  return p.param == testenv::Profile::Full ? "Full" : "Basic";
}

}  // namespace action_env
