// What the browser extension builds from awkward browser data must pass the host's own check:
// the extension leaves out whatever would get a transfer refused.
#include "TestEnvironment.h"
#include "shared/BrowserTransfer.h"

#include <gtest/gtest.h>

#include <QProcess>

using namespace Qt::StringLiterals;

TEST(ExtensionTransfer, TransfersBuiltFromAwkwardBrowserDataPassTheHostCheck)
{
    // The node path is fixed when the build is configured; an empty value means node was not found
    // there, so the test is skipped instead of failing.
    const QString node = QStringLiteral(KESTRO_NODE);
    if (node.isEmpty())
        GTEST_SKIP() << "node was not found when the build was configured";

    QProcess process;
    process.start(node, {QStringLiteral(KESTRO_EXTENSION_TEST_DIR "/print-transfers.mjs")});
    // Waits at most 60 seconds, and a script that hangs or cannot start fails here with the
    // process's own error text.
    ASSERT_TRUE(process.waitForFinished(60000)) << process.errorString().toStdString();
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

    // Each non-empty output line is a case name, a tab, then the JSON the extension built for that
    // case. The final newline leaves an empty last element, which the loop skips.
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    int decoded = 0;
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const qsizetype tab = line.indexOf('\t');
        // indexOf gives -1 when there is no tab, and 0 when the name is empty, so both fail here.
        ASSERT_GT(tab, 0) << line.left(200).toStdString();
        const std::string name = line.left(tab).toStdString();
        const QByteArray json = line.sliced(tab + 1);
        ASSERT_FALSE(json.isEmpty()) << name << ": the extension built nothing";
        EXPECT_LE(json.size(), BrowserTransfer::maxBytes) << name;
        try {
            // A refusal by the host check arrives as an exception. It is recorded under the case
            // name, and the remaining lines are still checked.
            const BrowserTransfer transfer = BrowserTransfer::decode(json);
            EXPECT_FALSE(transfer.session.requests.isEmpty()) << name;
            ++decoded;
        } catch (const std::exception &error) {
            ADD_FAILURE() << name << ": refused by the host check: " << error.what();
        }
    }
    // Guards against a run that printed only blank lines, which would otherwise pass without
    // checking anything.
    EXPECT_GT(decoded, 0);
}
