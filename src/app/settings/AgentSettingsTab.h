#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

// Connects agent clients to the bundle's MCP server, or copies instructions for doing it by hand.
class AgentSettingsTab : public QWidget
{
    Q_OBJECT

public:
    // bundle: the running bundle; home: whose agent clients are connected.
    AgentSettingsTab(const QString &bundle, const QString &home, QWidget *parent = nullptr);

    void retranslate();

    // Writes the clients' settings in the background; the result lines appear when done.
    void install();
    void copyInstructions();
    QString result() const { return m_result; }

    QPushButton *installButton() const { return m_install; }
    QPushButton *copyButton() const { return m_copy; }
    QLineEdit *programField() const { return m_program; }
    QLabel *resultLabel() const { return m_resultLabel; }

Q_SIGNALS:
    void installFinished();

private:
    void setResult(const QString &result);
    void updateInstallButton();

    QString m_bundle;
    QString m_home;
    QString m_result;
    bool m_installing = false;
    QLabel *m_intro;
    QLabel *m_programTitle;
    QLineEdit *m_program;
    QPushButton *m_install;
    QPushButton *m_copy;
    QLabel *m_caption;
    QLabel *m_resultLabel;
};
