// Stored runs that reach every branch of the trace export: a full run, one
// with odd text, a live trace id and counts past the signed range, one whose
// times do not fit the nanosecond clock, and a bare one. Shared by the tests
// that pin the trace-file line and the re-emitted spans.
#pragma once

#include <string>
#include <vector>

#include "core/json.hpp"

namespace talmosk::telemetry {

inline std::vector<core::Json> sample_run_traces() {
  using core::Json;
  Json full = Json::parse(R"({"runId": "run-7", "projectId": "p", "chapterId": "c 1", "task": "translate",
      "status": "completed", "providerId": "openai-main", "modelId": "gpt-x", "createdAt": "1700000000000",
      "updatedAt": "1700000000500",
      "metadata": {"durationMs": 450, "issueCount": 2, "warningCount": 1, "runtimeTimings": {"providerHttpMs": 400},
        "providerMetadata": {"promptTokens": 1200, "completionTokens": 900, "cachedInputTokens": 0,
          "finishReason": "stop", "modelId": "ignored"},
        "performance": {"providerMs": 400, "nonProviderMs": 50, "checkpointWrites": 3,
          "nodes": [{"nodeId": "draft", "durationMs": 300, "round": 2, "status": "retried"},
                    {"nodeId": "check", "durationMs": 20}]}}})");

  Json odd = Json::parse(R"({"task": " Chat ", "status": "blocked", "createdAt": " 1000 ", "updatedAt": "x",
      "modelId": "</script>\u2028",
      "metadata": {"otelTraceId": "ABCDEF0123456789ABCDEF0123456789", "issueCount": 18446744073709551615,
        "runtimeTimings": {"providerHttpMs": 12345678901234567},
        "providerMetadata": {"promptTokens": 18446744073709551615, "finishReason": "  "},
        "performance": {"nodes": "not a list", "slowestNodes": [
          {"durationMs": 9000000000000, "status": 5}, "not a node", {"nodeId": "tab\there", "round": -1}]}}})");
  odd["runId"] = std::string("r\"q\\\n\x01\xc3\xa9\xf0\x9f\x99\x82 \xff\xfe end");
  odd["projectId"] = std::string("proj\x7f\xc3");

  Json far = Json::parse(R"({"runId": "far", "task": "summarize", "createdAt": "9223372036855",
      "metadata": {"runtimeTimings": {"providerHttpMs": 3}}})");

  Json bare = Json::parse(R"({"runId": "bare", "task": "memory", "createdAt": "5", "updatedAt": "5",
      "metadata": {"performance": {"totalDurationMs": 9}}})");
  return {full, odd, far, bare};
}

}  // namespace talmosk::telemetry
