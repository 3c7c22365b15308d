#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class EngineProcess;

// An engine process that answered a metadata probe and now waits to run the download of the
// same link. Continuing it spares the download a second interpreter start, the engine's
// import and the match of the link against every site. A Python engine is run through a
// small driver for this; any other engine, or one the driver cannot import, runs as before.
class EngineContinuation : public QObject
{
    Q_OBJECT

public:
    // How long a parked engine waits for its download. An item that has to wait for a
    // download slot starts an engine of its own later; a parked one holds its memory.
    static constexpr std::chrono::seconds patience{5};

    // Takes a parked process (see EngineProcess::setContinuationToken).
    explicit EngineContinuation(std::unique_ptr<EngineProcess> process);
    // Ends a process nobody continued.
    ~EngineContinuation() override;

    bool isAvailable() const;
    // Hands the waiting engine its next argument list. The caller owns the process from then
    // on (delete it only after it exited); nothing when it is gone, expired or was taken.
    EngineProcess *resume(const QStringList &arguments);

    // Ends a parked process without continuing it; it deletes itself once it exited.
    static void discard(std::unique_ptr<EngineProcess> process);

    // The command that starts an engine file through the driver.
    struct Command
    {
        QString program;
        QStringList arguments;
        QByteArray token; // for EngineProcess::setContinuationToken
    };
    // The interpreter line of an engine file that is a Python program (its "#!" line, split
    // the way the kernel splits it); nothing for anything else.
    static std::optional<QStringList> pythonInterpreter(const QString &enginePath);
    static Command command(const QStringList &interpreter, const QString &enginePath,
                           const QStringList &engineArguments);
    // The driver's request line for a list of engine arguments.
    static QByteArray request(const QStringList &arguments);

private:
    std::unique_ptr<EngineProcess> m_process;
    QTimer m_expiry;
};
