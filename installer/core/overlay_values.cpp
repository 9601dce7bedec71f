#include "installer/core/overlay_values.h"

namespace zu::installer {

std::string g_overlayChannelId;
std::string g_overlayCochannelId;

}  // namespace zu::installer
