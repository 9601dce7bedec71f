#pragma once
// The analytics vocabulary lives with the kit, shared by every deliverable.
#include "analytics/data_track_keys.h"
