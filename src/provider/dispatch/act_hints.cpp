/*
 * Gives each hint record a table that maps JSON keys to its members, and hands the tables to the
 * generic record reader, which does all the parsing. A compile-time check compares each table with
 * the record named by its string, so a table that drifts from that record stops the build. The
 * adapter table's sampling field reads its nested value through read_member, which applies the
 * sampling table in place.
 */
#include "provider/dispatch/act_hints.hpp"

#include <array>

#include "core/graph_records.hpp"
#include "core/record_reader.hpp"

namespace talmosk::provider {

using core::Json;
using core::Presence;

namespace {

// The order of the entries is also the position order used when the value is an array, so
// reordering them changes how arrays are read.
constexpr std::array<core::Field<ProviderRetryHints>, 3> kRetryFields{{
    core::field<&ProviderRetryHints::max_attempts>("maxAttempts", Presence::Optional),
    core::field<&ProviderRetryHints::budget_ms>("budgetMs", Presence::Optional),
    core::field<&ProviderRetryHints::base_delay_ms>("baseDelayMs", Presence::Optional),
}};

constexpr std::array<core::Field<LocalSamplingHints>, 4> kSamplingFields{{
    core::field<&LocalSamplingHints::top_p>("topP", Presence::Optional),
    core::field<&LocalSamplingHints::min_p>("minP", Presence::Optional),
    core::field<&LocalSamplingHints::repeat_penalty>("repeatPenalty", Presence::Optional),
    core::field<&LocalSamplingHints::repeat_last_n>("repeatLastN", Presence::Optional),
}};

}  // namespace

// The nested `sampling` member joins the record reader here.
core::Result<void> read_member(LocalSamplingHints& out, const Json& value) {
  // Fills the sampling member of an adapter record in place, with the same table and record name
  // as a standalone sampling read.
  return core::read_record_into(out, value, "LocalSamplingHints", kSamplingFields);
}

namespace {

// The three entries follow the positions of the adapter hints in an array form.
constexpr std::array<core::Field<LocalAdapterHints>, 3> kAdapterFields{{
    core::field<&LocalAdapterHints::sampling>("sampling", Presence::Optional),
    core::field<&LocalAdapterHints::truncation_retry_on_length>("truncationRetryOnLength", Presence::Optional),
    core::field<&LocalAdapterHints::truncation_retry_max_tokens_multiplier>("truncationRetryMaxTokensMultiplier",
                                                                            Presence::Optional),
}};

// These run at compile time, so a table that no longer matches its named record fails the build
// instead of reading the wrong keys.
static_assert(core::GraphRecordCheck<core::graph_record_drift(kRetryFields, "ProviderRetryHints")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kSamplingFields, "LocalSamplingHints")>::ok);
static_assert(core::GraphRecordCheck<core::graph_record_drift(kAdapterFields, "LocalAdapterHints")>::ok);

}  // namespace

// Each reader returns either a whole record or an error; a record is never partly filled.
core::Result<ProviderRetryHints> deserialize_provider_retry_hints(const Json& value) {
  return core::read_record<ProviderRetryHints>(value, "ProviderRetryHints", kRetryFields);
}

core::Result<LocalSamplingHints> deserialize_local_sampling_hints(const Json& value) {
  return core::read_record<LocalSamplingHints>(value, "LocalSamplingHints", kSamplingFields);
}

core::Result<LocalAdapterHints> deserialize_local_adapter_hints(const Json& value) {
  return core::read_record<LocalAdapterHints>(value, "LocalAdapterHints", kAdapterFields);
}

}  // namespace talmosk::provider
