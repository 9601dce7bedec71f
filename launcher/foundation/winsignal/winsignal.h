#pragma once
// The winSignal library: per-thread event loops, objects, signals, connections and timers.
#include "launcher/foundation/winsignal/connection_type.h"
#include "launcher/foundation/winsignal/event_loop.h"
#include "launcher/foundation/winsignal/event_loop_object.h"
#include "launcher/foundation/winsignal/event_loop_registry.h"
#include "launcher/foundation/winsignal/object.h"
#include "launcher/foundation/winsignal/signal.h"
#include "launcher/foundation/winsignal/spare_threads.h"
#include "launcher/foundation/winsignal/thread_id.h"
#include "launcher/foundation/winsignal/timer.h"
#include "launcher/foundation/winsignal/weak_flag.h"
