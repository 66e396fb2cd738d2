/*
 * Each accessor returns a string literal from a macro that the build defines for this source. The
 * literals have static storage, so the returned pointers stay valid for the whole run.
 */
#include "support/build_paths.hpp"

namespace talmosk::testing {

const char* tests_source_dir() { return TAL_MOSK_TESTS_SOURCE_DIR; }

const char* test_worker_path() { return TAL_MOSK_TEST_WORKER_PATH; }

const char* backend_path() { return TAL_MOSK_BACKEND_PATH; }

const char* production_act_driver_path() { return TAL_MOSK_PRODUCTION_ACT_DRIVER_PATH; }

const char* studio_path() { return TAL_MOSK_STUDIO_PATH; }
const char* proposal_promote_driver_path() { return TAL_MOSK_PROPOSAL_PROMOTE_DRIVER_PATH; }
const char* world_extract_driver_path() { return TAL_MOSK_WORLD_EXTRACT_DRIVER_PATH; }

}  // namespace talmosk::testing
