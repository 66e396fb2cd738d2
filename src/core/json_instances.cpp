// The one compiled copy of the JSON instances core/json.hpp declares.
#include "core/json.hpp"

TAL_MOSK_JSON_INSTANCES(template)
