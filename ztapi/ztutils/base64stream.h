// The stream forms of base64 (see base64.h for the alphabet and rules).
// Each reads with tryRead and writes with tryWrite until a read gives 0 or
// less; a short read is coded as a final group, even in the middle of the
// stream. Answers the total of the positive write counts.
#pragma once

#include <cstdint>

#include "jsocket.h"

std::int64_t base64Encode(JISocket& in, JOSocket& out);
std::int64_t base64Decode(JISocket& in, JOSocket& out);
