/*
 * Shows plain notices text in a read-only monospaced browser and turns https addresses in the
 * leading part of the text into clickable anchors. setDocumentText stores the text, sets it as
 * plain text, then merges an anchor format over each range secureLinks returns. documentLinks
 * reads those anchors back out of the document, joining adjacent fragments. The browser never
 * follows a click itself; the anchorClicked handler opens only https URLs externally.
 * fixedPitchFont takes the fixed-pitch test as a predicate so the choice can be tested apart from
 * the machine's fonts.
 */
#include "LicenseDocumentText.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontInfo>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

using namespace Qt::StringLiterals;

LicenseDocumentText::LicenseDocumentText(QWidget *parent)
    : QTextBrowser(parent)
{
    setReadOnly(true);
    // Rich text is refused, so the notices can never carry markup of their own and the only
    // anchors are the ones setDocumentText adds.
    setAcceptRichText(false);
    // Stops the browser from navigating to a clicked anchor, so the handler below is the only
    // thing a click does.
    setOpenLinks(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                            | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setLineWrapMode(QTextEdit::WidgetWidth);
    const QFont font = fixedPitchFont(12);
    setFont(font);
    // Set on the document too, so the plain text that setPlainText inserts takes the monospaced
    // font.
    document()->setDefaultFont(font);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        // Only what secureLinks made into a link can arrive here.
        if (url.scheme() == u"https"_s)
            QDesktopServices::openUrl(url);
    });
}

QFont LicenseDocumentText::fixedPitchFont(int pointSize, const std::function<bool(const QFont &)> &fixedPitch)
{
    // The desktop's fixed font is tried first, then the named families in their listed order.
    QList<QFont> candidates{QFontDatabase::systemFont(QFontDatabase::FixedFont)};
    for (const QString &family : {u"DejaVu Sans Mono"_s, u"Liberation Mono"_s, u"Noto Mono"_s, u"Ubuntu Mono"_s,
                                  u"Source Code Pro"_s, u"Courier New"_s, u"monospace"_s}) {
        QFont font(family);
        font.setStyleHint(QFont::TypeWriter);
        candidates.append(font);
    }
    // Every candidate gets the size before it is tested, since the predicate judges the whole
    // font.
    for (QFont &font : candidates)
        font.setPointSize(pointSize);
    for (const QFont &font : candidates) {
        if (fixedPitch(font))
            return font;
    }
    // Reached only when no named candidate passes; the database's fixed-pitch families are then
    // tried in the database's own order.
    const QStringList families = QFontDatabase::families();
    for (const QString &family : families) {
        if (!QFontDatabase::isFixedPitch(family))
            continue;
        QFont font(family, pointSize);
        if (fixedPitch(font))
            return font;
    }
    // With no fixed font found at all, the desktop's fixed font is returned at the requested size.
    return candidates.first();
}

QFont LicenseDocumentText::fixedPitchFont(int pointSize)
{
    return fixedPitchFont(pointSize, [](const QFont &font) { return QFontInfo(font).fixedPitch(); });
}

QList<LicenseDocumentText::Link> LicenseDocumentText::secureLinks(const QString &text)
{
    // Addresses with any scheme are found, so that the part of an http address is never
    // mistaken for one of its own; only https ones are kept.
    static const QRegularExpression address(u"\\b[A-Za-z][A-Za-z0-9+.-]*://[^\\s<>\"'`{}|\\\\^]+"_s);
    static const QString trailing = u".,;:!?)]}'\""_s;
    QList<Link> links;
    // Since head is a prefix of text, match offsets index text directly; an address that starts or
    // runs past linkSearchLength is cut or missed.
    const QString head = text.left(linkSearchLength);
    for (auto match = address.globalMatch(head); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        QString candidate = found.captured();
        // Sentence punctuation after an address is not part of it, unless it closes a bracket
        // the address opened.
        while (!candidate.isEmpty() && trailing.contains(candidate.back())) {
            const QChar last = candidate.back();
            if (last == u')' && candidate.count(u'(') >= candidate.count(u')'))
                break;
            candidate.chop(1);
        }
        // Strict parsing rejects what tolerant mode would repair, and the check below also drops
        // non-https schemes and addresses with no host.
        const QUrl url(candidate, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().toLower() != u"https"_s || url.host().isEmpty())
            continue;
        // The length is that of the trimmed candidate, so trailing punctuation stays unlinked.
        links.append({found.capturedStart(), candidate.size(), url});
    }
    return links;
}

void LicenseDocumentText::setDocumentText(const QString &text)
{
    // Skips only when the same text is already shown. An empty document always reloads, so the
    // first call is not skipped just because m_text starts out empty.
    if (text == m_text && !document()->isEmpty())
        return;
    m_text = text;
    setPlainText(text);
    QTextCursor cursor(document());
    for (const Link &link : secureLinks(text)) {
        // Both positions fit in int because every match lies inside the first linkSearchLength =
        // 16000 characters.
        cursor.setPosition(int(link.start));
        cursor.setPosition(int(link.start + link.length), QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setAnchor(true);
        // The fully encoded form is stored, and that is what anchorClicked hands back as the URL.
        format.setAnchorHref(link.url.toString(QUrl::FullyEncoded));
        // Colour and underline come from the palette's Link brush, so links look like links in
        // either theme.
        format.setForeground(palette().brush(QPalette::Link));
        format.setFontUnderline(true);
        cursor.mergeCharFormat(format);
    }
    // Each new text starts with the cursor and both scroll bars at the top left.
    moveCursor(QTextCursor::Start);
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

QList<LicenseDocumentText::Link> LicenseDocumentText::documentLinks() const
{
    QList<Link> links;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isAnchor())
                continue;
            // The href is parsed back into a URL, so links compare equal with those from
            // secureLinks when the text round-trips.
            const QUrl url(format.anchorHref());
            // Neighbouring fragments of one address share its anchor.
            if (!links.isEmpty() && links.back().url == url
                && links.back().start + links.back().length == fragment.position()) {
                links.back().length += fragment.length();
                continue;
            }
            // A fragment that does not continue the previous link starts a new one; for example,
            // two separate addresses give two entries even when their URLs match.
            links.append({fragment.position(), fragment.length(), url});
        }
    }
    return links;
}
