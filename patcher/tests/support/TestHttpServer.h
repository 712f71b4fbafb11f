// A small HTTP/1.1 server for the patcher's tests, on a random loopback port:
// canned responses per path (any status, three body framings, redirects, a
// streamed body of zeros of any size or without end) and the faults a patch server can show
// (a drop mid-body, a stall, a trickle), or the files of a folder. A response
// may answer "Range: bytes=N-" requests (with If-Range against its ETag or
// Last-Modified header) as a server with range support does.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

class TestHttpServer : public QObject
{
    Q_OBJECT

public:
    enum class Framing { ContentLength, CloseDelimited, Chunked };
    enum class Fault {
        None,
        DropMidBody, // sends the headers and half the body as framed (or
                     // faultAtByte bytes of it), closes
        Stall,       // the same, then sends nothing more and stays open
        Trickle,     // sends the body in 16 pieces, one every trickleIntervalMs
    };

    struct Response {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        Framing framing = Framing::ContentLength;
        Fault fault = Fault::None;
        int trickleIntervalMs = 0;
        // When set, the body is this many zero bytes, made as they are sent
        // (never held whole) and framed by their length.
        qint64 zeroBodySize = -1;
        // Where a drop or a stall cuts the body that is sent; -1: half.
        qint64 faultAtByte = -1;
        // How many requests of this target get the fault; later ones get the
        // whole answer. -1: every one.
        int faultedRequests = -1;
        // Answers "Range: bytes=N-": a 206 with the rest, or 416 past the
        // end; a 200 with the whole body when If-Range does not match the
        // ETag (else Last-Modified) among the headers. Ranges of a zero body
        // are not served.
        bool acceptsRanges = false;
        // A 206 whose Content-Range (and body) starts this many bytes away
        // from the byte asked for.
        qint64 rangeStartError = 0;

        static Response ok(const QByteArray& body, Framing framing = Framing::ContentLength);
        static Response withStatus(int status, const QByteArray& body = {});
        // An empty location sends the status without a Location header.
        static Response redirect(int status, const QByteArray& location);
        static Response faulty(Fault fault, const QByteArray& body, Framing framing = Framing::ContentLength);
        static Response trickle(const QByteArray& body, int intervalMs);
        static Response zeros(qint64 size);
        // Zeros without end and without a length, under this ETag: a server
        // that would fill the disk.
        static Response endless(const QByteArray& etag);
    };

    explicit TestHttpServer(QObject* parent = nullptr);
    ~TestHttpServer() override;

    // Listens on 127.0.0.1 at a port the system picks, or at the given one.
    bool listen(quint16 port = 0);
    quint16 port() const;
    // "http://127.0.0.1:<port>" followed by the path as given (already encoded).
    QString url(const QString& path) const;

    // The response to a GET of exactly this request target (encoded, as sent).
    void route(const QByteArray& target, const Response& response);
    // Targets without a route are served from this folder (404 when absent).
    void serveFolder(const QString& folder);

    // The request targets received so far, in order of arrival.
    QByteArrayList requestedTargets() const;
    // The Range header of each request so far, in the same order (empty
    // when it had none).
    QByteArrayList requestedRanges() const;
    // Body bytes written to clients so far, headers not counted.
    qint64 bodyBytesSent() const { return bodyBytes; }

    // Requests sent side by side reach a server in any order: the targets
    // with each run of the same stage (the signed index and its signature;
    // the three lists; anything else) sorted, the order of the stages kept.
    static QByteArrayList sortedWithinStages(const QByteArrayList& targets);

    // Forgets the requests received so far and the faults sent: the next
    // request of each target is the first again.
    void forgetRequests();

    // A loopback port with no listener: connections to it are refused.
    static quint16 refusingPort();

signals:
    void requestReceived(const QByteArray& target);

private:
    void acceptConnections();
    void readRequest(QTcpSocket* socket);
    Response responseFor(const QByteArray& target) const;
    // The response narrowed to what the request's Range and If-Range ask.
    static Response answerToRange(Response response, const QByteArray& range, const QByteArray& ifRange);
    void send(QTcpSocket* socket, const Response& response);
    void sendZeros(QTcpSocket* socket, qint64 size);
    void sendInPieces(QTcpSocket* socket, const QByteArray& bytes, int intervalMs);

    QTcpServer server;
    QHash<QByteArray, Response> routes;
    QString folder;
    QByteArrayList targets;
    QByteArrayList ranges;
    QHash<QByteArray, int> faultsSent;
    qint64 bodyBytes = 0;
};
