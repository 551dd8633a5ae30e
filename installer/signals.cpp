/*
 * Turns termination signals into a flag that the handler sets and the run polls through
 * caught_signal.
 */
#include "signals.h"

#include <csignal>

static volatile std::sig_atomic_t caught = 0;

#ifdef SIGHUP
static const int held[3] = {SIGINT, SIGTERM, SIGHUP};
#else
static const int held[3] = {SIGINT, SIGTERM, 0}; // Windows has no SIGHUP
#endif

extern "C" void remember_signal(int signal)
{
    if (caught == 0)
        caught = signal;
    std::signal(signal, remember_signal); // Windows puts the default back
}

signal_hold::signal_hold()
{
    // Cleared before the handlers go in, so a signal arriving during the loop is kept.
    caught = 0;
    for (int i = 0; i < 3; i++)
        before_[i] = held[i] ? std::signal(held[i], remember_signal) : SIG_DFL;
}

signal_hold::~signal_hold()
{
    // SIG_ERR means the handler was never replaced, so there is nothing to put back.
    for (int i = 0; i < 3; i++)
        if (held[i] && before_[i] != SIG_ERR)
            std::signal(held[i], before_[i]);
}

int caught_signal()
{
    // Stays set after the hold ends, until another begins.
    return caught;
}

const char *signal_name(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP:
        return "SIGHUP";
#endif
    default:
        return "a signal";
    }
}
