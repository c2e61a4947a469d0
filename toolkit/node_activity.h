// The node activity file ZEPHYR.ON: one record per node, shared by all nodes (its layout
// is in host/binding.h).
#pragma once

#include <cstdint>

namespace toolkit {

// 1 when the node's record was written, 0 when not.
uint8_t WriteNodeActivity(const char *text);

} // namespace toolkit
