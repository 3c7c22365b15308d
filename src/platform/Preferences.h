#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The per-user preferences store shared by all programs of the bundle: the INI file
// $XDG_CONFIG_HOME/Kestro/Kestro.ini (see SettingsFile). Getters return nothing when the key is
// absent or its value does not have the asked type. A write changes only its own key, and only
// when the value differs; the rest of the file stays as the user or another program left it.
// Instances share one cache of the file and may be used from any thread.
class Preferences
{
public:
    Preferences();

    std::optional<QString> string(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    std::optional<double> real(const QString &key) const;
    std::optional<QStringList> stringList(const QString &key) const;
    std::optional<QVariantMap> dictionary(const QString &key) const;

    bool contains(const QString &key) const;
    // False when the file could not be written (the reason is logged); the old file is then
    // left as it was, and the new value holds in this process until it ends.
    [[nodiscard]] bool set(const QString &key, const QVariant &value);
    [[nodiscard]] bool remove(const QString &key);

    // How often this process has written a preference; lets a reader keep a value it read
    // until something may have changed it.
    static quint64 writeCount();

    QString fileName() const;

private:
    QVariant raw(const QString &key) const;
    bool write(const QString &key, const std::optional<QVariant> &value);

    QString m_path;
};
