#pragma once
// Base of every worker class: it belongs to one thread (its owner), keeps the book of its
// connections as sender and as receiver, and can run calls or be deleted on its own thread.
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "launcher/foundation/winsignal/connection_type.h"
#include "launcher/foundation/winsignal/thread_id.h"
#include "launcher/foundation/winsignal/weak_flag.h"

namespace winSignal {

class Object;

namespace Implementation {

struct ObjectAccess;

// A signal member of a sender: the sender and the member's offset inside it.
struct SignalIdentity {
    const Object* sender;
    std::ptrdiff_t offset;
    bool operator==(const SignalIdentity& o) const { return sender == o.sender && offset == o.offset; }
};

// A connection of one signal: the receiver and the identity of the handler's type.
struct ConnectionKey {
    const Object* receiver;
    const void* handler;
    bool operator==(const ConnectionKey& o) const { return receiver == o.receiver && handler == o.handler; }
};

struct IdentityHash {
    std::size_t operator()(const SignalIdentity& s) const {
        return std::hash<const void*>()(s.sender) * 31u + std::hash<std::ptrdiff_t>()(s.offset);
    }
    std::size_t operator()(const ConnectionKey& k) const {
        return std::hash<const void*>()(k.receiver) * 31u + std::hash<const void*>()(k.handler);
    }
};

// One address per handler type: the handler identity of the connection key.
template <class Handler>
struct HandlerTypeTag {
    static constexpr char id = 0;
};

// An object's connection book, shared so that the other side's disconnect calls can reach it
// safely while the object is being destroyed on another thread. It is the object's life token.
class ConnectionBook : public WeakFlag {
public:
    std::shared_mutex lock;
    // As receiver: per signal, per handler identity, the call that undoes the connection.
    std::unordered_map<SignalIdentity, std::map<const void*, std::function<void()>>, IdentityHash>
        receiverConnections;
    // As sender: per connection key, the call that undoes the connection.
    std::unordered_map<ConnectionKey, std::function<void()>, IdentityHash> senderConnections;
};

}  // namespace Implementation

class Object {
public:
    // Owner thread := the constructing thread. No I/O; any thread.
    Object();
    // Disconnects everything. Delete an object that may have queued calls with DeleteLater.
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Returns the id of the thread whose loop runs this object's queued calls. Any thread.
    ThreadId OwnerThreadId() const { return m_ownerThread.load(std::memory_order_acquire); }

    // Returns a weak reference to this object's life token. Any thread.
    std::weak_ptr<WeakFlag> LifeToken() const { return m_book; }

    // Undoes every connection in which this object is sender or receiver. Any thread.
    void DisconnectAll();

    // Disconnects everything now and deletes the object on its owner thread after the calls
    // already queued there (at once when that thread has no loop). Any thread.
    void DeleteLater();

    // Runs `f` for this object under `type`, the receiver's thread being the owner thread.
    // Any thread.
    template <class F>
    void InvokeMethod(F&& f, ConnectionType type);

protected:
    // Moves the object to another thread (an EventLoopObject adopts its loop thread).
    void SetOwnerThreadId(ThreadId threadId) { m_ownerThread.store(threadId, std::memory_order_release); }

    // Disconnects everything and ends the life token, so that signal deliveries still queued for
    // this object are dropped instead of reaching members already destroyed. For destructors
    // that drain the owner loop; no connection may be made to the object afterwards. Owner
    // thread or the destroying thread.
    void RetireLifeToken();

private:
    friend struct Implementation::ObjectAccess;

    std::atomic<ThreadId> m_ownerThread;
    std::shared_ptr<Implementation::ConnectionBook> m_book;
};

namespace Implementation {
// Lets Connect reach an object's connection book.
struct ObjectAccess {
    static const std::shared_ptr<ConnectionBook>& Book(const Object& object) { return object.m_book; }
};
}  // namespace Implementation

template <class F>
void Object::InvokeMethod(F&& f, ConnectionType type) {
    std::function<void()> call(std::forward<F>(f));
    Implementation::Deliver(
        OwnerThreadId(), type, [&call] { call(); }, [&call] { return std::move(call); });
}

}  // namespace winSignal
