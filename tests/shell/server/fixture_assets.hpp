// The file table built from tests/shell/server/fixture_dist by the same
// generator as the studio's front end, and the folder it came from.
#pragma once

#include <filesystem>

#include "core/embedded_assets.hpp"
#include "support/build_paths.hpp"

namespace talmosk::core {

const AssetTable& test_fixture_assets();

}  // namespace talmosk::core

namespace talmosk::shell {

using core::test_fixture_assets;

inline std::filesystem::path fixture_dist_dir() {
  return std::filesystem::path(talmosk::testing::tests_source_dir()) / "shell/server/fixture_dist";
}

// The hash source of fixture_dist/assets/app-1a2b.js.
inline constexpr std::string_view kFixtureScriptHash = "'sha256-IEOP4gyqnRcePuWTxWZb8u13eOwb6pUOMbsy0e1ye8I='";

}  // namespace talmosk::shell
