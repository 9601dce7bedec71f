#pragma once

namespace winSignal {

// Life token: an object or signal owns one through a shared pointer; holders of a weak
// reference learn whether the owner still exists.
class WeakFlag {
public:
    virtual ~WeakFlag() = default;
};

}  // namespace winSignal
