// KestroMCP: the MCP server an AI agent starts over standard input and output. Qt Core only
// and no event loop: it answers one line after the other.
#include "AppExchange.h"
#include "LineReader.h"
#include "McpServer.h"
#include "platform/Bundle.h"
#include "platform/FileDescriptor.h"
#include "platform/StopCleanup.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace {

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &)
{
}

qsizetype readStandardInput(char *buffer, qsizetype size)
{
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, size_t(size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            FileDescriptor::waitUntilReady(STDIN_FILENO, POLLIN);
            continue;
        }
        return qsizetype(got);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Standard error belongs to the agent's host, and standard output to the protocol alone.
    qInstallMessageHandler(dropMessage);
    // A client that goes away must not kill the server mid-write; the failed write ends it.
    std::signal(SIGPIPE, SIG_IGN);
    const QString bundle = Bundle::ofHelper(argc > 0 ? QFile::decodeName(argv[0]) : QString());

    // A client that stops us mid-call must not leave a request that is answered later.
    StopCleanup::install();
    const AppExchange exchange(bundle);
    const McpServer server(bundle, [&exchange](const QJsonObject &request) { return exchange.call(request); });
    LineReader lines(readStandardInput);
    server.serve(lines, STDOUT_FILENO);
    return 0;
}
