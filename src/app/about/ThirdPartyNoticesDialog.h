#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class LicenseDocumentText;
class QLabel;
class QPushButton;

// The sheet with the open-source notices shipped in the bundle and, when this version ships
// them, a button that shows the corresponding sources in the file manager.
class ThirdPartyNoticesDialog : public QDialog
{
    Q_OBJECT

public:
    // The notices file is larger than this only if something is wrong with it.
    static constexpr qint64 readLimit = 16 * 1024 * 1024;

    // folder: the bundle's Resources/ThirdParty folder (may be empty or missing).
    explicit ThirdPartyNoticesDialog(const QString &folder, QWidget *parent = nullptr);

    // The notices file in folder when it is readable UTF-8 within the limit; nothing otherwise.
    // Safe on any thread.
    static std::optional<QString> readNotices(const QString &folder);

    // Reads the notices in the background and shows them; loaded() follows.
    void load();
    bool hasSourcesButton() const;

    LicenseDocumentText *textView() const { return m_text; }
    QPushButton *sourcesButton() const { return m_sources; }
    QPushButton *closeButton() const { return m_close; }

Q_SIGNALS:
    void loaded();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void retranslate();

    QString m_folder;
    QLabel *m_title;
    QPushButton *m_sources;
    QPushButton *m_close;
    LicenseDocumentText *m_text;
    bool m_loading = false;
};
