#pragma once
// Typed signals and Connect: a signal member of a sender delivers its arguments to handlers
// that run for receivers, under one of the four connection types.
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "launcher/foundation/winsignal/connection_type.h"
#include "launcher/foundation/winsignal/object.h"
#include "launcher/foundation/winsignal/weak_flag.h"

namespace winSignal {

namespace Implementation {

template <class... Args>
class EventHandlerInterface {
public:
    virtual ~EventHandlerInterface() = default;
    virtual void call(Args... args) = 0;
};

template <class Result, class DecayedTuple, class... Args>
class EventHandler;

template <class... Decayed, class... Args>
class EventHandler<void, std::tuple<Decayed...>, Args...> : public EventHandlerInterface<Args...> {
public:
    explicit EventHandler(std::function<void(Args...)> function) : m_function(std::move(function)) {}
    void call(Args... args) override { m_function(std::forward<Args>(args)...); }

private:
    std::function<void(Args...)> m_function;
};

template <class... Args>
struct HandlerRecord {
    ConnectionKey key;
    ThreadId receiverThread;  // the receiver's owner thread when it was connected
    std::shared_ptr<EventHandlerInterface<Args...>> handler;
    ConnectionType type;
    std::weak_ptr<WeakFlag> receiverToken;  // empty when the record was added without one
    bool receiverTracked;

    // Whether a direct call may go ahead: a tracked receiver must still exist.
    bool ReceiverMayBeCalled() const { return !receiverTracked || !receiverToken.expired(); }
};

// A signal's handler records, shared with the disconnect calls that refer to it. Records are
// published as an immutable list, so an emit takes the lock only to copy one pointer.
template <class... Args>
class SignalCore : public WeakFlag {
public:
    using Records = std::vector<HandlerRecord<Args...>>;

    // Inserts a record unless `key` is present; returns whether it did. Any thread.
    bool AddHandler(HandlerRecord<Args...> record) {
        std::unique_lock<std::shared_mutex> lock(m_lock);
        if (m_records && Find(*m_records, record.key) != m_records->end())
            return false;
        auto next = m_records ? std::make_shared<Records>(*m_records) : std::make_shared<Records>();
        next->push_back(std::move(record));
        m_records = std::move(next);
        return true;
    }

    // Removes the record of `key` if present. Any thread.
    void RemoveHandler(const ConnectionKey& key) {
        std::shared_ptr<const Records> old;  // released after the lock: handlers may die with it
        std::unique_lock<std::shared_mutex> lock(m_lock);
        if (!m_records)
            return;
        auto found = Find(*m_records, key);
        if (found == m_records->end())
            return;
        auto next = std::make_shared<Records>();
        next->reserve(m_records->size() - 1);
        for (auto it = m_records->begin(); it != m_records->end(); ++it) {
            if (it != found)
                next->push_back(*it);
        }
        old = std::move(m_records);
        if (!next->empty())
            m_records = std::move(next);
    }

    // Returns the current records (null when none). Any thread.
    std::shared_ptr<const Records> Snapshot() const {
        std::shared_lock<std::shared_mutex> lock(m_lock);
        return m_records;
    }

private:
    static typename Records::const_iterator Find(const Records& records, const ConnectionKey& key) {
        return std::find_if(records.begin(), records.end(),
                            [&key](const HandlerRecord<Args...>& r) { return r.key == key; });
    }

    mutable std::shared_mutex m_lock;
    std::shared_ptr<const Records> m_records;
};

}  // namespace Implementation

template <class... Args>
class Signal {
public:
    Signal() : m_core(std::make_shared<Implementation::SignalCore<Args...>>()) {}
    // Drops every handler record; disconnect calls that still refer to them find them gone.
    ~Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    // Delivers the arguments to every connected handler, in no defined order. The records are
    // copied first and delivered outside the lock, so a direct handler may emit again, connect
    // or disconnect. A handler whose receiver has gone is not called; posted and sent calls
    // carry their own handler and argument copies and check the receiver again when they run,
    // since it may be deleted on its own thread while they wait. Any thread.
    void Emit(const Args&... args) {
        const auto records = m_core->Snapshot();
        if (!records)
            return;
        for (const auto& record : *records) {
            Implementation::Deliver(
                record.receiverThread, record.type,
                [&] {
                    if (record.ReceiverMayBeCalled())
                        record.handler->call(args...);
                },
                [&] {
                    return std::function<void()>(
                        [record, values = std::tuple<std::decay_t<Args>...>(args...)] {
                            if (!record.ReceiverMayBeCalled())
                                return;
                            std::apply([&record](const auto&... v) { record.handler->call(v...); }, values);
                        });
                });
        }
    }

