#pragma once

#include <jsc/jsc.h>

#include "core/registry.h"

namespace ec {

// `value` as a JavaScript value of `context`, built directly (no JSON text in between). Numbers
// become doubles, as JSON.parse would make them; text that is not UTF-8 has its bad bytes
// replaced. The caller owns the result.
JSCValue* to_js(JSCContext* context, const Value& value);

}  // namespace ec
