// The chat turn's consult session port served by the consult graph: start
// and resume run the graph in process, its progress goes to the event bus.
// The studio installs it at start-up (set_consult_session_port).
#pragma once

#include "chat/consult_session_port.hpp"

namespace talmosk::chat {

ConsultSessionPort consult_graph_session_port();

}  // namespace talmosk::chat
