// The API keys tests plant for the cloud origins they point at the mock
// provider server; the mock checks requests for them.
#pragma once

namespace talmosk::provider {

inline constexpr const char* kOpenAiKey = "sk-mock-openai";
inline constexpr const char* kGeminiKey = "mock-gemini-key";

}  // namespace talmosk::provider
