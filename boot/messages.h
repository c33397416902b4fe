// The boot sequence's console messages, each stored once in the message
// table on its own 4-byte boundary.
#pragma once

namespace dunmere {
extern "C" {
extern const char msg_banner[];
extern const char msg_attribution[];
extern const char msg_props_error[];
extern const char msg_halted[];
extern const char msg_decompressing[];
extern const char msg_done[];
extern const char msg_failed[];
extern const char msg_data_error[];
extern const char msg_starting[];
}
}  // namespace dunmere
