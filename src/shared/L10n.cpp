/*
 * Translates keys into the user's language and fills printf-style placeholders in the result.
 * Every public call goes through one process-wide Localizer, and the language comes from the
 * "uiLanguage" preference, cached per thread. format() scans for '%' and has parseSpec() read each
 * placeholder into a Spec. render() then passes it to a string, integer or real renderer, each
 * ending in pad() to meet the width. Arguments are taken in order unless a placeholder names its
 * position.
 */
#include "L10n.h"

#include "platform/Bundle.h"
#include "platform/Preferences.h"
#include "shared/Localizer.h"

#include <algorithm>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// With no valid main bundle the resources path is empty, so the Localizer has only its built-in
// languages and no tables, and every key reads back as itself.
const Localizer &shared()
{
    // Loaded once per process; new languages or tables take effect at the next start.
    static const Localizer localizer([] {
        const Bundle bundle = Bundle::main();
        return bundle.isValid() ? bundle.resources() : QString();
    }());
    return localizer;
}

// One placeholder of a format: %[n$][flags][width][.precision][length]conversion.
struct Spec
{
    qsizetype position = 0; // 1-based; 0 takes the next argument
    bool leftAlign = false;
    bool plusSign = false;
    bool spaceSign = false;
    bool zeroPad = false;
    bool alternate = false;
    qsizetype width = 0;
    std::optional<qsizetype> precision;
    char16_t conversion = 0;
};

constexpr qsizetype maxNumber = 100000; // larger widths or positions are nonsense, not work to do

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Reads a run of decimal digits starting at pos and leaves pos after them; no digits gives 0. The
// value saturates at maxNumber, so "%999999d" gets width 100000 and the arithmetic cannot
// overflow.
qsizetype readNumber(const QString &text, qsizetype &pos)
{
    qsizetype value = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        value = std::min(maxNumber, value * 10 + (text[pos].unicode() - u'0'));
        ++pos;
    }
    return value;
}

// Parses the placeholder that starts at text[start] == '%'; nothing for an unknown or cut-off one.
std::optional<Spec> parseSpec(const QString &text, qsizetype start, qsizetype &end)
{
    Spec spec;
    qsizetype pos = start + 1;
    const qsizetype size = text.size();
    if (pos < size && text[pos] == u'%') {
        spec.conversion = u'%';
        end = pos + 1;
        return spec;
    }
    // A leading non-zero number is a position only when '$' follows; otherwise probe is dropped
    // and the digits are read again below as the width, so "%5d" is width 5 and "%2$d" is the
    // second argument. A leading zero is always a flag.
    if (pos < size && isDigit(text[pos]) && text[pos] != u'0') {
        qsizetype probe = pos;
        const qsizetype number = readNumber(text, probe);
        if (probe < size && text[probe] == u'$') {
            spec.position = number;
            pos = probe + 1;
        }
    }
    for (; pos < size; ++pos) {
        const QChar c = text[pos];
        if (c == u'-')
            spec.leftAlign = true;
        else if (c == u'+')
            spec.plusSign = true;
        else if (c == u' ')
            spec.spaceSign = true;
        else if (c == u'0')
            spec.zeroPad = true;
        else if (c == u'#')
            spec.alternate = true;
        else
            break;
    }
    spec.width = readNumber(text, pos);
    if (pos < size && text[pos] == u'.') {
        ++pos;
        spec.precision = readNumber(text, pos);
    }
    // Length modifiers are skipped without effect, since the QVariant carries the value's type;
    // two-letter ones come first so "hh" is not taken as 'h' followed by an unknown conversion.
    for (const QStringView length : {u"hh", u"ll", u"h", u"l", u"q", u"z", u"t", u"j", u"L"}) {
        if (QStringView(text).sliced(pos).startsWith(length)) {
            pos += length.size();
            break;
        }
    }
    // A placeholder cut off by the end of the text, or ending in any other character, is refused.
    if (pos >= size || !QStringView(u"@sdiuxXofFeEgG").contains(text[pos]))
        return std::nullopt;
    spec.conversion = text[pos].unicode();
    end = pos + 1;
    return spec;
}

