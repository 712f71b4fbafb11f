// The signed index's rollback state (core/PatchIndexState.cpp): the state
// file's reading, writing and reset.
#include "core/PatchIndexState.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

MinisignPublicKey keyWithId(std::uint8_t first)
{
    MinisignPublicKey key;
    key.keyId = {first, 2, 3, 4, 5, 6, 7, 8};
    return key;
}

} // namespace

class tst_PatchIndexState : public QObject
{
    Q_OBJECT

private slots:
    // The state file: read back as written, whichever key signed it (the
    // build need not have it any more); anything else is first use.
    void state_data()
    {
        QTest::addColumn<QByteArray>("content"); // "-": no file, "/": a folder
        QTest::addColumn<qint64>("version");
        const PatchIndexState written{42, keyWithId(1).keyId};
        const QByteArray good = QByteArray::fromStdString(formatPatchIndexState(written));
        QTest::newRow("as written") << good << qint64(42);
        QTest::newRow("missing") << QByteArray("-") << qint64(0);
        QTest::newRow("a folder") << QByteArray("/") << qint64(0);
        QTest::newRow("empty") << QByteArray() << qint64(0);
        QTest::newRow("cut short") << good.chopped(1) << qint64(0);
        QTest::newRow("foreign") << QByteArray("[state]\nversion=42\n") << qint64(0);
        QTest::newRow("version 0") << QByteArray(good).replace("version 42", "version 0") << qint64(0);
        QTest::newRow("version too large")
            << QByteArray(good).replace("version 42", "version 9223372036854775808") << qint64(0);
        QTest::newRow("signed by any key")
            << QByteArray::fromStdString(formatPatchIndexState({42, keyWithId(9).keyId})) << qint64(42);
        QTest::newRow("larger than a state") << good + QByteArray(8192, ' ') << qint64(0);
    }

    void state()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, version);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = dir.filePath(patchIndexStateFileName());
        if (content == "/") {
            QVERIFY(QDir().mkpath(name));
        } else if (content != "-") {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const PatchIndexState state = loadPatchIndexState(name);
        QCOMPARE(qint64(state.version), version);
        if (version > 0)
            QCOMPARE(QByteArray::fromStdString(formatPatchIndexState(state)), content);
    }

    // Saved whole over an earlier state; the key id as minisign prints it.
    void stateSavedWhole()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = dir.filePath(patchIndexStateFileName());
        QString error;
        QVERIFY(savePatchIndexState(name, {7, keyWithId(1).keyId}, &error));
        QVERIFY(savePatchIndexState(name, {9, keyWithId(2).keyId}, &error));
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("tarnwick-patchindex-state 1\nversion 9\nkey 0807060504030202\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
        // A folder that cannot take the file: no state, and a reason.
        QVERIFY(!savePatchIndexState(dir.filePath(QStringLiteral("missing/") + patchIndexStateFileName()),
                                     {9, keyWithId(2).keyId}, &error));
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_PatchIndexState)
#include "tst_PatchIndexState.moc"
