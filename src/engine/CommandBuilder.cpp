/*
 * Builds the argument lists that the download engine is started with. runtimeArguments pins the
 * engine's environment: no user config, no plugin folders, the deno in the tools folder and the
 * tools folder for ffmpeg. networkArguments adds cookies, headers and, for some hosts, browser
 * impersonation. sessionArguments adds the plugin postprocessor and cookie file of a handed-over
 * browser session. downloadArguments joins these in that order with progress, output, retry and
 * format options, and ends with the link or the probe's document.
 */
#include "CommandBuilder.h"

#include <QUrl>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Sites whose pages answer only a browser-like client.
constexpr QStringView impersonationSites[] = {
    u"vimeo.com", u"vimeo.net", u"vimeo.org",
    u"tiktok.com", u"tiktok.net", u"tiktok.org",
};

} // namespace

CommandBuilder::CommandBuilder(const QString &toolsDirectory, const QString &pluginsDirectory, bool canImpersonate)
    : m_toolsDirectory(toolsDirectory)
    , m_pluginsDirectory(pluginsDirectory)
    , m_canImpersonate(canImpersonate)
{
}

bool CommandBuilder::listsChromeTarget(const QString &table)
{
    // Rows follow a line of dashes: client (e.g. "Chrome-131"), OS, source; a target whose
    // HTTP client is missing has a source ending in "(unavailable)".
    bool inRows = false;
    for (const QString &line : table.split(u'\n')) {
        const QString row = line.trimmed();
        if (!inRows) {
            // The dashes line itself is not a row. A table without one yields no rows, so the
            // result is false.
            inRows = row.startsWith(u"---"_s);
            continue;
        }
        // SectionSkipEmpty takes the first word even after leading or repeated spaces, and
        // lowering the case lets "Chrome-131" match "chrome-".
        const QString client = row.section(u' ', 0, 0, QString::SectionSkipEmpty).toLower();
        if ((client == u"chrome"_s || client.startsWith(u"chrome-"_s)) && !row.endsWith(u"(unavailable)"_s))
            return true;
    }
    return false;
}

QStringList CommandBuilder::runtimeArguments() const
{
    // --no-js-runtimes clears the engine's own runtime choice before --js-runtimes names the one
    // in the tools folder.
    return {
        u"--ignore-config"_s,
        u"--no-plugin-dirs"_s,
        u"--no-js-runtimes"_s,
        u"--js-runtimes"_s,
        u"deno:"_s + m_toolsDirectory + u"/deno"_s,
        u"--ffmpeg-location"_s,
        m_toolsDirectory,
    };
}

QStringList CommandBuilder::networkArguments(const QString &url, const QString &cookiesBrowser,
                                             const std::optional<QString> &referer,
                                             const std::optional<QString> &userAgent) const
{
    QStringList arguments;
    // "none" means no browser store. downloadArguments passes it whenever a session cookie file is
    // given, so the two cookie sources are never combined.
    if (cookiesBrowser != u"none"_s)
        arguments << u"--cookies-from-browser"_s << cookiesBrowser;
    if (referer)
        arguments << u"--referer"_s << *referer;
    if (userAgent)
        arguments << u"--user-agent"_s << *userAgent;

    // The same tolerant parse that accepted the link into the queue.
    const QUrl parsed(url);
    // A link that does not parse gives an empty host and so never impersonates.
    const QString host = parsed.isValid() ? parsed.host().toLower() : QString();
    if (m_canImpersonate && !host.isEmpty()) {
        for (const QStringView site : impersonationSites) {
            // "player.vimeo.com" ends with "vimeo.com" and has a dot before it, so it matches.
            // "notvimeo.com" has a "t" there and does not. The index stays in range because
            // endsWith without equality means the host is longer than the site.
            if (host == site || (host.endsWith(site) && host[host.size() - site.size() - 1] == u'.')) {
                arguments << u"--impersonate"_s << u"chrome"_s;
                break;
            }
        }
    }
    return arguments;
}

QStringList CommandBuilder::sessionArguments(const std::optional<QString> &sessionCookieFile) const
{
    if (!sessionCookieFile)
        return {};
    QStringList arguments{
        u"--plugin-dirs"_s, m_pluginsDirectory,
        u"--use-postprocessor"_s, sessionGuardPostprocessor.toString(),
        u"--cookies"_s, *sessionCookieFile,
    };
    // A session run impersonates whatever the host, unlike networkArguments.
    if (m_canImpersonate)
        arguments << u"--impersonate"_s << u"chrome"_s;
    return arguments;
}

