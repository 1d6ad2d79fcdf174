// main() of every test binary: GoogleTest, with one rule added. No test
// passes by skipping. A test that skips is turned into a failure unless it
// is listed in kAllowedSkips below and skipped for the reason written there;
// a suite whose SetUpTestSuite failed (no servers, no schema) has every one of
// its tests failed, where GoogleTest alone would mark them skipped and ctest,
// through gtest_discover_tests' skip rule, would count them as passed.
//
// The allowed skips are still reported as skipped, so ctest lists them under
// "The following tests did not run".
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct AllowedSkip {
  std::string_view test;    // "Suite.Test"
  std::string_view reason;  // the skip's own message holds this text
};

// Keep this list short; each entry says why the test cannot run everywhere.
constexpr AllowedSkip kAllowedSkips[] = {
    // The super-user reads directories whatever their permission bits say,
    // and CI runs as root.
    {"FileTree.UnreadableDirectories", "permissions do not bind the super-user"},
};

// The skip message of a test result (the first skip part), or "".
std::string SkipMessage(const testing::TestResult& result) {
  for (int i = 0; i < result.total_part_count(); ++i) {
    const testing::TestPartResult& part = result.GetTestPartResult(i);
    if (part.skipped()) return part.message();
  }
  return "";
}

bool Allowed(const testing::TestInfo& info) {
  const std::string name = std::string(info.test_suite_name()) + "." + info.name();
  const std::string message = SkipMessage(*info.result());
  for (const AllowedSkip& a : kAllowedSkips)
    if (name == a.test && message.find(a.reason) != std::string::npos) return true;
  return false;
}

// Appended after the result printer, so that it sees the end of each test
// first (GoogleTest calls the end events in reverse order) and a failure it
// adds is still the test's own when the printer reports it.
class NoSilentSkips : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& info) override {
    if (!info.result()->Skipped()) return;
    const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
    if (suite != nullptr && suite->ad_hoc_test_result().Failed()) {
      ADD_FAILURE() << "the set-up of test suite " << info.test_suite_name()
                    << " failed (its failures are printed above), so this test did not run";
      return;
    }
    if (!Allowed(info)) {
      ADD_FAILURE() << "this test skipped, and it is not among the allowed skips (tests/test_main.cc)";
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new NoSilentSkips);
  return RUN_ALL_TESTS();
}
