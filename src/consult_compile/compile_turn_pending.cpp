/*
 * Gives compile_consult_turn a body that always fails with a "not available yet" message, whatever
 * its inputs.
 */
#include "consult_compile/session_input.hpp"

namespace talmosk::consult_compile {

core::Result<core::Json> compile_consult_turn(const ConsultSessionStartInput&, std::string_view) {
  return core::fail("compile_consult_turn is not available yet.");
}

}  // namespace talmosk::consult_compile
