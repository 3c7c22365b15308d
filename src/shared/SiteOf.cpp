#include "shared/SiteOf.h"

#include <libpsl.h>

namespace SiteOf {

namespace {

// The newest list there is: the system's (the publicsuffix package) or the one built into
// the library. Read once; libpsl's lookups on it are safe from any thread.
const psl_ctx_t *list()
{
    static const psl_ctx_t *const loaded = [] {
        const psl_ctx_t *context = psl_latest(nullptr);
        return context ? context : psl_builtin();
    }();
    return loaded;
}

// QUrl writes addresses in their usual form: IPv4 as dotted digits, IPv6 with colons.
bool isAddress(const QString &name)
{
    if (name.contains(u':'))
        return true;
    for (const QChar c : name) {
        if (c != u'.' && !c.isDigit())
            return false;
    }
    return true;
}

} // namespace

QString host(const QString &name)
{
    if (name.isEmpty() || isAddress(name))
        return name;
    const psl_ctx_t *context = list();
    if (!context)
        return name; // no list at all: only the host itself is its site
    const QByteArray utf8 = name.toUtf8();
    const char *domain = psl_registrable_domain(context, utf8.constData());
    return domain ? QString::fromUtf8(domain) : name;
}

bool same(const QString &first, const QString &second)
{
    return !first.isEmpty() && host(first) == host(second);
}

} // namespace SiteOf
