// The node activity file ZEPHYR.ON: one 31-byte record per node, shared by all nodes.
#pragma once

#include <cstdint>

namespace toolkit {

inline constexpr int kNodeRecordSize = 31;
inline constexpr int kNodeTextLimit = 30;

// 1 when the node's record was written, 0 when not.
uint8_t WriteNodeActivity(const char *text);

} // namespace toolkit