bool CommandBuilder::isAcceptedTemplate(const QString &filenameTemplate)
{
    // Refuses "-", absolute and home-relative templates. A ".." is refused only as a whole
    // component: "a/../b" fails, "a..b/c" passes.
    if (filenameTemplate.isEmpty() || filenameTemplate == u"-"_s || filenameTemplate.startsWith(u'/')
        || filenameTemplate.startsWith(u'~'))
        return false;
    const QStringList pieces = filenameTemplate.split(u'/', Qt::SkipEmptyParts);
    return !pieces.contains(u".."_s);
}

QStringList CommandBuilder::downloadArguments(const DownloadOptions &options,
                                              const std::optional<QString> &sessionCookieFile) const
{
    // With a temporary folder the engine's home is "<temp>/complete" and the template is made
    // explicitly relative to it.
    const bool staged = options.temporaryDirectory.has_value();
    const QString home = staged ? *options.temporaryDirectory + u'/' + completeFolderName : options.outputDir;
    const QString outputTemplate = staged ? u"./"_s + options.filenameTemplate : options.filenameTemplate;
    // 0 becomes 1 and 32 becomes 16.
    const int fragments = std::clamp(options.concurrentFragments, 1, 16);

    QStringList arguments = runtimeArguments();
    // A session cookie file replaces the browser's store.
    arguments << networkArguments(options.url, sessionCookieFile ? u"none"_s : options.cookiesBrowser,
                                  options.referer, options.userAgent);
    arguments << sessionArguments(sessionCookieFile);
    arguments << u"--newline"_s << u"--no-color"_s
              << u"--progress-template"_s << downloadProgressTemplate.toString()
              << u"--progress-template"_s << postprocessProgressTemplate.toString()
              << u"-f"_s << options.formatSelector
              << u"-P"_s << u"home:"_s + home
              << u"-o"_s << outputTemplate
              << u"--no-playlist"_s << u"--windows-filenames"_s << u"--continue"_s
              << u"--retries"_s << u"10"_s << u"--fragment-retries"_s << u"10"_s
              // Without a pause the retries are spent within a fraction of a second, so a
              // short outage of the server would fail the download.
              << u"--retry-sleep"_s << u"http:exp=1:30"_s << u"--retry-sleep"_s << u"fragment:exp=1:30"_s
              // The engine would otherwise skip a fragment that stays missing after the retries
              // and end with success: a shorter file reported as finished.
              << u"--abort-on-unavailable-fragments"_s
              << u"--concurrent-fragments"_s << QString::number(fragments);
    if (staged) {
        const QString outputList = *options.temporaryDirectory + u'/' + outputListName;
        // The print options would switch on simulation and quiet mode, so the three flags after
        // temp undo that. The list's path is itself a template, so every "%" is doubled to stay
        // literal.
        arguments << u"-P"_s << u"temp:"_s + *options.temporaryDirectory
                  << u"--no-simulate"_s << u"--no-quiet"_s << u"--progress"_s
                  << u"--print-to-file"_s << u"after_move:%(filepath)j"_s
                  << QString(outputList).replace(u"%"_s, u"%%"_s);
    }
    // Audio extraction wins over forcing MP4 when both are set.
    if (options.audioOnly)
        arguments << u"-x"_s << u"--audio-format"_s << options.audioFormat << u"--audio-quality"_s << u"0"_s;
    else if (options.forceMP4)
        arguments << u"--merge-output-format"_s << u"mp4"_s << u"--remux-video"_s << u"mp4"_s;
    if (options.subtitles)
        arguments << u"--write-subs"_s << u"--write-auto-subs"_s << u"--sub-langs"_s << options.subtitleLangs
                  << u"--convert-subs"_s << u"srt"_s;
    if (options.embedMetadata)
        arguments << u"--embed-metadata"_s;
    arguments << options.extraArgs;
    // The "--" keeps a link that starts with "-" from being read as an option.
    if (options.infoDocument)
        arguments << u"--load-info-json"_s << *options.infoDocument;
    else
        arguments << u"--"_s << options.url;
    return arguments;
}
