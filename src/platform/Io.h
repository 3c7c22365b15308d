#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/stat.h>
#include <utility>
#include <variant>

// The one way the programs write, read and make files: whole-file replacement that is checked at
// every step, reads with a size cap, and mkdir -p. Every failure names the error number and the
// path it concerns, so callers can turn it into their own message or a FileError.
namespace Io {

struct Failure
{
    // The step that failed. A caller may need it: a file that could not even be created is
    // reported differently from a disk that filled up while writing.
    enum class Step { open, status, read, create, write, sync, close, rename, makeFolder };

    int errorNumber = 0;
    QString path;
    Step step = Step::open;

    // The system's text for the error, then the path.
    QString description() const;
};

// A value or the failure that prevented it.
template <typename T>
class Result
{
public:
    Result(T value) : m_state(std::move(value)) {}
    Result(Failure failure) : m_state(std::move(failure)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T &value() const { return std::get<0>(m_state); }
    const T &operator*() const { return value(); }
    const T *operator->() const { return &value(); }
    const Failure &failure() const { return std::get<1>(m_state); }

private:
    std::variant<T, Failure> m_state;
};

template <>
class Result<void>
{
public:
    Result() = default;
    Result(Failure failure) : m_failure(std::move(failure)) {}

    bool ok() const { return !m_failure; }
    explicit operator bool() const { return ok(); }
    const Failure &failure() const { return *m_failure; }

private:
    std::optional<Failure> m_failure;
};

struct SaveOptions
{
    // The file's rights. Without one, an existing file keeps its own and a new file gets 0666
    // less the umask.
    std::optional<mode_t> mode;
    // A symbolic link at the path: its target is written (true), or the link itself is replaced.
    bool followLink = true;
};

// Replaces the file in one step: the data goes to a new file beside it, which is written,
// synced to the disk and closed, each step checked, and only then renamed over the old one.
// A reader sees the old content or the new, and a full disk leaves the old file as it was. The
// temporary file never outlives the call. The parent folder must exist (see makePath).
Result<void> saveToFile(const QString &path, const QByteArray &data, const SaveOptions &options = {});

enum class ReadFlag { followLink, noFollowLink };

// The content of a regular file of at most maxSize bytes: EFBIG when it is larger (also when it
// grew while being read), EISDIR for a folder, EINVAL for anything else that is not a regular
// file. A FIFO planted under the name fails rather than hanging. When `opened` is given it
// receives the status of the file that was read, for checks that must not race with a swap of
// the path.
Result<QByteArray> readFile(const QString &path, qint64 maxSize, ReadFlag flag = ReadFlag::followLink,
                            struct stat *opened = nullptr);

// mkdir -p. Missing folders are made with `mode` (less the umask), and each one made is appended
// to `made` when given, so that an undo can take them away. A file standing where a folder
// should be gives ENOTDIR naming that file. Another process making the same folder meanwhile is
// no failure.
Result<void> makePath(const QString &path, mode_t mode = 0777, QStringList *made = nullptr);

// Whether a folder is at the path, following links.
bool isDirectory(const QString &path);

} // namespace Io
