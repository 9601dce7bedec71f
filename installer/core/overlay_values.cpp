#include "installer/core/overlay_values.h"

namespace zu::installer {

// Made before the library's start-up constructor fills them, whatever the link order.
__attribute__((init_priority(101))) std::string g_overlayChannelId;
__attribute__((init_priority(101))) std::string g_overlayCochannelId;

}  // namespace zu::installer
