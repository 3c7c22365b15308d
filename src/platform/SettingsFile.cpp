/*
 * Reads and edits the bytes of an INI file laid out as QSettings writes it. parse() scans the
 * bytes into Entry records for top-level keys, holding byte offsets of each line, its raw value
 * and its trimmed value. It also records where a new key would go and the line-break style.
 * value() decodes the raw span of the last matching entry; setValue() and remove() splice
 * m_content and then parse again, so offsets match the bytes after every edit. escaped() and
 * protectedText() produce value text that decode(), typedValue() and listValue() read back.
 */
#include "SettingsFile.h"

#include <QDataStream>
#include <QIODevice>
#include <QLocale>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isBreak(char c)
{
    return c == '\n' || c == '\r';
}

// Gives 0 to 15 for a hex digit of either case and -1 for any other byte; callers test for >= 0
// before using the value.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Narrows the view without copying, dropping spaces, tabs and line breaks at both ends; e.g. "
// General " becomes "General".
QByteArrayView trimmedBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && (isBlank(text.front()) || isBreak(text.front())))
        text = text.sliced(1);
    while (!text.isEmpty() && (isBlank(text.back()) || isBreak(text.back())))
        text.chop(1);
    return text;
}

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing past U+10FFFF, nothing cut off.
bool isUtf8(QByteArrayView text)
{
    qsizetype i = 0;
    while (i < text.size()) {
        const uchar lead = uchar(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The lead byte picks the sequence length and its payload bits. least is the smallest code
        // point that length may hold, so C0 80 (zero in two bytes) is rejected as overlong.
        int length = 0;
        char32_t code = 0;
        char32_t least = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, least = 0x10000;
        } else {
            // A continuation byte (10xxxxxx), or a lead of 0xF8 or above, cannot start a sequence.
            return false;
        }
        if (i + length > text.size())
            return false;
        for (int k = 1; k < length; ++k) {
            const uchar next = uchar(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits; e.g. E2 82 AC builds 0x2, then 0x82, then
            // 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // Surrogates D800 to DFFF and anything above 10FFFF are not characters in UTF-8.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// "%XX" and "%UXXXX" stand for other characters, a backslash for a group separator.
QString unescapedKey(QByteArrayView key)
{
    QString result;
    for (qsizetype i = 0; i < key.size();) {
        const char c = key[i];
        if (c == '\\') {
            result += u'/';
            ++i;
            continue;
        }
        // A '%' needs room for all its digits and every one must be hex. Otherwise the '%' and
        // what follows are copied as they are, e.g. "%4G" stays "%4G".
        if (c == '%' && i + 1 < key.size()) {
            // "%U" takes four hex digits as one UTF-16 unit and a plain "%" takes two; e.g. "%20"
            // gives a space and "%U00E9" gives é.
            const bool wide = key[i + 1] == 'U';
            const qsizetype first = i + (wide ? 2 : 1);
            const qsizetype digits = wide ? 4 : 2;
            if (first + digits <= key.size()) {
                const QByteArrayView hex = key.sliced(first, digits);
                if (std::all_of(hex.begin(), hex.end(), [](char d) { return hexValue(d) >= 0; })) {
                    char16_t code = 0;
                    for (const char d : hex)
                        code = char16_t((code << 4) | hexValue(d));
                    result += QChar(code);
                    i = first + digits;
                    continue;
                }
            }
        }
        // Any other byte is taken as Latin-1, one character each.
        result += QLatin1Char(c);
        ++i;
    }
    return result;
}

// The escapes and quoting QSettings writes. Outside "@Variant" text, characters past ASCII go
// out as UTF-8; inside it, every byte above 0x7E is a hex escape.
QByteArray escaped(const QString &text, bool unicode)
{
    QString out;
    // Set by ';', ',' or '=', which the reader treats specially outside quotes; the whole result
    // is then wrapped in quotes.
    bool needsQuotes = false;
    // Set after a \x or \0 escape, because the reader keeps taking digits after those.
    bool escapeNextIfHex = false;
    for (const QChar qc : text) {
        const char16_t ch = qc.unicode();
        if (ch == u';' || ch == u',' || ch == u'=')
            needsQuotes = true;
        // "\x1" followed by "2" would read as "\x12".
        if (escapeNextIfHex && ch < 0x80 && hexValue(char(ch)) >= 0) {
            // The digit itself goes out as a hex escape and the flag stays set. For example, NUL
            // followed by "12" becomes \0\x31\x32.
            out += u"\\x"_s + QString::number(ch, 16);
            continue;
        }
        escapeNextIfHex = false;
        switch (ch) {
        case u'\0':
            out += u"\\0"_s;
            escapeNextIfHex = true;
            break;
        case u'\a': out += u"\\a"_s; break;
        case u'\b': out += u"\\b"_s; break;
        case u'\f': out += u"\\f"_s; break;
        case u'\n': out += u"\\n"_s; break;
        case u'\r': out += u"\\r"_s; break;
        case u'\t': out += u"\\t"_s; break;
        case u'\v': out += u"\\v"_s; break;
        case u'"':
        case u'\\':
            out += u'\\';
            out += qc;
            break;
        default:
            // Control characters always, and 0x7F and above when unicode is false, become \x with
            // lowercase hex and no padding; e.g. é (0xE9) becomes \xe9.
            if (ch <= 0x1F || (ch >= 0x7F && !unicode)) {
                out += u"\\x"_s + QString::number(ch, 16);
                escapeNextIfHex = true;
            } else {
                out += qc;
            }
        }
    }
    // Quotes also go round text that starts or ends with a space, because the reader drops
    // unquoted blanks at both ends.
    QByteArray bytes = out.toUtf8();
    if (needsQuotes || bytes.startsWith(' ') || bytes.endsWith(' '))
        bytes = '"' + bytes + '"';
    return bytes;
}

// A text starting with "@" would otherwise read as a typed value; QSettings wraps one holding a
// NUL character.
QString protectedText(const QString &text)
{
    // The @String(...) form takes the text unchanged inside it, with no doubling of '@'.
    if (text.contains(QChar::Null))
        return u"@String("_s + text + u')';
    // For example, "@home" is stored as "@@home", and typedValue() drops one '@' to get it back.
    return text.startsWith(u'@') ? u'@' + text : text;
}

QVariant typedValue(const QString &text)
{
    // Text without a leading '@' is always a plain string.
    if (!text.startsWith(u'@'))
        return text;
    if (text == u"@Invalid()"_s)
        return {};
    if (text.startsWith(u"@@"_s))
        return text.sliced(1);
    // Each typed form needs the closing ')'. The slice removes the prefix and that ')':
    // "@ByteArray(ab)" has 14 characters, giving 2 bytes from offset 11.
    if (text.endsWith(u')')) {
        if (text.startsWith(u"@ByteArray("_s))
            return text.sliced(11, text.size() - 12).toLatin1();
        if (text.startsWith(u"@String("_s))
            return text.sliced(8, text.size() - 9);
        if (text.startsWith(u"@Variant("_s)) {
            // encode() wrote the stream one byte per character, and escaped() with unicode false
            // writes every byte above 0x7E as a \x escape. toLatin1 therefore returns the stream's
            // bytes.
            QByteArray data = text.sliced(9, text.size() - 10).toLatin1();
            // Only a dictionary is ever stored this way; other types are not decoded.
            if (!data.startsWith(QByteArrayView("\0\0\0\x08", 4)))
                return {};
            QDataStream stream(&data, QIODevice::ReadOnly);
            // Qt_4_0 matches the stream version encode() writes with.
            stream.setVersion(QDataStream::Qt_4_0);
            QVariant result;
            stream >> result;
            // A damaged stream, or any type other than a map, gives an invalid value rather than a
            // partial one.
            if (stream.status() != QDataStream::Ok || result.typeId() != QMetaType::QVariantMap)
                return {};
            return result;
        }
    }
    // Text that starts with '@' but fits no known form stays exactly as written.
    return text;
}

// Gives a QStringList when no item uses a typed '@' form, with one '@' taken off each "@@" item.
// Once any item starts with a single '@', the result is a QVariantList of typedValue() results,
// built from the unmodified items.
QVariant listValue(const QStringList &items)
{
    QStringList texts = items;
    for (QString &text : texts) {
        if (!text.startsWith(u'@'))
            continue;
        if (!text.startsWith(u"@@"_s)) {
            QVariantList values;
            for (const QString &item : items)
                values.append(typedValue(item));
            return values;
        }
        // For example, "@@x" becomes "@x".
        text.remove(0, 1);
    }
    return texts;
}

} // namespace

// Parsing here, and again after every edit, keeps m_entries in step with m_content.
SettingsFile::SettingsFile(QByteArray content)
    : m_content(std::move(content))
{
    parse();
}

// Logical lines follow QSettings' reader: blank lines and lines starting with ";" are skipped, a
// ";" outside quotes ends the line, a quoted text or a backslash may carry a value over a line
// break. Section names compare without case.
void SettingsFile::parse()
{
    // Earlier results are dropped, because setValue() and remove() call this again after changing
    // the bytes.
    m_entries.clear();
    m_insertAt = -1;
    const QByteArray &text = m_content;
    const qsizetype size = text.size();
    const qsizetype firstBreak = text.indexOf('\n');
    // The first line decides the style of new lines: "\r\n" only if a '\r' comes right before the
    // first '\n'. Otherwise, including a file with no break at all, it is "\n".
    m_lineBreak = firstBreak > 0 && text[firstBreak - 1] == '\r' ? "\r\n" : "\n";

    // A leading byte order mark is skipped, so it never counts as part of a key or of its
    // indentation.
    const qsizetype bodyStart = text.startsWith("\xef\xbb\xbf") ? 3 : 0;
    qsizetype pos = bodyStart;
    // Keys before any section header are top-level, just like those under [General].
    bool topLevel = true;
    for (;;) {
        while (pos < size && (isBlank(text[pos]) || isBreak(text[pos])))
            ++pos;
        if (pos == size)
            break;
        const qsizetype start = pos;
        // A ';' as the first non-blank character makes the whole physical line a comment.
        if (text[start] == ';') {
            while (pos < size && !isBreak(text[pos]))
                ++pos;
            continue;
        }
        qsizetype equals = -1;
        bool quoted = false;
        qsizetype end = start;
        // Scans one logical line. An unquoted break or ';' ends it, and the first unquoted '='
        // ends the key. A backslash takes the next byte with it, so an escaped break continues the
        // line.
        while (end < size) {
            const char c = text[end];
            if ((isBreak(c) || c == ';') && !quoted)
                break;
            ++end;
            if (c == '=' && !quoted && equals < 0) {
                equals = end - 1;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == '\\' && end < size) {
                const char next = text[end++];
                // After a backslash and one break, the other kind of break right after it is taken
                // too, so a backslash before CR LF joins both bytes to the value.
                if (end < size && isBreak(next) && isBreak(text[end]) && text[end] != next)
                    ++end;
            }
        }
        // The next scan resumes at the logical end, where a trailing ';' comment is then skipped
        // by the comment branch.
        pos = end;
        // The whole physical line, a trailing comment and the line break included.
        qsizetype lineEnd = end;
        while (lineEnd < size && !isBreak(text[lineEnd]))
            ++lineEnd;
        // lineEnd includes one line break, two bytes for CR LF, so removing lineStart to lineEnd
        // drops the line whole.
        if (lineEnd < size)
            lineEnd += text[lineEnd] == '\r' && lineEnd + 1 < size && text[lineEnd + 1] == '\n' ? 2 : 1;

        // A header's name is the text after '[' up to ']', or up to the line's end if there is no
        // ']'. It is trimmed and lowercased, so "[ General ]" also keeps later keys top-level.
        if (text[start] == '[') {
            const QByteArrayView line = QByteArrayView(text).sliced(start, end - start);
            const qsizetype close = line.indexOf(']');
            const QByteArrayView name = trimmedBlanks((close < 0 ? line : line.first(close)).sliced(1));
            topLevel = QByteArray(name.data(), name.size()).toLower() == "general";
            // After a [General] header, new keys go right below it until a later entry moves the
            // insertion point further.
            if (topLevel)
                m_insertAt = lineEnd;
            continue;
        }
        // Keys in other sections, and lines without '=', are not recorded and stay untouched in
        // the bytes.
        if (!topLevel || equals < 0)
            continue;

        Entry entry;
        // The key is the trimmed text before '=', with % escapes and backslashes decoded, so a key
        // written a\b is found as a/b.
        entry.key = unescapedKey(trimmedBlanks(QByteArrayView(text).sliced(start, equals - start)));
        entry.lineStart = start;
        // Blanks before the key belong to the line, so remove() also takes the indentation. The
        // walk never reaches back past the start of the body.
        while (entry.lineStart > bodyStart && isBlank(text[entry.lineStart - 1]))
            --entry.lineStart;
        entry.lineEnd = lineEnd;
        // The raw span keeps blanks because decode() needs them to handle quotes and escapes. The
        // trimmed value span is what setValue() overwrites.
        entry.rawStart = equals + 1;
        entry.rawEnd = end;
        entry.valueStart = equals + 1;
        entry.valueEnd = end;
        while (entry.valueStart < entry.valueEnd && isBlank(text[entry.valueStart]))
            ++entry.valueStart;
        while (entry.valueEnd > entry.valueStart && isBlank(text[entry.valueEnd - 1]))
            --entry.valueEnd;
        m_entries.append(entry);
        // Each recorded entry moves the insertion point past its own line.
        m_insertAt = lineEnd;
    }
}

// Searches from the back, so with duplicate keys the last one in the file is the one read and
// replaced.
const SettingsFile::Entry *SettingsFile::last(const QString &key) const
{
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it)
        if (it->key == key)
            return &*it;
    return nullptr;
}

bool SettingsFile::contains(const QString &key) const
{
    return last(key) != nullptr;
}

// The raw span is decoded rather than the trimmed one, so blanks that belong to quotes or escapes
// reach decode().
QVariant SettingsFile::value(const QString &key) const
{
    const Entry *entry = last(key);
    if (!entry)
        return {};
    return decode(QByteArrayView(m_content).sliced(entry->rawStart, entry->rawEnd - entry->rawStart));
}

bool SettingsFile::setValue(const QString &key, const QVariant &value)
{
    // Only plain keys are accepted, so the key can be written with toLatin1 and no escaping, and
    // unescapedKey() reads it back unchanged.
    if (!isPlainKey(key))
        return false;
    const std::optional<QByteArray> text = encode(value);
    if (!text)
        return false;
    if (const Entry *entry = last(key)) {
        // Only the trimmed value bytes change; the key, the blanks around '=' and any trailing
        // comment stay. Earlier duplicates keep their text, and the last entry still wins on
        // reading.
        m_content.replace(entry->valueStart, entry->valueEnd - entry->valueStart, *text);
    } else if (m_insertAt >= 0) {
        QByteArray line = key.toLatin1() + '=' + *text + m_lineBreak;
        // The line before ends the file without a line break; it needs one now.
        if (m_insertAt > 0 && !isBreak(m_content[m_insertAt - 1]))
            line.prepend(m_lineBreak);
        // For example, "[General]\na=1" with no final break gets "\nb=2\n" inserted after "a=1".
        m_content.insert(m_insertAt, line);
    } else {
        // With neither a [General] header nor a top-level entry, a new section is added at the
        // end. An empty line separates it unless the file is empty or holds only the byte order
        // mark.
        QByteArray block;
        if (!m_content.isEmpty() && m_content != "\xef\xbb\xbf") {
            if (!isBreak(m_content.back()))
                block += m_lineBreak;
            block += m_lineBreak;
        }
        block += "[General]" + m_lineBreak + key.toLatin1() + '=' + *text + m_lineBreak;
        m_content += block;
    }
    // Every splice shifts offsets, so the entries are rebuilt before any later call uses them.
    parse();
    return true;
}

void SettingsFile::remove(const QString &key)
{
    // Every entry with that key is removed. Walking from the back means removing a later line
    // never moves the offsets of earlier ones still to go. An absent key leaves the bytes
    // unchanged.
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it)
        if (it->key == key)
            m_content.remove(it->lineStart, it->lineEnd - it->lineStart);
    parse();
}

bool SettingsFile::isPlainKey(const QString &key)
{
    // Empty keys are rejected. '%' and '\' are excluded too, since unescapedKey() would read them
    // as escapes.
    return !key.isEmpty() && std::all_of(key.cbegin(), key.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
               || c == u'-' || c == u'.';
    });
}

