#pragma once

#include "app/extension/BrowserExtensionInstaller.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The sheet that guides the user through loading the bundled browser extension: the detected
// browsers to choose from, the extension folder, the steps to follow, and the button that opens
// the chosen browsers' extension pages. It changes no stored setting.
class BrowserExtensionSetupDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int sheetWidth = 640;

    // Takes the installer as its child.
    explicit BrowserExtensionSetupDialog(BrowserExtensionInstaller *installer, QWidget *parent = nullptr);

    // Detects the browsers again and selects every one that can load the extension.
    void refresh();
    void copyFolderPath();
    void revealFolder();
    // Opens the pages of the selected browsers; the result arrives later as the message.
    void prepare();

    QList<InstalledBrowser> browsers() const { return m_browsers; }
    QList<SupportedBrowser> selected() const { return m_selected; }
    void setSelected(SupportedBrowser kind, bool on);
    bool isBusy() const { return m_busy; }
    QString message() const { return m_message; }
    QPushButton *prepareButton() const { return m_prepareButton; }

private:
    void buildBrowserList();
    void setMessage(const QString &message);
    void finishPrepare(const QStringList &failed);
    void updateEnablement();
    void fitHeight();

    BrowserExtensionInstaller *m_installer;
    QList<InstalledBrowser> m_browsers;
    QList<SupportedBrowser> m_selected;
    bool m_busy = false;
    QString m_message;

    QWidget *m_browserBox;
    QVBoxLayout *m_browserRows;
    QLabel *m_noBrowsers;
    QLabel *m_firefoxNote;
    QLabel *m_messageLabel;
    QPushButton *m_prepareButton;
    QList<QCheckBox *> m_checkBoxes;
};
