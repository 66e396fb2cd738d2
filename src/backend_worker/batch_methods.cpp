#include "backend_worker/batch_methods.hpp"

namespace talmosk::backend_worker {

core::Result<core::Json> queue_prepare_batch(MethodCall& call, const core::Json& /*payload*/) { return method_not_available(call); }

core::Result<core::Json> export_dev_traces_for_corpus(MethodCall& call, const core::Json& /*payload*/) { return method_not_available(call); }

}  // namespace talmosk::backend_worker
