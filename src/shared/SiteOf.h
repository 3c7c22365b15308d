#pragma once

#include <QString>

// Which site a host belongs to: its registrable domain by the Public Suffix List ("a.b.example.co.uk"
// belongs to "example.co.uk"). An address, or a host that is itself a public suffix, is a site
// of its own.
namespace SiteOf {

// `host` lower-case in its ASCII (punycode) form, IPv6 without brackets.
QString host(const QString &host);
bool same(const QString &first, const QString &second);

} // namespace SiteOf
