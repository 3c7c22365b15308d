#pragma once

#include <QByteArray>

#include <csignal>

// What a stop signal (SIGTERM, SIGINT, SIGHUP) must undo in a helper program before the program
// ends as the signal would: files of an exchange in flight that nobody would take any more, and
// a child started for it. The handler calls nothing but unlink(2), kill(2), signal(2) and
// raise(3). For single-threaded programs without an event loop (KestroMCP, KestroBridge).
namespace StopCleanup {

// Installs the handler for the three signals; once, early in main().
void install();

// While one lives, a stop signal removes its files (at most two). Its end only disarms.
class Files
{
public:
    explicit Files(const QByteArray &first, const QByteArray &second = {});
    ~Files();
    Files(const Files &) = delete;
    Files &operator=(const Files &) = delete;
};

// While one lives, a stop signal also sends SIGTERM to this child.
class Child
{
public:
    explicit Child(qint64 pid);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
};

// Holds the three signals back while it lives, so that a file and the Files that removes it
// come into being together; a signal that arrived meanwhile is handled when it goes.
class Deferred
{
public:
    Deferred();
    ~Deferred();
    // The mask from before, for a child started meanwhile to start with.
    const sigset_t &previous() const { return m_previous; }
    Deferred(const Deferred &) = delete;
    Deferred &operator=(const Deferred &) = delete;

private:
    sigset_t m_previous;
};

} // namespace StopCleanup
