// The tests' own HTTP server: one request per connection, answered from the
// routes or the folder, then closed (or held open for a stall).
#include "support/TestHttpServer.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <limits>
#include <memory>

namespace {

// A status outside the table still gets a complete status line, with "Status" as its phrase.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Each chunk is its size in hexadecimal, a line end, the data and a line end. 2500 bytes give
// chunks headed 3e8, 3e8 and 1f4, then the zero chunk that ends the body; an empty body is that
// last chunk alone.
QByteArray chunked(const QByteArray& body)
{
    constexpr int chunkSize = 1000;
    QByteArray out;
    for (int offset = 0; offset < body.size(); offset += chunkSize) {
        const QByteArray chunk = body.mid(offset, chunkSize);
        out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return out + "0\r\n\r\n";
}

} // namespace

TestHttpServer::Response TestHttpServer::Response::ok(const QByteArray& body, Framing framing)
{
    Response response;
    response.body = body;
    response.framing = framing;
    return response;
}

TestHttpServer::Response TestHttpServer::Response::withStatus(int status, const QByteArray& body)
{
    Response response;
    response.status = status;
    response.body = body;
    return response;
}

TestHttpServer::Response TestHttpServer::Response::redirect(int status, const QByteArray& location)
{
    Response response;
    response.status = status;
    response.body = "moved";
    // An empty location leaves the header out, which gives a redirect without a target.
    if (!location.isEmpty())
        response.headers.append({"Location", location});
    return response;
}

// Where the fault strikes and for how many requests stays at the defaults; send() reads
// faultAtByte and readRequest() reads faultedRequests.
TestHttpServer::Response TestHttpServer::Response::faulty(Fault fault, const QByteArray& body, Framing framing)
{
    Response response;
    response.body = body;
    response.fault = fault;
    response.framing = framing;
    return response;
}

// sendInPieces() makes up to 16 pieces, so an interval of 100 ms spreads a long body over about
// 1.6 seconds.
TestHttpServer::Response TestHttpServer::Response::trickle(const QByteArray& body, int intervalMs)
{
    Response response = faulty(Fault::Trickle, body);
    response.trickleIntervalMs = intervalMs;
    return response;
}

// Only the size is kept, no bytes. A zeroBodySize of 0 or more makes send() take the sendZeros()
// path, where body and fault play no part.
TestHttpServer::Response TestHttpServer::Response::zeros(qint64 size)
{
    Response response;
    response.zeroBodySize = size;
    return response;
}

TestHttpServer::Response TestHttpServer::Response::endless(const QByteArray& etag)
{
    // No client reaches this size, and the close-delimited framing announces no length that would
    // give it away.
    Response response = zeros(std::numeric_limits<qint64>::max());
    response.framing = Framing::CloseDelimited;
    response.headers.append({"ETag", etag});
    return response;
}

TestHttpServer::TestHttpServer(QObject* parent)
    : QObject(parent)
{
    connect(&server, &QTcpServer::newConnection, this, &TestHttpServer::acceptConnections);
}

TestHttpServer::~TestHttpServer() = default;

bool TestHttpServer::listen(quint16 port)
{
    return server.listen(QHostAddress::LocalHost, port);
}

quint16 TestHttpServer::port() const
{
    return server.serverPort();
}

QString TestHttpServer::url(const QString& path) const
{
    // The path is appended as it stands, so it needs its leading slash. It is filled in last, so a
    // "%20" in it is not taken for a placeholder.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

void TestHttpServer::route(const QByteArray& target, const Response& response)
{
    // Targets are matched byte for byte as in the request line, so a query or percent encoding has
    // to be part of the key.
    routes.insert(target, response);
}

// Lets the order vary within a stage but not between stages: only runs of neighbours of the same
// stage are sorted. "/b", "/a", "/patchlist.txt", "/d", "/c" becomes "/a", "/b", "/patchlist.txt",
// "/c", "/d", so a request made in the wrong stage still shows.
QByteArrayList TestHttpServer::sortedWithinStages(const QByteArrayList& targets)
{
    auto stageOf = [](const QByteArray& target) {
        // A prefix match, so that an index request with a query counts as well.
        if (target.startsWith("/patchindex.txt"))
            return 0;
        if (target == "/patchlist.txt" || target == "/folders.txt" || target == "/exceptions.txt")
            return 1;
        return 2;
    };
    QByteArrayList sorted = targets;
    for (auto run = sorted.begin(); run != sorted.end();) {
        auto end = run;
        // The first comparison is of an element with itself, so end moves at least once and the
        // outer loop advances.
        while (end != sorted.end() && stageOf(*end) == stageOf(*run))
            ++end;
        std::sort(run, end);
        run = end;
    }
    return sorted;
}

void TestHttpServer::forgetRequests()
{
    targets.clear();
    ranges.clear();
    // With the counts gone, a fault limited to some requests strikes again from the first one.
    // Routes, folder and bodyBytes stay as they are.
    faultsSent.clear();
}

void TestHttpServer::serveFolder(const QString& servedFolder)
{
    folder = servedFolder;
}

QByteArrayList TestHttpServer::requestedTargets() const
{
    return targets;
}

QByteArrayList TestHttpServer::requestedRanges() const
{
    return ranges;
}

// Binds a port the system picks and gives it up again; connections to it are refused as long as no
// other socket takes the port.
quint16 TestHttpServer::refusingPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void TestHttpServer::acceptConnections()
{
    // One newConnection signal can stand for several waiting sockets.
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        // Sockets are children of the server object, so a stalled one lives
        // until the server goes.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        // deleteLater, because the signal can come from inside a call on this very socket.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void TestHttpServer::readRequest(QTcpSocket* socket)
{
    // Peeked, not read: a header that arrives in pieces stays buffered until its blank line is
    // there, and each readyRead looks at the whole again.
    const QByteArray pending = socket->peek(socket->bytesAvailable());
    const int headerEnd = pending.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QByteArray head = socket->read(headerEnd + 4);
    const QList<QByteArray> lines = head.left(headerEnd).split('\n');
    // value() gives an empty array for a missing part, so a malformed request line yields an empty
    // target instead of an index out of range.
    const QByteArray target = lines.value(0).trimmed().split(' ').value(1);
    QByteArray range;
    QByteArray ifRange;
    for (const QByteArray& line : lines.mid(1)) {
        const int colon = line.indexOf(':');
        const QByteArray name = line.left(colon).trimmed().toLower();
        if (name == "range")
            range = line.mid(colon + 1).trimmed();
        else if (name == "if-range")
            ifRange = line.mid(colon + 1).trimmed();
    }
    // Both lists grow by one per request, with an empty range where none was sent, so equal
    // indexes belong to the same request.
    targets.append(target);
    ranges.append(range);
    // Emitted before the response is looked up, so a directly connected slot can still change the
    // route for this request.
    emit requestReceived(target);
    Response response = responseFor(target);
    // A negative faultedRequests faults every request. With 2, the target's count reads 0, 1, then
    // 2: two requests meet the fault and the third gets the plain reply.
    if (response.fault != Fault::None && response.faultedRequests >= 0
        && faultsSent[target]++ >= response.faultedRequests)
        response.fault = Fault::None;
    send(socket, answerToRange(response, range, ifRange));
}

// Turns a full 200 reply into a 206 or a 416 for an open-ended range such as "bytes=500-". Other
// forms of range get the reply unchanged, as HTTP lets a server ignore them.
TestHttpServer::Response TestHttpServer::answerToRange(Response response, const QByteArray& range,
                                                       const QByteArray& ifRange)
{
    if (!response.acceptsRanges || response.status != 200 || response.zeroBodySize >= 0
        || !range.startsWith("bytes=") || !range.endsWith('-'))
        return response;
    if (!ifRange.isEmpty()) {
        QByteArray etag;
        QByteArray lastModified;
        for (const auto& header : response.headers) {
            if (header.first.toLower() == "etag")
                etag = header.second;
            else if (header.first.toLower() == "last-modified")
                lastModified = header.second;
        }
        // A leading quote marks an entity tag; anything else is held against Last-Modified. A
        // header the response lacks leaves an empty text, which cannot equal the non-empty
        // ifRange.
        if (ifRange != (ifRange.startsWith('"') ? etag : lastModified))
            return response; // the entity changed: all of it
    }
    bool ok = false;
    // Cuts off "bytes=" and the final dash: "bytes=500-" has 10 characters, and mid(6, 3) leaves
    // "500".
    const qint64 first = range.mid(6, range.size() - 7).toLongLong(&ok);
    const qint64 size = response.body.size();
    if (!ok)
        return response;
    // A client that already holds all 1000 bytes of a body asks from 1000 and lands here. The
    // fault is lifted so that the refusal arrives undisturbed.
    if (first >= size) {
        response.status = 416;
        response.body.clear();
        response.fault = Fault::None;
        response.headers.append({"Content-Range", "bytes */" + QByteArray::number(size)});
        return response;
    }
    // rangeStartError makes the reply start elsewhere than asked, and Content-Range names that
    // start: 500 asked of 1000 bytes with an error of -10 gives "bytes 490-999/1000".
    const qint64 sentFrom = qBound<qint64>(0, first + response.rangeStartError, size - 1);
    response.status = 206;
    response.body = response.body.mid(int(sentFrom));
    response.headers.append({"Content-Range", "bytes " + QByteArray::number(sentFrom) + '-'
                                                  + QByteArray::number(size - 1) + '/' + QByteArray::number(size)});
    return response;
}

TestHttpServer::Response TestHttpServer::responseFor(const QByteArray& target) const
{
    // A route wins over a file of the same name in the folder.
    const auto routed = routes.constFind(target);
    if (routed != routes.constEnd())
        return *routed;
    if (!folder.isEmpty()) {
        // Decoded before the test for "..", so an encoded one is seen too. The leading slash goes
        // because QDir::filePath() returns an absolute path without the folder.
        const QString relative = QUrl::fromPercentEncoding(target).mid(1);
        if (!relative.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
            QFile file(QDir(folder).filePath(relative));
            if (file.open(QIODevice::ReadOnly))
                return Response::ok(file.readAll());
        }
    }
    return Response::withStatus(404, "not found");
}

void TestHttpServer::send(QTcpSocket* socket, const Response& response)
{
    // A 304 never carries a body.
    const QByteArray body = response.status == 304 ? QByteArray() : response.body;
    const qint64 length = response.zeroBodySize >= 0 ? response.zeroBodySize : body.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status)
                      + "\r\nConnection: close\r\n";
    for (const auto& header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    switch (response.framing) {
    case Framing::ContentLength:
        // The full length is stated even when a fault cuts the body, so the client can tell that
        // bytes are missing.
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        break;
    case Framing::Chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
    // No length is given; the closing of the connection ends the body.
    case Framing::CloseDelimited:
        break;
    }
    head += "\r\n";
    socket->write(head);
    // These bytes go out raw, without chunk framing, and are not added to bodyBytes.
    if (response.zeroBodySize >= 0) {
        sendZeros(socket, response.zeroBodySize);
        return;
    }

    const QByteArray framed = response.framing == Framing::Chunked ? chunked(body) : body;
    // Counts framed bytes, chunk headers included. A negative faultAtByte cuts at half, 500 of
    // 1000; a value beyond the end cuts nothing.
    const QByteArray cut = framed.left(int(response.faultAtByte >= 0 ? response.faultAtByte : framed.size() / 2));
    switch (response.fault) {
    case Fault::None:
        socket->write(framed);
        bodyBytes += framed.size();
        // Closes only after the pending bytes are written.
        socket->disconnectFromHost();
        break;
    case Fault::DropMidBody:
        socket->write(cut);
        bodyBytes += cut.size();
        socket->disconnectFromHost();
        break;
    case Fault::Stall:
        socket->write(cut);
        bodyBytes += cut.size();
        // The socket is left open and silent, so only the client's own timeout ends the wait.
        socket->flush();
        break;
    case Fault::Trickle:
        // Counted in full at the start, so bodyBytes runs ahead of what has been sent.
        bodyBytes += framed.size();
        sendInPieces(socket, framed, response.trickleIntervalMs);
        break;
    }
}

void TestHttpServer::sendZeros(QTcpSocket* socket, qint64 size)
{
    // Refilled as the client takes it, a few blocks ahead: a body of
    // gigabytes passes through a few megabytes of memory.
    static const QByteArray block(1 << 20, '\0');
    // Shared because the lambda is copied into the connection and runs on after this call returns.
    auto remaining = std::make_shared<qint64>(size);
    auto refill = [socket, remaining] {
        // Stops once 4 MiB wait in the socket; bytesWritten calls it again as they drain.
        while (*remaining > 0 && socket->bytesToWrite() < 4 * block.size()) {
            const qint64 n = qMin<qint64>(*remaining, block.size());
            socket->write(block.constData(), n);
            *remaining -= n;
            if (*remaining == 0)
                socket->disconnectFromHost();
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, refill);
    refill();
    // With nothing to send the loop never runs, so the close inside it is not reached.
    if (size == 0)
        socket->disconnectFromHost();
}

void TestHttpServer::sendInPieces(QTcpSocket* socket, const QByteArray& bytes, int intervalMs)
{
    constexpr int pieces = 16;
    // Rounded up so that 16 pieces are enough: 100 bytes make pieces of 7, sent in 15 ticks with 2
    // bytes in the last. An empty body gives 0 and closes on the first tick.
    const int pieceSize = (bytes.size() + pieces - 1) / pieces;
    // A child of the socket, so it stops with it when the client leaves early.
    auto timer = new QTimer(socket);
    auto offset = std::make_shared<int>(0);
    connect(timer, &QTimer::timeout, socket, [socket, bytes, pieceSize, offset, timer] {
        socket->write(bytes.mid(*offset, pieceSize));
        *offset += pieceSize;
        if (*offset >= bytes.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(intervalMs);
}
