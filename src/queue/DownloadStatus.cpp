/*
 * Classifies queue statuses and maps each one to and from the fixed text exchanged with other
 * programs. Both directions read the same table, so the two mappings always agree.
 */
#include "DownloadStatus.h"

#include <array>
#include <utility>

namespace {

// Holds one entry per enumerator. A status missing here would give an empty string from
// rawString() and could never be parsed back.
constexpr std::array<std::pair<DownloadStatus, QStringView>, 8> rawStrings{{
    {DownloadStatus::pending, u"pending"},
    {DownloadStatus::analyzing, u"analyzing"},
    {DownloadStatus::downloading, u"downloading"},
    {DownloadStatus::paused, u"paused"},
    {DownloadStatus::processing, u"processing"},
    {DownloadStatus::finished, u"finished"},
    {DownloadStatus::failed, u"failed"},
    {DownloadStatus::canceled, u"canceled"},
}};

} // namespace

bool isConcluded(DownloadStatus status)
{
    return status == DownloadStatus::finished || status == DownloadStatus::failed || status == DownloadStatus::canceled;
}

bool isActive(DownloadStatus status)
{
    switch (status) {
    case DownloadStatus::analyzing:
    case DownloadStatus::downloading:
    case DownloadStatus::processing:
        return true;
    case DownloadStatus::pending:
    case DownloadStatus::paused:
    case DownloadStatus::finished:
    case DownloadStatus::failed:
    case DownloadStatus::canceled:
        return false;
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return false;
}

QString rawString(DownloadStatus status)
{
    for (const auto &[value, raw] : rawStrings) {
        if (value == status)
            return raw.toString();
    }
    return QString();
}

std::optional<DownloadStatus> downloadStatusFromRaw(QStringView raw)
{
    for (const auto &[value, text] : rawStrings) {
        if (text == raw)
            return value;
    }
    return std::nullopt;
}
