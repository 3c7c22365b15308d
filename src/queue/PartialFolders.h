#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

struct DownloadOptions;

// The items' partial-files folders in "<output folder>/.kestro-partials". Each folder holds a
// record, "resume.json": the link, the options that shape the files, what identified the
// resource when the folder was made, what the queue showed of the item, and the owner (process
// id and start time, so that a recycled process id does not count as alive). A later run of the
// same link with the same options continues in a leftover whose owner is gone, but only when
// the resource is still the same one; a leftover of a changed resource is removed. A folder
// whose owner lives is never touched. Claims hold the parent folder's lock, so two programs
// never take the same leftover.
namespace PartialFolders {

inline constexpr char16_t recordName[] = u"resume.json";
// Records are small; anything larger is not one of ours.
inline constexpr qint64 recordLimit = 65536;

// What the queue shows of an item, kept so that an interrupted download can be listed again.
struct Context
{
    QString title;
    QString site;
    std::optional<QString> playlistTitle;
    std::optional<int> playlistIndex; // 1-based
    // What the engine's information said about the resource (see VideoMetadata::identity).
    QJsonObject identity;
};

struct Record
{
    QString url;
    QJsonObject fingerprint;
    qint64 pid = 0;
    QString started;
    Context context;
    // False for records of versions that did not note the resource's identity: such a folder
    // can never be shown to hold the same resource, so it is never continued.
    bool hasIdentity = false;
    // The sizes the server announced for the files of the runs on these partial files.
    QList<qint64> sizes;
};

// A folder whose owner has ended, now claimed by this process.
struct Interrupted
{
    QUuid id;
    QString directory;
    Record record;
    qint64 downloadedBytes = 0;
};

// What of a run must match for its partial files to be continued.
QJsonObject fingerprint(const DownloadOptions &options);

// The record of a folder, checked strictly; nothing when it is missing, too large or malformed.
std::optional<Record> readRecord(const QString &directory);

// Makes an item's folder ready before its engine starts: the folder as this program left it,
// or a matching leftover moved to its place (also when the folder holds only the analysis's
// probe document, which then goes along), or a new folder; then records this program as its
// owner. A folder (its own or a leftover) made for another link, other options or another
// version of the resource is removed, so the engine starts afresh. True when a leftover was
// taken. Never throws: without a record the engine starts afresh.
bool prepare(const QString &temporaryDirectory, const QString &url, const QJsonObject &fingerprint,
             const Context &context);

inline constexpr qsizetype announcedLimit = 16;
// Notes in the folder's record the sizes the server announced; false when it could not.
bool noteSizes(const QString &temporaryDirectory, const QList<qint64> &sizes);

// Empties a folder whose partial files belong to another version of the resource, keeping its
// record (without the announced sizes) and the probe's document. False when something stays.
bool discardPartialFiles(const QString &temporaryDirectory);

// The folders below "<outputDir>/.kestro-partials" whose owner has ended and whose record is
// valid, each claimed for this process (so nobody else takes it meanwhile), newest first.
// Folders without a valid record and folders of a living owner are neither listed nor touched,
// except that a folder holding nothing but a probe document too old to start from is removed,
// and such a document goes from every folder claimed.
// Blocking file work: run it off the main thread.
QList<Interrupted> claimInterrupted(const QString &outputDir);

} // namespace PartialFolders