    // Inserts a handler record unless `key` is connected already; returns whether it did.
    // Any thread.
    bool AddHandler(const Implementation::ConnectionKey& key,
                    std::shared_ptr<Implementation::EventHandlerInterface<Args...>> handler,
                    ThreadId receiverThread, ConnectionType type,
                    std::weak_ptr<WeakFlag> receiverToken = {}) {
        const bool noToken = !receiverToken.owner_before(std::weak_ptr<WeakFlag>()) &&
                             !std::weak_ptr<WeakFlag>().owner_before(receiverToken);
        return m_core->AddHandler(
            {key, receiverThread, std::move(handler), type, std::move(receiverToken), !noToken});
    }

    // Removes the record of `key` if present. Any thread.
    void RemoveHandler(const Implementation::ConnectionKey& key) { m_core->RemoveHandler(key); }

    // Returns a weak reference to this signal's life token. Any thread.
    std::weak_ptr<Implementation::SignalCore<Args...>> LifeToken() const { return m_core; }

private:
    std::shared_ptr<Implementation::SignalCore<Args...>> m_core;
};

// Connects `sender`'s signal member to `handler`, run for `receiver` under `type`. The same
// handler type of the same receiver is connected to one signal at most once (later calls are
// ignored). The connection ends when either side disconnects or is destroyed. Any thread.
template <class Sender, class Receiver, class Declaring, class Handler, class... Args>
void Connect(Sender* sender, Signal<Args...> Declaring::*signal, Receiver* receiver, Handler&& handler,
             ConnectionType type) {
    using namespace Implementation;
    static_assert(std::is_base_of<Object, Sender>::value, "the sender must be a winSignal::Object");
    static_assert(std::is_base_of<Object, Receiver>::value, "the receiver must be a winSignal::Object");

    Signal<Args...>& sig = sender->*signal;
    const Object* senderObject = sender;
    const Object* receiverObject = receiver;
    const SignalIdentity signalId{
        senderObject, reinterpret_cast<const char*>(&sig) - reinterpret_cast<const char*>(senderObject)};
    const void* handlerId = &HandlerTypeTag<std::decay_t<Handler>>::id;
    const ConnectionKey key{receiverObject, handlerId};

    const std::shared_ptr<ConnectionBook>& senderBook = ObjectAccess::Book(*senderObject);
    const std::shared_ptr<ConnectionBook>& receiverBook = ObjectAccess::Book(*receiverObject);

    sig.AddHandler(key,
                   std::make_shared<EventHandler<void, std::tuple<std::decay_t<Args>...>, Args...>>(
                       std::function<void(Args...)>(std::forward<Handler>(handler))),
                   receiverObject->OwnerThreadId(), type, receiverBook);

    std::weak_ptr<SignalCore<Args...>> weakSignal = sig.LifeToken();
    std::weak_ptr<ConnectionBook> weakSenderBook = senderBook;
    std::weak_ptr<ConnectionBook> weakReceiverBook = receiverBook;

    // Run when the sender disconnects: its signal stops delivering, the receiver forgets it.
    std::function<void()> undoAsSender = [weakSignal, weakReceiverBook, signalId, key] {
        if (auto core = weakSignal.lock())
            core->RemoveHandler(key);
        if (auto book = weakReceiverBook.lock()) {
            std::unique_lock<std::shared_mutex> lock(book->lock);
            auto entry = book->receiverConnections.find(signalId);
            if (entry != book->receiverConnections.end()) {
                entry->second.erase(key.handler);
                if (entry->second.empty())
                    book->receiverConnections.erase(entry);
            }
        }
    };
    // Run when the receiver disconnects: the signal drops the record, the sender forgets it.
    std::function<void()> undoAsReceiver = [weakSignal, weakSenderBook, key] {
        if (auto core = weakSignal.lock())
            core->RemoveHandler(key);
        if (auto book = weakSenderBook.lock()) {
            std::unique_lock<std::shared_mutex> lock(book->lock);
            book->senderConnections.erase(key);
        }
    };

    {
        std::unique_lock<std::shared_mutex> lock(senderBook->lock);
        senderBook->senderConnections[key] = std::move(undoAsSender);
    }
    {
        std::unique_lock<std::shared_mutex> lock(receiverBook->lock);
        receiverBook->receiverConnections[signalId].emplace(handlerId, std::move(undoAsReceiver));
    }
}

}  // namespace winSignal