QString signPrefix(bool negative, const Spec &spec)
{
    if (negative)
        return u"-"_s;
    if (spec.plusSign)
        return u"+"_s;
    if (spec.spaceSign)
        return u" "_s;
    return QString();
}

// Pads to the width; zeros go between the sign (or base prefix) and the digits.
QString pad(const QString &prefix, const QString &body, const Spec &spec, bool numeric, const QString &zero)
{
    // With width 6, prefix "-" and body "42", missing is 3: zero padding gives "-00042", left
    // alignment "-42   ", and otherwise "   -42".
    const qsizetype missing = spec.width - prefix.size() - body.size();
    if (missing <= 0)
        return prefix + body;
    if (spec.leftAlign)
        return prefix + body + QString(missing, u' ');
    if (spec.zeroPad && numeric)
        return prefix + zero.repeated(missing) + body;
    return QString(missing, u' ') + prefix + body;
}

QString renderInteger(const Spec &spec, const QVariant &arg)
{
    QString prefix;
    QString digits;
    switch (spec.conversion) {
    case u'd':
    case u'i': {
        const qint64 value = arg.toLongLong();
        digits = QString::number(value);
        // The minus QString::number writes is moved into the prefix so that zero padding lands
        // after it.
        if (value < 0)
            digits.remove(0, 1);
        prefix = signPrefix(value < 0, spec);
        break;
    }
    case u'u':
        digits = QString::number(arg.toULongLong());
        break;
    case u'x':
    case u'X': {
        const quint64 value = arg.toULongLong();
        digits = QString::number(value, 16);
        if (spec.conversion == u'X')
            digits = digits.toUpper();
        // As in printf, zero in hexadecimal gets no "0x", and '#' with octal adds a leading zero
        // only when the digits lack one.
        if (spec.alternate && value != 0)
            prefix = spec.conversion == u'X' ? u"0X"_s : u"0x"_s;
        break;
    }
    case u'o':
        digits = QString::number(arg.toULongLong(), 8);
        if (spec.alternate && !digits.startsWith(u'0'))
            digits.prepend(u'0');
        break;
    }
    // As in printf: a precision is the least number of digits and turns off zero padding.
    if (spec.precision) {
        // So "%.0d" with 0 prints nothing and "%.3d" with 7 prints "007".
        if (*spec.precision == 0 && digits == u"0"_s)
            digits.clear();
        if (digits.size() < *spec.precision)
            digits.prepend(QString(*spec.precision - digits.size(), u'0'));
    }
    return pad(prefix, digits, spec, !spec.precision, u"0"_s);
}

QString renderReal(const Spec &spec, const QVariant &arg, const QLocale &locale)
{
    const double value = arg.toDouble();
    char format = 'f';
    switch (spec.conversion) {
    case u'e': format = 'e'; break;
    case u'E': format = 'E'; break;
    case u'g': format = 'g'; break;
    case u'G': format = 'G'; break;
    default: break;
    }
    QLocale numbers = locale;
    // Group separators are left out, as printf writes none; '#' keeps trailing zeros, which
    // matters for 'g'.
    QLocale::NumberOptions options = locale.numberOptions() | QLocale::OmitGroupSeparator;
    if (spec.alternate)
        options |= QLocale::IncludeTrailingZeroesAfterDot;
    numbers.setNumberOptions(options);
    QString text = numbers.toString(value, format, int(spec.precision.value_or(6)));
    // Some locales write the exponent with their own symbol ("E" in English); printf's case rule wins.
    if (format != 'f')
        text.replace(numbers.exponential(), format == 'E' || format == 'G' ? u"E"_s : u"e"_s);
    // Infinity and NaN are padded with spaces only and keep whatever sign the locale wrote.
    if (!std::isfinite(value))
        return pad(QString(), text, spec, false, QString());
    // The locale's minus moves into the prefix and '+' becomes the locale's plus sign, so zero
    // padding, in the locale's zero digit, comes after the sign.
    const QString minus = numbers.negativeSign();
    const bool negative = text.startsWith(minus);
    if (negative)
        text.remove(0, minus.size());
    QString prefix = negative ? minus : signPrefix(false, spec);
    if (prefix == u"+"_s)
        prefix = numbers.positiveSign();
    return pad(prefix, text, spec, true, numbers.zeroDigit());
}

