#include "support/build_paths.hpp"

namespace talmosk::testing {

const char* test_worker_path() { return TAL_MOSK_TEST_WORKER_PATH; }

const char* backend_path() { return TAL_MOSK_BACKEND_PATH; }

}  // namespace talmosk::testing
