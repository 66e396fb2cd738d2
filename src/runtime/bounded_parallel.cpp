/*
 * Gets the message of a captured exception by rethrowing it and catching it by type.
 */
#include "runtime/bounded_parallel.hpp"

namespace talmosk::runtime::detail {

std::string task_exception_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace talmosk::runtime::detail
