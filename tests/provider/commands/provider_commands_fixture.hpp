// The command-surface fixture with a cloud mock provider server shared by
// the suite and the cloud origins pointed at it, plus the model lists the
// mock answers with.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "provider/client/catalog.hpp"
#include "support/command_surface_fixture.hpp"
#include "support/mock_provider_keys.hpp"
#include "support/mock_provider_server.hpp"

namespace talmosk::provider {

inline constexpr const char* kOpenAiModelsPath = "/v1/models";
inline constexpr const char* kGeminiModelsPath = "/v1beta/models";

// Tests here talk to 127.0.0.1 only, never through a proxy.
inline const bool kProxiesCleared = testing::clear_proxy_environment();

// Two chat models and one that is filtered out.
inline core::Json openai_models() {
  return {{"object", "list"},
          {"data", core::Json::array({{{"id", "gpt-4o-mini"}}, {{"id", "text-embedding-3"}}, {{"id", "o3"}}})}};
}

// gemini-2.5-flash (limits 1048576 / 0), an embedding model and gemini-pro.
inline core::Json gemini_models() {
  return {{"models", core::Json::array({{{"name", "models/gemini-2.5-flash"},
                                         {"supportedGenerationMethods", {"generateContent"}},
                                         {"inputTokenLimit", 1048576},
                                         {"outputTokenLimit", 0}},
                                        {{"name", "models/embedding-001"},
                                         {"supportedGenerationMethods", {"embedContent"}},
                                         {"inputTokenLimit", 2048}},
                                        {{"name", "models/gemini-pro"},
                                         {"inputTokenLimit", 32760},
                                         {"outputTokenLimit", 8192}}})},
          {"nextPageToken", "ignored"}};
}

// One cloud mock for the suite: the shared HTTP client keeps connections
// alive, and a server waits out their keep-alive when it stops.
class ProviderCommandsTest : public testing::CommandSurfaceTest {
 protected:
  static void SetUpTestSuite() {
    shared_server_ = new testing::MockProviderServer();
    origins_ = new ScopedCloudApiBaseUrls(shared_server_->base_url(), shared_server_->base_url());
  }
  static void TearDownTestSuite() {
    delete origins_;
    delete shared_server_;
    origins_ = nullptr;
    shared_server_ = nullptr;
  }
  void TearDown() override {
    const auto violations = server_.violations();
    EXPECT_EQ(violations.size(), violations_before_) << violations.back();
  }
  std::size_t requests_so_far() const { return server_.requests().size(); }

  static inline testing::MockProviderServer* shared_server_ = nullptr;
  static inline ScopedCloudApiBaseUrls* origins_ = nullptr;
  testing::MockProviderServer& server_ = *shared_server_;
  std::size_t violations_before_ = server_.violations().size();
};

}  // namespace talmosk::provider
