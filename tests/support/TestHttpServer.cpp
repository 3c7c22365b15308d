/*
 * Serves routes from an in-memory table over plain TCP, with one Connection object per accepted
 * socket. A Connection buffers input until the blank line that ends the header, parses it into a
 * Request and passes it to handle. handle records the request, emits requestReceived and chooses
 * an answer from the route: 405, 404, a redirect, a fixed status, 403 for a missing required
 * header, or the body with Range support. pump then pushes the body in chunks whenever the socket
 * drains, optionally throttled by a timer and cut short. Route settings persist, so setters can be
 * combined in any order before a request arrives.
 */
#include "TestHttpServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

constexpr qint64 kChunk = 64 * 1024;
constexpr qint64 kMaxQueued = 256 * 1024;  // keeps big bodies out of memory
constexpr qint64 kMaxHeader = 64 * 1024;
// Throttle refill period. At 512 KiB/s each 50 ms tick allows 524288 * 50 / 1000 = 26214 bytes.
constexpr int kThrottleTickMs = 50;

QByteArray reason(int status)
{
    switch (status) {
    case 200: return QByteArrayLiteral("OK");
    case 206: return QByteArrayLiteral("Partial Content");
    case 302: return QByteArrayLiteral("Found");
    case 400: return QByteArrayLiteral("Bad Request");
    case 401: return QByteArrayLiteral("Unauthorized");
    case 403: return QByteArrayLiteral("Forbidden");
    case 404: return QByteArrayLiteral("Not Found");
    case 405: return QByteArrayLiteral("Method Not Allowed");
    case 416: return QByteArrayLiteral("Range Not Satisfiable");
    case 429: return QByteArrayLiteral("Too Many Requests");
    case 500: return QByteArrayLiteral("Internal Server Error");
    case 503: return QByteArrayLiteral("Service Unavailable");
    // Any unlisted status still gets a well-formed status line, using this generic phrase.
    default: return QByteArrayLiteral("Status");
    }
}

// "bytes=N-" or "bytes=N-M"; false for anything else (then the whole body is sent).
bool parseRange(const QByteArray &value, qint64 size, qint64 *first, qint64 *last)
{
    if (!value.startsWith("bytes=") || value.contains(','))
        return false;
    const QByteArray spec = value.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    // A dash at position 0 is a suffix range such as "bytes=-500", and this code answers it with
    // the whole body.
    if (dash <= 0)
        return false;
    bool ok = false;
    *first = spec.left(dash).toLongLong(&ok);
    if (!ok || *first < 0)
        return false;
    *last = size - 1;
    const QByteArray end = spec.mid(dash + 1);
    if (!end.isEmpty()) {
        *last = std::min(end.toLongLong(&ok), size - 1);
        if (!ok || *last < *first)
            return false;
    }
    return true;
}

} // namespace

// One client connection: reads one request, answers it, closes.
class TestHttpServer::Connection : public QObject
{
public:
    // The socket becomes a child of the Connection, so the deleteLater on disconnect or on error
    // frees the socket as well.
    Connection(QTcpSocket *socket, TestHttpServer *server)
        : QObject(server), m_socket(socket), m_server(server)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        // Each bytesWritten re-enters pump, which keeps a long body flowing without ever holding
        // all of it in the socket buffer.
        connect(socket, &QTcpSocket::bytesWritten, this, &Connection::pump);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(socket, &QTcpSocket::errorOccurred, this, [this] { m_socket->abort(); deleteLater(); });
    }

    void respond(int status, const QList<QPair<QByteArray, QByteArray>> &headers, qint64 contentLength)
    {
        // Content-Length and "Connection: close" are always appended after the caller's headers,
        // so callers pass only other headers. The body then follows through sendSmall or sendBody.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
        for (const auto &[name, value] : headers)
            head += name + ": " + value + "\r\n";
        head += "Content-Length: " + QByteArray::number(contentLength) + "\r\nConnection: close\r\n\r\n";
        m_socket->write(head);
    }

    void sendSmall(int status, const QByteArray &body)
    {
        respond(status, {{"Content-Type", "text/plain; charset=utf-8"}}, body.size());
        // A HEAD answer keeps the same Content-Length but sends no body.
        if (!m_head)
            m_socket->write(body);
        m_socket->disconnectFromHost();
    }

    // Streams [first, last] of the route's body.
    void sendBody(const Route &route, qint64 first, qint64 last)
    {
        m_route = route;
        m_position = first;
        m_end = last + 1;
        // cutAfter counts from the first byte sent. A Range starting at 200000 with cutAfter
        // 100000 therefore closes the connection at offset 300000.
        m_cutAt = route.cutAfter >= 0 ? first + route.cutAfter : -1;
        // For HEAD, respond has already queued the header, so closing here sends it with no body.
        if (m_head) {
            m_socket->disconnectFromHost();
            return;
        }
        if (route.throttle > 0) {
            auto *timer = new QTimer(this);
            connect(timer, &QTimer::timeout, this, [this] {
                // Each tick resets the budget rather than adding to it, so unused allowance never
                // piles up. The minimum of 1 keeps a tiny throttle moving.
                m_budget = std::max<qint64>(1, m_route.throttle * kThrottleTickMs / 1000);
                pump();
            });
            timer->start(kThrottleTickMs);
        }
        // With a throttle, m_budget is still 0 here, so this first pump writes nothing and sending
        // starts on the first tick.
        pump();
    }

