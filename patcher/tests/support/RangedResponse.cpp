/*
 * Marks an ordinary 200 reply as resumable and adds its validator.
 */
#include "support/RangedResponse.h"

TestHttpServer::Response rangedResponse(const QByteArray& body, const QByteArray& etag)
{
    TestHttpServer::Response response = TestHttpServer::Response::ok(body);
    response.acceptsRanges = true;
    // Without an ETag no If-Range value can match, so such a request gets the whole body.
    if (!etag.isEmpty())
        response.headers.append(qMakePair(QByteArray("ETag"), etag));
    return response;
}
