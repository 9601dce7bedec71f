#pragma once
// Weak callbacks: a callable bound to its owner's life token does nothing once the owner is gone.
// Windows and controls derive from SupportWeakCallback.
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace ui {

struct WeakFlag {};

template <typename F>
class WeakCallback {
public:
    WeakCallback(std::weak_ptr<WeakFlag> flag, F f) : m_flag(std::move(flag)), m_f(std::move(f)) {}

    // Calls the wrapped callable while its owner lives; otherwise returns a default value.
    // Owner's thread.
    template <typename... Args>
    auto operator()(Args&&... args) const {
        using R = decltype(m_f(std::forward<Args>(args)...));
        if (m_flag.expired()) {
            if constexpr (std::is_void_v<R>) {
                return;
            } else {
                return R{};
            }
        }
        return m_f(std::forward<Args>(args)...);
    }

    bool Expired() const { return m_flag.expired(); }

private:
    std::weak_ptr<WeakFlag> m_flag;
    F m_f;
};

class SupportWeakCallback {
public:
    virtual ~SupportWeakCallback() = default;

    // Returns the owner's life token, expired once the owner is destroyed. No I/O; owner's thread.
    std::weak_ptr<WeakFlag> GetWeakFlag() {
        if (!m_weakFlag) {
            m_weakFlag = std::make_shared<WeakFlag>();
        }
        return m_weakFlag;
    }

    // Wraps f so that it does nothing after this object is gone. No I/O; owner's thread.
    template <typename F>
    WeakCallback<F> ToWeakCallback(F f) {
        return WeakCallback<F>(GetWeakFlag(), std::move(f));
    }

protected:
    // Expires every weak callback handed out so far (before members they use are torn down).
    void CancelWeakCallbacks() { m_weakFlag.reset(); }

private:
    std::shared_ptr<WeakFlag> m_weakFlag;
};

}  // namespace ui
