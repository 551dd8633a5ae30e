// The signals that end a run from outside (SIGINT, SIGTERM, SIGHUP), held
// while PFPINST works on a game folder: it looks at them where it can stop
// without leaving the game a mix, and ends there with 128 + the signal.
#pragma once

// While one is alive, those signals are caught and remembered instead of
// ending the process; the handlers before are put back at its end.
class signal_hold {
public:
    signal_hold();
    ~signal_hold();
    signal_hold(const signal_hold &) = delete;
    signal_hold &operator=(const signal_hold &) = delete;

private:
    using handler = void (*)(int);
    handler before_[3];
};

// The first signal caught since the hold began, or 0.
int caught_signal();
// The signal's name as a user knows it: "SIGINT".
const char *signal_name(int signal);
// The exit status of a run a signal stopped.
inline int signal_status(int signal)
{
    return 128 + signal;
}
