// The base of the download suites: each test runs in a fresh installation
// folder, <temp>/install, made the current directory (the queues write below
// it, as in the installation), against a fresh loopback HTTP server.
#pragma once

#include "support/TestHttpServer.h"
#include "support/WorkingFolder.h"

#include <QObject>

#include <memory>

class DownloadSuite : public QObject
{
    Q_OBJECT

protected:
    std::unique_ptr<WorkingFolder> installation;
    std::unique_ptr<TestHttpServer> server;

private slots:
    void init();
    void cleanup();
};