std::optional<QByteArray> SettingsFile::encode(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        // An invalid QVariant is written as @Invalid(), which typedValue() reads back as invalid.
        return QByteArray("@Invalid()");
    case QMetaType::QString:
        // Strings pass through protectedText() first, so a leading '@' or a NUL survives reading.
        return escaped(protectedText(value.toString()), true);
    case QMetaType::QStringList: {
        const QStringList items = value.toStringList();
        // Tells an empty list from a list holding one empty text.
        if (items.isEmpty())
            return QByteArray("@Invalid()");
        // Items are joined with ", ". Each is escaped on its own and quoted if it holds a comma,
        // so {"a", "b,c"} gives a, "b,c" and decode() splits it back.
        QByteArray text;
        for (const QString &item : items) {
            if (!text.isEmpty())
                text += ", ";
            text += escaped(protectedText(item), true);
        }
        return text;
    }
    case QMetaType::Bool:
        return QByteArray(value.toBool() ? "true" : "false");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Integers use their decimal text, e.g. -42.
        return value.toString().toLatin1();
    case QMetaType::Double: {
        const double number = value.toDouble();
        // Infinity and NaN give nothing, so setValue() leaves the file as it was.
        if (!std::isfinite(number))
            return std::nullopt;
        // Gives the shortest text that reads back as the same double, e.g. 0.1 stays "0.1".
        return QString::number(number, 'g', QLocale::FloatingPointShortest).toLatin1();
    }
    case QMetaType::QVariantMap: {
        QByteArray data;
        QDataStream stream(&data, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_4_0);
        // The map is streamed as a QVariant in the Qt 4.0 format. A failed stream gives nothing,
        // and each byte then becomes one Latin-1 character.
        stream << value;
        if (stream.status() != QDataStream::Ok)
            return std::nullopt;
        // With unicode false, escaped() writes every control byte and every byte above 0x7E as a
        // \x escape.
        return escaped(u"@Variant("_s + QString::fromLatin1(data) + u')', false);
    }
    default:
        return std::nullopt;
    }
}

