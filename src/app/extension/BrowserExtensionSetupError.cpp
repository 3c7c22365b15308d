/*
 * Gives the one error kind its localized description, and an empty text for any other value.
 */
#include "BrowserExtensionSetupError.h"

#include "shared/L10n.h"

using namespace Qt::StringLiterals;

QString BrowserExtensionSetupError::description() const
{
    switch (m_kind) {
    case Kind::unavailable:
        return L10n::tr(u"无法打开扩展文件夹或浏览器，请确认 Brisvane Download 已安装到 /opt 或 ~/.local/opt。"_s);
    }
    return {};
}
