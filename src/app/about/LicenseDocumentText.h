#pragma once

#include <QList>
#include <QTextBrowser>
#include <QUrl>

#include <functional>

// The read-only notices text: plain, selectable, monospaced at 12 points. Secure web addresses
// near the top are clickable and open in the browser; everything else stays plain text.
class LicenseDocumentText : public QTextBrowser
{
    Q_OBJECT

public:
    // Only this many leading characters are searched for addresses, so a long file stays cheap.
    static constexpr qsizetype linkSearchLength = 16000;

    explicit LicenseDocumentText(QWidget *parent = nullptr);

    // Shows the text (nothing happens when it is already shown) and scrolls to the top.
    void setDocumentText(const QString &text);
    QString documentText() const { return m_text; }

    struct Link
    {
        qsizetype start;
        qsizetype length;
        QUrl url;
        bool operator==(const Link &) const = default;
    };
    // The https addresses of text that become links, in order.
    static QList<Link> secureLinks(const QString &text);
    // The links the document holds now.
    QList<Link> documentLinks() const;

    // The first candidate that `fixedPitch` accepts: the desktop's fixed font, then the usual
    // monospace families, then any family the font database calls fixed. Some desktops map
    // "monospace" to a font that is not; without any fixed font, the desktop's is kept.
    static QFont fixedPitchFont(int pointSize, const std::function<bool(const QFont &)> &fixedPitch);
    // The same with QFontInfo's answer for this machine.
    static QFont fixedPitchFont(int pointSize);

private:
    QString m_text;
};
