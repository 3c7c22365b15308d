#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>
#include <sys/types.h>

// The metadata probe's JSON document of one video, kept as a private file in the item's
// partial-files folder so that its download starts from it instead of extracting the link a
// second time. The document may carry the page's cookies: the program never reads it back or
// logs it, and it goes with the folder.
class ProbeDocument
{
public:
    using Clock = std::chrono::steady_clock;

    // Media addresses in a document expire (signed ones often within hours, some sooner): a
    // download that starts later than this after the probe extracts the link again.
    static constexpr std::chrono::seconds freshness{600};
    static constexpr QStringView fileName = u"probe.info.json";

    // Writes the document into the folder (made private, with its parent, when missing),
    // replacing one written before. Nothing when the folder is not a real folder of this user
    // or a step fails; nothing is left behind then.
    static std::optional<ProbeDocument> store(const QString &folder, const QByteArray &document,
                                              Clock::time_point now = Clock::now());

    QString path() const { return m_path; }
    // Younger than the freshness bound and still the very file that was written.
    bool isUsable(Clock::time_point now = Clock::now()) const;
    // Deletes the file when it is still the one written. Never fails.
    void remove() const;

private:
    ProbeDocument() = default;
    bool isIntact() const;

    QString m_path;
    Clock::time_point m_written;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    qint64 m_size = 0;
};
