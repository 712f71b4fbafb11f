// A loopback server's reply that a transfer can resume: ranges served, and a
// validator unless the ETag is empty.
#pragma once

#include "support/TestHttpServer.h"

TestHttpServer::Response rangedResponse(const QByteArray& body, const QByteArray& etag = "\"v1\"");
