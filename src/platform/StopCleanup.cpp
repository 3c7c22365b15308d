#include "StopCleanup.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace StopCleanup {

namespace {

// Plain buffers a signal handler may read, published by the flags only once complete. The
// one process-wide state, because a signal handler is given no context of its own.
char g_files[2][PATH_MAX];
volatile sig_atomic_t g_fileCount = 0;
volatile sig_atomic_t g_child = 0;

constexpr int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t stopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : stopSignals)
        sigaddset(&set, signalNumber);
    return set;
}

void onStop(int signalNumber)
{
    for (sig_atomic_t i = 0; i < g_fileCount; ++i)
        ::unlink(g_files[i]);
    if (g_child > 0)
        ::kill(pid_t(g_child), SIGTERM);
    // The signal stays blocked until the handler returns; then its default action ends us.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

void publish()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

} // namespace

void install()
{
    struct sigaction action{};
    action.sa_handler = onStop;
    // All three wait while one is handled, so the clean-up runs once and whole.
    action.sa_mask = stopSignalSet();
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : stopSignals)
        ::sigaction(signalNumber, &action, nullptr);
}

Files::Files(const QByteArray &first, const QByteArray &second)
{
    g_fileCount = 0;
    publish();
    sig_atomic_t count = 0;
    for (const QByteArray &path : {first, second}) {
        // A longer path cannot have been created anyway.
        if (path.isEmpty() || path.size() >= PATH_MAX)
            continue;
        std::memcpy(g_files[count], path.constData(), size_t(path.size()) + 1);
        ++count;
    }
    publish();
    g_fileCount = count;
    publish();
}

Files::~Files()
{
    g_fileCount = 0;
    publish();
}

Child::Child(qint64 pid)
{
    g_child = pid > 0 && pid <= INT_MAX ? sig_atomic_t(pid) : 0;
    publish();
}

Child::~Child()
{
    g_child = 0;
    publish();
}

Deferred::Deferred()
{
    const sigset_t set = stopSignalSet();
    ::sigprocmask(SIG_BLOCK, &set, &m_previous);
}

Deferred::~Deferred()
{
    ::sigprocmask(SIG_SETMASK, &m_previous, nullptr);
}

} // namespace StopCleanup