QString render(const Spec &spec, const QVariant &arg, const QLocale &locale)
{
    switch (spec.conversion) {
    // Both print the argument as a string; a precision cuts it to that many characters.
    case u'@':
    case u's': {
        QString text = arg.toString();
        if (spec.precision)
            text.truncate(*spec.precision);
        return pad(QString(), text, spec, false, QString());
    }
    case u'f':
    case u'F':
    case u'e':
    case u'E':
    case u'g':
    case u'G':
        return renderReal(spec, arg, locale);
    // The rest ('d', 'i', 'u', 'x', 'X', 'o') are integers; "%%" never reaches render() because
    // format() handles it.
    default:
        return renderInteger(spec, arg);
    }
}

} // namespace

namespace L10n {

QString tr(const QString &key)
{
    return shared().tr(key, language());
}

// With no arguments the translated text is returned untouched, so a literal '%' in it survives.
QString trArgs(const QString &key, const QVariantList &args)
{
    return shared().tr(key, args, language());
}

QList<AppLanguage> languages()
{
    return shared().languages();
}

QString language()
{
    // A change of the preference applies to the next text at once. Opening the preferences
    // costs far more than a lookup, and views ask at every paint, so the value read is kept
    // until this process writes a preference or the configuration folder changes.
    struct Cached
    {
        quint64 writes = 0;
        QByteArray configHome;
        QByteArray home;
        std::optional<QString> language;
    };
    // thread_local gives each thread its own copy, so no locking is needed.
    thread_local Cached cached;
    const quint64 writes = Preferences::writeCount();
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    const QByteArray home = qgetenv("HOME");
    if (!cached.language || cached.writes != writes || cached.configHome != configHome || cached.home != home) {
        // A missing preference reads as the empty id; resolve() turns any id not in the language
        // list into "en".
        cached.language = shared().resolve(Preferences().string(u"uiLanguage"_s).value_or(QString()));
        cached.writes = writes;
        cached.configHome = configHome;
        cached.home = home;
    }
    return *cached.language;
}

QLocale locale()
{
    return Localizer::localeFor(language());
}

QString format(const QString &format, const QVariantList &args, const QLocale &locale)
{
    QString result;
    result.reserve(format.size() + 16 * args.size());
    qsizetype nextArgument = 0;
    qsizetype pos = 0;
    while (pos < format.size()) {
        const qsizetype percent = format.indexOf(u'%', pos);
        if (percent < 0) {
            result += QStringView(format).sliced(pos);
            break;
        }
        result += QStringView(format).sliced(pos, percent - pos);
        qsizetype end = percent + 1;
        const std::optional<Spec> spec = parseSpec(format, percent, end);
        if (!spec) {
            // Not a placeholder: the '%' stays and the rest is read as plain text.
            result += u'%';
            // So "100%" stays "100%", and "%z" keeps both characters.
            pos = percent + 1;
            continue;
        }
        pos = end;
        if (spec->conversion == u'%') {
            result += u'%';
            continue;
        }
        // Positioned placeholders do not move the running counter: in "%2$s %s" the second
        // placeholder takes the first argument.
        const qsizetype index = spec->position > 0 ? spec->position - 1 : nextArgument++;
        // A placeholder with no argument left prints nothing: "%s of %s" with the one argument "3"
        // gives "3 of ".
        if (index < args.size())
            result += render(*spec, args.at(index), locale);
    }
    return result;
}

} // namespace L10n
