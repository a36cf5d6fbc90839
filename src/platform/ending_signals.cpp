// The ending signals caught and held off around the new index file, with
// sigaction and the thread's signal mask on POSIX systems, and with signal()
// alone on Windows, where a handler runs on a thread of its own.
#include "platform/ending_signals.h"

#include <csignal>
#include <iterator>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace {

// Whether the ending signals are caught, from guard_signals to release_signals.
bool signals_guarded = false;

} // namespace

#ifdef _WIN32

namespace {

// The signals that end the process and that a handler may catch.
constexpr int ending_signals[] = {SIGINT, SIGTERM};
// What the ending signals did before they were guarded.
void (*saved_handlers[std::size(ending_signals)])(int) = {};

} // namespace

void guard_signals(void (*handler)(int)) {
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        saved_handlers[i] = std::signal(ending_signals[i], handler);
        if (saved_handlers[i] == SIG_IGN)
            std::signal(ending_signals[i], SIG_IGN);
    }
    signals_guarded = true;
}

void release_signals() {
    if (!signals_guarded)
        return;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i)
        std::signal(ending_signals[i], saved_handlers[i]);
    signals_guarded = false;
}

/// A handler runs on a thread of its own here, and nothing can hold it off.
bool with_signals_held(const std::function<bool()> &step) {
    return step();
}

#else

namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
// What the ending signals and SIGXFSZ did before they were guarded.
struct sigaction saved_actions[std::size(ending_signals)];
struct sigaction saved_file_size_action;

sigset_t ending_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : ending_signals)
        sigaddset(&set, signal);
    return set;
}

} // namespace

/// A run under nohup keeps ignoring SIGHUP. The handler runs once: the
/// default action is back in place before it starts.
void guard_signals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = ending_signal_set();
    action.sa_flags = SA_RESETHAND;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        sigaction(ending_signals[i], nullptr, &saved_actions[i]);
        if (saved_actions[i].sa_handler != SIG_IGN)
            sigaction(ending_signals[i], &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved_file_size_action);
    signals_guarded = true;
}

void release_signals() {
    if (!signals_guarded)
        return;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i)
        sigaction(ending_signals[i], &saved_actions[i], nullptr);
    sigaction(SIGXFSZ, &saved_file_size_action, nullptr);
    signals_guarded = false;
}

bool with_signals_held(const std::function<bool()> &step) {
    sigset_t ending = ending_signal_set();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    bool result = step();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return result;
}

#endif