private:
    void onReadyRead()
    {
        // Only one request is served per connection; any bytes after the header, such as a request
        // body, are read and dropped.
        if (m_started) {
            m_socket->readAll();
            return;
        }
        m_input += m_socket->readAll();
        const qsizetype end = m_input.indexOf("\r\n\r\n");
        if (end < 0) {
            // If no complete header has arrived after 64 KiB, the client gets 400 and the
            // connection is closed.
            if (m_input.size() > kMaxHeader)
                sendSmall(400, "header too large\n");
            return;
        }
        m_started = true;
        // Splitting on '\n' leaves a '\r' at the end of each line; the trims below remove it.
        const QList<QByteArray> lines = m_input.left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        Request request;
        request.method = requestLine.value(0);
        request.path = QString::fromUtf8(requestLine.value(1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            QByteArray &slot = request.headers[name];
            // A repeated header name has its values joined with ", ", so two Cookie lines "a" and
            // "b" become "a, b".
            slot = slot.isEmpty() ? value : slot + ", " + value;
        }
        m_head = request.method == "HEAD";
        m_server->handle(this, request);
    }

    void pump()
    {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        // Writes until the body is done or 256 KiB is already queued. bytesWritten calls pump
        // again as the queue drains.
        while (m_position < m_end && m_socket->bytesToWrite() < kMaxQueued) {
            qint64 length = std::min(kChunk, m_end - m_position);
            if (m_route.throttle > 0)
                length = std::min(length, m_budget);
            if (m_cutAt >= 0)
                length = std::min(length, m_cutAt - m_position);
            // length reaches 0 once the throttle budget is spent or the cut point is reached. The
            // loop then waits for the next tick or falls through to the close below.
            if (length <= 0)
                break;
            // A generated body is produced per chunk from its offset, so a large generatedSize
            // never sits in memory whole. A content route sends a slice of its stored bytes.
            m_socket->write(m_route.generatedSize >= 0 ? generatedContent(m_position, length)
                                                       : m_route.content.mid(m_position, length));
            m_position += length;
            m_budget -= length;
        }
        if (m_position >= m_end || (m_cutAt >= 0 && m_position >= m_cutAt)) {
            // Moving the position to the end makes any later pump from bytesWritten or the timer
            // write nothing more.
            m_position = m_end;
            m_socket->disconnectFromHost();  // sends what is queued, then closes
        }
    }

    QTcpSocket *m_socket;
    TestHttpServer *m_server;
    QByteArray m_input;
    bool m_started = false;
    bool m_head = false;
    Route m_route;
    qint64 m_position = 0;
    qint64 m_end = 0;
    qint64 m_cutAt = -1;
    qint64 m_budget = 0;
};

TestHttpServer::TestHttpServer(QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
}

TestHttpServer::~TestHttpServer() = default;

bool TestHttpServer::start()
{
    // Port 0 lets the system pick a free port; a second call on a server that is already listening
    // keeps its port.
    return m_server->isListening() || m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 TestHttpServer::port() const
{
    return m_server->serverPort();
}

QString TestHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port()) + path;
}

TestHttpServer::Route &TestHttpServer::route(const QString &path)
{
    // operator[] creates a default route (status 200, empty content) for an unknown path, so every
    // setter also registers its path.
    return m_routes[path];
}

void TestHttpServer::addFile(const QString &path, const QByteArray &content, const QByteArray &contentType)
{
    Route &r = route(path);
    r.status = 200;
    r.content = content;
    r.generatedSize = -1;
    r.contentType = contentType;
}

void TestHttpServer::addGenerated(const QString &path, qint64 size)
{
    Route &r = route(path);
    r.status = 200;
    r.content.clear();
    r.generatedSize = size;
}

