#include "launcher/foundation/winsignal/object.h"

namespace winSignal {

Object::Object()
    : m_ownerThread(CurrentThreadId()), m_book(std::make_shared<Implementation::ConnectionBook>()) {}

Object::~Object() {
    DisconnectAll();
}

void Object::DisconnectAll() {
    // Undo calls run on a private copy, outside the book's lock: they take the other sides'
    // locks, and two objects disconnecting from each other on two threads must not deadlock.
    // The book is emptied because every undo call is done once it has run.
    decltype(m_book->receiverConnections) asReceiver;
    decltype(m_book->senderConnections) asSender;
    {
        std::unique_lock<std::shared_mutex> lock(m_book->lock);
        asReceiver.swap(m_book->receiverConnections);
        asSender.swap(m_book->senderConnections);
    }
    for (auto& signalEntry : asReceiver) {
        for (auto& handlerEntry : signalEntry.second)
            handlerEntry.second();
    }
    for (auto& connection : asSender)
        connection.second();
}

void Object::RetireLifeToken() {
    DisconnectAll();
    m_book = std::make_shared<Implementation::ConnectionBook>();
}

void Object::DeleteLater() {
    DisconnectAll();
    // Whoever drops the last copy deletes: the loop after running the call, the loop thread when
    // the call is dropped unrun as the loop ends, or this thread when nothing can take it.
    std::shared_ptr<Object> deleteWhenDropped(this);
    if (std::shared_ptr<EventLoop> loop = EventLoopRegistry::instance().find(OwnerThreadId())) {
        loop->PostCall([self = std::move(deleteWhenDropped)]() mutable { self.reset(); });
    }
}

}  // namespace winSignal
