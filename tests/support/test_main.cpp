// The main of tal_mosk_tests, the one binary that holds every test source.
//
// Each CTest entry runs the cases of its own few sources, in a process of its
// own: `--test-sources=<path>[,<path>...]` (paths from the checkout's root,
// as tests/CMakeLists.txt writes them) keeps only the cases those files
// define. Without it every case runs; `--gtest_filter` picks cases by name as
// usual, and the two cannot be combined.
//
// `--child-role=<name> <args...>` runs a test's child role instead of any case
// (support/child_role.hpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_join.hpp"
#include "support/child_role.hpp"

namespace {

constexpr std::string_view kSourcesFlag = "--test-sources=";
constexpr std::string_view kChildRoleFlag = "--child-role=";

int run_child_role(std::string_view name, int argc, char** argv) {
  const auto& roles = talmosk::testing::child_roles();
  const auto role = roles.find(std::string(name));
  if (role == roles.end()) {
    std::fprintf(stderr, "tal_mosk_tests: no child role is named %.*s\n", static_cast<int>(name.size()), name.data());
    return 2;
  }
  return role->second(std::vector<std::string>(argv, argv + argc));
}

std::vector<std::string> split_sources(std::string_view list) {
  std::vector<std::string> sources;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto item = list.substr(0, comma);
    if (!item.empty()) sources.emplace_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return sources;
}

// A case's file is the path its source was compiled under (from a unity
// batch: ../../tests/x/y_test.cpp), so a source matches as a whole path
// suffix.
bool defined_in(std::string_view file, const std::vector<std::string>& sources) {
  for (const auto& source : sources) {
    if (file == source) return true;
    if (file.size() > source.size() && file.ends_with(source) && file[file.size() - source.size() - 1] == '/') {
      return true;
    }
  }
  return false;
}

// The full names of the cases defined in `sources`, as a filter.
std::string filter_for(const std::vector<std::string>& sources) {
  std::string filter;
  const auto* unit = ::testing::UnitTest::GetInstance();
  for (int s = 0; s < unit->total_test_suite_count(); ++s) {
    const auto* suite = unit->GetTestSuite(s);
    for (int t = 0; t < suite->total_test_count(); ++t) {
      const auto* info = suite->GetTestInfo(t);
      if (!defined_in(info->file(), sources)) continue;
      if (!filter.empty()) filter += ':';
      filter += suite->name();
      filter += '.';
      filter += info->name();
    }
  }
  return filter;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]).starts_with(kChildRoleFlag)) {
    return run_child_role(std::string_view(argv[1]).substr(kChildRoleFlag.size()), argc - 2, argv + 2);
  }
  ::testing::InitGoogleTest(&argc, argv);
  std::vector<std::string> sources;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with(kSourcesFlag)) {
      std::fprintf(stderr, "tal_mosk_tests: unknown argument %s\n", argv[i]);
      return 2;
    }
    auto listed = split_sources(arg.substr(kSourcesFlag.size()));
    sources.insert(sources.end(), listed.begin(), listed.end());
  }
  if (!sources.empty()) {
    if (GTEST_FLAG_GET(filter) != "*") {
      std::fprintf(stderr, "tal_mosk_tests: give either --test-sources or --gtest_filter\n");
      return 2;
    }
    const auto filter = filter_for(sources);
    if (filter.empty()) {
      std::fprintf(stderr, "tal_mosk_tests: no test case is defined in %s\n",
                   talmosk::core::join_texts(sources, ", ").c_str());
      return 1;
    }
    GTEST_FLAG_SET(filter, filter);
  }
  return RUN_ALL_TESTS();
}
