// Where the executables that tests start live in this build tree, and where
// the tests' fixture files are.
//
// The absolute paths are compiled into one small source of the support
// library, never into the test sources: a test source then holds no path of
// the checkout, and a clone in another folder reuses its cached objects.
// Every function returns a static string; safe from any thread.
#pragma once

namespace talmosk::testing {

// The tests folder of the checkout, for fixture files kept beside the tests.
const char* tests_source_dir();

// The scriptable protocol worker (tests/support/test_worker.cpp).
const char* test_worker_path();

// The real back-end worker sidecar, tal-mosk-backend.
const char* backend_path();

// The chapter production driver (tests/support/production_act_driver.cpp).
const char* production_act_driver_path();

// The studio binary, for tests that drive it over its loopback shell.
const char* studio_path();
// The metadata promotion driver (tests/support/proposal_promote_driver.cpp).
const char* proposal_promote_driver_path();
// The world extraction driver (tests/support/world_extract_driver.cpp).
const char* world_extract_driver_path();

}  // namespace talmosk::testing
