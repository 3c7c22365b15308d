#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// The text of the preferences file, an INI file in the form QSettings wrote it (top-level keys
// under [General], its escapes, comma lists, "@Variant(...)" for dictionaries), so files written
// by earlier versions keep loading and earlier versions can read ours. Only top-level keys are
// seen; other sections are left alone.
// An edit touches only the value of the key it changes: comments, unknown keys, their order,
// line endings and bytes that are not UTF-8 stay as they were.
class SettingsFile
{
public:
    explicit SettingsFile(QByteArray content = {});

    const QByteArray &content() const { return m_content; }

    bool contains(const QString &key) const;
    // The value as stored: a string, a string list or a dictionary ("@Variant"; other types
    // written that way are not decoded). Invalid when the key is absent or its text is not UTF-8
    // (never a replacement character in place of a byte).
    QVariant value(const QString &key) const;
    // False, and nothing changed, when the value's type cannot be stored or the key is not a
    // plain name (letters, digits, "_", "-", ".").
    bool setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // The stored text of a value; nothing for a type the file cannot hold or a number that is
    // not finite.
    static std::optional<QByteArray> encode(const QVariant &value);
    // What a stored text reads as, by the rules of value().
    static QVariant decode(QByteArrayView text);
    static bool isPlainKey(const QString &key);

private:
    struct Entry
    {
        QString key;
        // Where the line starts, and its end including the line break.
        qsizetype lineStart = 0;
        qsizetype lineEnd = 0;
        // The text after "=" up to the end of the value, as the reader sees it.
        qsizetype rawStart = 0;
        qsizetype rawEnd = 0;
        // The value without the blanks around it.
        qsizetype valueStart = 0;
        qsizetype valueEnd = 0;
    };

    void parse();
    const Entry *last(const QString &key) const;

    QByteArray m_content;
    // Top-level entries in file order; a later one wins, as in QSettings.
    QList<Entry> m_entries;
    // Where a new top-level key goes: after the last top-level entry, else after the last
    // [General] header; -1 when there is neither.
    qsizetype m_insertAt = -1;
    QByteArray m_lineBreak = "\n";
};
