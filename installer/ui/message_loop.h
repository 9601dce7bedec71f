#pragma once
// Window handles, posted and sent messages, window timers and the message loop of the plug-in's
// window toolkit. Every window belongs to the thread that registered it (its owner thread, which
// runs the Qt event loop); other threads reach it only through these calls.
//
// Sound delivery rules, where the real window system leaves holes:
// - a post to a dead window (or one that dies before the message is handled) hands the payload
//   to the deleter given with the post, so heap payloads are never lost;
// - a send from another thread waits for the owner thread to handle it and returns 0 when the
//   window dies or the owner's message loop stops first, so a sender never hangs.
#include <functional>
#include <memory>

#include "installer/ui/window_types.h"

namespace ui {

// What a registered window receives. Called on the owner thread only.
class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    virtual LRESULT DispatchWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};

// Frees the lParam of a posted message that no window received.
using PayloadDeleter = void (*)(LPARAM);

// Returns a fresh handle for target, owned by the calling thread. No I/O; owner thread.
HWND RegisterWindowHandle(MessageTarget* target);

// Removes the handle: its timers stop, its queued posts are freed, waiting senders get 0.
// No I/O; owner thread.
void UnregisterWindowHandle(HWND hwnd);

// Returns whether hwnd names a live window. No I/O; any thread.
bool IsWindow(HWND hwnd);

// Returns the live window's target, or null. No I/O; owner thread (the target may die otherwise).
MessageTarget* FindWindowTarget(HWND hwnd);

// Queues the message for the window's owner thread and returns at once; false (and the payload
// given to deleter) when the window is dead or its loop has stopped. No I/O; any thread.
bool PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter = nullptr);

// Posts a heap object as lParam; the receiver takes ownership with
// std::unique_ptr<T>(reinterpret_cast<T*>(lParam)).
template <typename T>
bool PostOwnedMessage(HWND hwnd, UINT msg, WPARAM wParam, std::unique_ptr<T> payload) {
    return PostMessageW(hwnd, msg, wParam, reinterpret_cast<LPARAM>(payload.release()),
                        [](LPARAM p) { delete reinterpret_cast<T*>(p); });
}

// Handles the message on the owner thread and returns its result. On the owner thread it is a
// direct call; from another thread it blocks until handled, or returns 0 when the window dies or
// its owner's loop stops first. The calling thread must not itself own windows that the owner
// thread sends to while it waits. Any thread.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Starts (or restarts) a repeating WM_TIMER with wParam = id every elapseMs on the window's
// owner thread; returns id, or 0 when the window is dead. Any thread.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs);

// Stops the window's timer; false when there is none. Owner thread.
bool KillTimer(HWND hwnd, UINT_PTR id);

// Runs the calling thread's message loop until PostQuitMessage on this thread; returns the exit
// code. When it stops, waiting senders get 0 and queued posts are freed. Blocking; any thread
// that owns windows (the Qt GUI thread for windows with a surface).
int RunMessageLoop();

// Ends the calling thread's message loop (the one running, or the next one at once). Owner thread.
void PostQuitMessage(int exitCode);

// Runs fn on the window's owner thread after the messages already queued for it; false when the
// window is dead. Any thread.
bool PostTaskToWindowThread(HWND hwnd, std::function<void()> fn);

}  // namespace ui
