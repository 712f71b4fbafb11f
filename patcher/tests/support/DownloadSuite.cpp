#include "support/DownloadSuite.h"

#include <QTest>

void DownloadSuite::init()
{
    // The queues write below the current directory, as in the installation.
    installation = std::make_unique<WorkingFolder>(QStringLiteral("install"));
    QVERIFY(installation->isValid());
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->listen());
}

void DownloadSuite::cleanup()
{
    server.reset();
    installation.reset();
}