// QSettings' reading of a value: blanks around it go, quotes keep them and commas, a comma
// outside quotes makes a list, backslash escapes (C-like, "\x" hex and octal) give characters.
QVariant SettingsFile::decode(QByteArrayView text)
{
    QString current;
    QStringList items;
    bool isList = false;
    bool inQuotes = false;
    bool currentQuoted = false;
    // Set when the text ends in a lone backslash; trailing blanks are then kept.
    bool cutShort = false;
    qsizetype i = 0;
    const qsizetype to = text.size();
    // Trailing blanks are dropped, but never those that came from an escape or a quote.
    qsizetype keep = 0;
    const auto skipBlanks = [&] {
        while (i < to && isBlank(text[i]))
            ++i;
    };
    // Leading blanks are dropped before anything else is read.
    skipBlanks();
    while (i < to) {
        const char c = text[i];
        if (c == '\\') {
            if (++i >= to) {
                cutShort = true;
                break;
            }
            const char e = text[i++];
            static constexpr char simple[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                                 {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'"', '"'},
                                                 {'?', '?'}, {'\'', '\''}, {'\\', '\\'}};
            // One-letter escapes map to their C characters; e.g. \t gives a tab.
            const auto found = std::find_if(std::begin(simple), std::end(simple), [e](const char *pair) { return pair[0] == e; });
            if (found != std::end(simple)) {
                current += QLatin1Char((*found)[1]);
            } else if (e == 'x' && i < to && hexValue(text[i]) >= 0) {
                char16_t code = 0;
                while (i < to && hexValue(text[i]) >= 0)
                    code = char16_t((code << 4) | hexValue(text[i++]));
                current += QChar(code);
            } else if (e >= '0' && e <= '7') {
                char16_t code = char16_t(e - '0');
                while (i < to && text[i] >= '0' && text[i] <= '7')
                    code = char16_t((code << 3) | (text[i++] - '0'));
                current += QChar(code);
            } else if (isBreak(e) && i < to && isBreak(text[i]) && text[i] != e) {
                ++i;
            }
            // Characters produced by an escape are never trimmed as trailing blanks.
            keep = current.size();
            continue;
        }
        // A quote toggles quoting and is itself dropped. Blanks after a closing quote are skipped,
        // and a quoted item is never trimmed.
        if (c == '"') {
            ++i;
            currentQuoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipBlanks();
                keep = current.size();
            }
            continue;
        }
        // An unquoted comma closes the current item; only an unquoted item has its trailing blanks
        // trimmed, back to keep.
        if (c == ',' && !inQuotes) {
            if (!currentQuoted)
                while (current.size() > keep && (current.back() == u' ' || current.back() == u'\t'))
                    current.chop(1);
            isList = true;
            items.append(std::exchange(current, QString()));
            currentQuoted = false;
            ++i;
            skipBlanks();
            keep = 0;
            continue;
        }
        // Plain bytes are taken as a run up to the next backslash, quote or comma. The run must be
        // valid UTF-8, or the whole value reads as invalid.
        qsizetype j = i + 1;
        while (j < to && text[j] != '\\' && text[j] != '"' && text[j] != ',')
            ++j;
        const QByteArrayView run = text.sliced(i, j - i);
        if (!isUtf8(run))
            return {};
        current += QString::fromUtf8(run);
        i = j;
    }
    if (!currentQuoted && !cutShort)
        while (current.size() > keep && (current.back() == u' ' || current.back() == u'\t'))
            current.chop(1);
    // Any comma makes a list, even with empty items; e.g. "a," gives {"a", ""}.
    if (isList) {
        items.append(current);
        return listValue(items);
    }
    // A single value goes through typedValue() for its '@' forms.
    return typedValue(current);
}
