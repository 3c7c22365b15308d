#pragma once

#include <QString>

#include <optional>

// The desktop clipboard as every window uses it: plain text in, plain text out.
namespace Clipboard {

// Replaces whatever the clipboard held (other formats included) with `text`.
void setText(const QString &text);
// The clipboard's text, when it holds any.
std::optional<QString> text();

} // namespace Clipboard
