#pragma once

#include "shared/Error.h"

// Why the extension cannot be prepared: the application is not installed, or its bundle has no
// usable extension folder.
class BrowserExtensionSetupError : public Error
{
public:
    enum class Kind { unavailable };

    explicit BrowserExtensionSetupError(Kind kind = Kind::unavailable) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    Kind m_kind;
};