void TestHttpServer::addStatus(const QString &path, int status)
{
    route(path).status = status;
}

void TestHttpServer::addRedirect(const QString &path, const QByteArray &location)
{
    route(path).location = location;
}

void TestHttpServer::setThrottle(const QString &path, qint64 bytesPerSecond)
{
    route(path).throttle = bytesPerSecond;
}

void TestHttpServer::setCutAfter(const QString &path, qint64 bytes)
{
    route(path).cutAfter = bytes;
}

void TestHttpServer::setResponseHeaders(const QString &path, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    route(path).extraHeaders = headers;
}

void TestHttpServer::requireHeader(const QString &path, const QByteArray &name, const QByteArray &value)
{
    route(path).requiredHeaders.append({name.toLower(), value});
}

QList<TestHttpServer::Request> TestHttpServer::requests(const QString &path) const
{
    QList<Request> matching;
    for (const Request &request : m_requests) {
        // Compares the raw path with the query removed, without the percent-decoding that handle
        // applies when looking up routes.
        if (request.path.section(QLatin1Char('?'), 0, 0) == path)
            matching.append(request);
    }
    return matching;
}

QByteArray TestHttpServer::generatedContent(qint64 offset, qint64 length)
{
    // The pattern repeats every 256 bytes.
    static const QByteArray period = [] {
        QByteArray bytes(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i)
            bytes[i] = char((i * 31 + 7) & 0xff);
        return bytes;
    }();
    QByteArray out(length, Qt::Uninitialized);
    qint64 done = 0;
    while (done < length) {
        // The offset modulo 256 picks the starting point in the pattern. For offset 300 and length
        // 500, this copies pattern bytes 44..255, then 0..255, then 0..31.
        const qint64 start = (offset + done) % 256;
        const qint64 n = std::min<qint64>(256 - start, length - done);
        std::copy_n(period.constData() + start, n, out.data() + done);
        done += n;
    }
    return out;
}

void TestHttpServer::onNewConnection()
{
    // Takes every pending socket; each Connection is a child of the server, so it is deleted with
    // the server at the latest.
    while (QTcpSocket *socket = m_server->nextPendingConnection())
        new Connection(socket, this);
}

void TestHttpServer::handle(Connection *connection, const Request &request)
{
    // Every request is recorded, including those later answered with 405 or 404.
    m_requests.append(request);
    Q_EMIT requestReceived(request);

    if (request.method != "GET" && request.method != "HEAD")
        return connection->sendSmall(405, "only GET and HEAD\n");
    const QString key = QUrl::fromPercentEncoding(request.path.section(QLatin1Char('?'), 0, 0).toUtf8());
    const auto found = m_routes.constFind(key);
    if (found == m_routes.constEnd())
        return connection->sendSmall(404, "not found\n");
    const Route &r = *found;
    if (!r.location.isEmpty()) {
        // A Location is checked before the status, so a redirect route answers 302 whatever its
        // status is. sendBody with last -1 sends no bytes and closes.
        connection->respond(302, {{"Location", r.location}}, 0);
        return connection->sendBody(r, 0, -1);
    }
    if (r.status != 200)
        return connection->sendSmall(r.status, reason(r.status) + '\n');
    for (const auto &[name, value] : r.requiredHeaders) {
        // request.header lowercases the name, and requireHeader already stored the required names
        // in lower case.
        if (!request.headers.contains(name) || request.header(name) != value)
            return connection->sendSmall(403, "missing " + name + '\n');
    }

    const qint64 size = r.size();
    qint64 first = 0;
    qint64 last = size - 1;
    const QByteArray range = request.header("range");
    QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", r.contentType}, {"Accept-Ranges", "bytes"}};
    headers.append(r.extraHeaders);
    // A Range header that parseRange rejects gets the whole body with status 200.
    if (!range.isEmpty() && parseRange(range, size, &first, &last)) {
        // A start at or past the end gives 416. For a 1000-byte body, "bytes=1000-" is
        // unsatisfiable, and so is "bytes=0-" for an empty one.
        if (first >= size) {
            connection->respond(416, {{"Content-Range", "bytes */" + QByteArray::number(size)}}, 0);
            return connection->sendBody(r, 0, -1);
        }
        headers.append({"Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last)
                                             + '/' + QByteArray::number(size)});
        // "bytes=100-199" on a 1000-byte body gives "Content-Range: bytes 100-199/1000" and a
        // Content-Length of 100.
        connection->respond(206, headers, last - first + 1);
    } else {
        connection->respond(200, headers, size);
    }
    connection->sendBody(r, first, last);
}
