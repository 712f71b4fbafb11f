// make-patchlists with a signing key, run as a process with keys made by
// minisign: the index it publishes describes the served lists and verifies
// with the patcher's verifier and with minisign itself; its version goes up
// only when a list changed or on --renew, counted from the served index only
// when the public key verifies it, else stated with --version, and never by
// more than the bound unless allowed; a wrong key, a published index that
// cannot be trusted or a build holding the index's names change nothing.
#include "common/Minisign.h"
#include "core/QtStdText.h"
#include "lists/PatchIndex.h"
#include "support/FileContent.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The outcome of one finished process. An exit code of -1 stands for a process that did not start,
// ran out of time or crashed, so a comparison with 0, 1 or 2 fails in those cases.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end and collects its output. A failed start or a run of more than 60
// seconds comes back as exit code -1 with empty output, which makes the caller's check fail
// instead of blocking the test.
ToolRun runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForFinished(60000))
        return run;
    // After a crash QProcess's exit code has no meaning, so it is replaced by -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

// The tests share one build folder and one server folder, and Qt Test runs them in the order of
// declaration. A test that starts from a particular state of the server folder has to set it up
// itself, and one that adds a file to the build has to take it out again.
class MakePatchListsSignedTest : public QObject
{
    Q_OBJECT

    QString minisign;
    QTemporaryDir dir;
    // Both lie inside the temporary folder. The build is filled in initTestCase, while the server
    // folder does not exist until a publish makes it.
    QString build, served;

    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }

    // Runs the tool with the build and server folders first, then the given options. An empty list
    // gives a publish without signing.
    ToolRun publish(const QStringList& extra)
    {
        return runProgram(QStringLiteral(MAKE_PATCHLISTS), QStringList{build, served} + extra);
    }

    // Takes the secret key from the named pair, but the public key is A's whatever the name. So
    // signedBy("A") is a matching pair, and signedBy("B") makes a signature that the given public
    // key cannot verify.
    QStringList signedBy(const char* key) const
    {
        return {QStringLiteral("--sign-key"), path(key) + QStringLiteral(".key"), QStringLiteral("--public-key"),
                path("A") + QStringLiteral(".pub")};
    }

    // The secret key and its own public key.
    QStringList signedWith(const char* key) const
    {
        return {QStringLiteral("--sign-key"), path(key) + QStringLiteral(".key"), QStringLiteral("--public-key"),
                path(key) + QStringLiteral(".pub")};
    }

    bool minisignSigns(const char* key, const QString& file) const
    {
        return runProgram(minisign, {QStringLiteral("-S"), QStringLiteral("-H"), QStringLiteral("-s"),
                                     path(key) + QStringLiteral(".key"), QStringLiteral("-m"), file})
                   .exitCode == 0;
    }

    // Checks the served index with the patcher's own verifier. The key is on the second line of a
    // minisign public key file, after the comment line; value(1) gives an empty array when there
    // is no such line, so parsing fails instead of reading out of range.
    bool publishedIndexVerifiesWith(const char* key) const
    {
        const auto publicKey =
            parseMinisignPublicKey(viewOf(readFile(path(key) + QStringLiteral(".pub")).split('\n').value(1)));
        // The file contents are temporaries that live to the end of this full expression, so
        // valid() has to be asked within it.
        return publicKey && verifyMinisignSignature(viewOf(readFile(served + QStringLiteral("/patchindex.txt"))),
                                                    viewOf(readFile(served + QStringLiteral("/patchindex.txt.minisig"))),
                                                    {*publicKey})
                                .valid();
    }

    // Reads the index from disk at each call, so a call after a publish sees what that publish
    // wrote.
    std::optional<PatchIndex> publishedIndex() const
    {
        return readPatchIndex(viewOf(readFile(served + QStringLiteral("/patchindex.txt")))).index;
    }

private slots:
    // Runs once before the tests; when a check fails here, Qt Test does not run them. It makes two
    // unrelated key pairs, A and B, and a small build with one file in a subfolder and one at the
    // top.
    void initTestCase()
    {
        minisign = QStandardPaths::findExecutable(QStringLiteral("minisign"));
        QVERIFY2(!minisign.isEmpty(), "minisign is needed (./dev ensure minisign)");
        QVERIFY(dir.isValid());
        for (const char* key : {"A", "B"}) {
            // -W makes the keys without a password; otherwise minisign would ask for one, here and
            // at each signing, and the process would wait for an answer.
            const ToolRun made = runProgram(minisign, {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"),
                                                       path(key) + QStringLiteral(".pub"), QStringLiteral("-s"),
                                                       path(key) + QStringLiteral(".key")});
            QCOMPARE(made.exitCode, 0);
        }
        build = path("build");
        served = path("served");
        writeFile(build + QStringLiteral("/data/game.pak"), "game data");
        writeFile(build + QStringLiteral("/readme"), "read me");
    }

    // A signed publish, a second one with nothing changed, one with a changed
    // file, and a renewal: the version counts exactly the changes.
    void versionsFollowTheLists()
    {
        const ToolRun first = publish(signedBy("A") + QStringList{QStringLiteral("--expires-in"), QStringLiteral("30")});
        QVERIFY2(first.exitCode == 0, first.err.constData());
        QVERIFY(first.out.contains("index version 1 signed"));
        auto index = publishedIndex();
        QVERIFY(index);
        QCOMPARE(index->version, std::int64_t(1));
        QVERIFY(index->expires);
        // The expiry is an absolute time in seconds: 30 days are 30 * 86400 = 2592000 seconds from
        // the publish. The 300 seconds of tolerance cover the time between the tool's run and this
        // check.
        QVERIFY(qAbs(*index->expires - (QDateTime::currentSecsSinceEpoch() + 30 * 86400)) < 300);
        // The order matters: position i here is compared with entry i of the index's lists.
        const char* lists[] = {"patchlist.txt", "folders.txt", "exceptions.txt"};
        for (int i = 0; i < 3; ++i) {
            const QByteArray list = readFile(served + QLatin1Char('/') + QLatin1String(lists[i]));
            QCOMPARE(index->lists[size_t(i)].size, std::int64_t(list.size()));
            QCOMPARE(QByteArray::fromStdString(index->lists[size_t(i)].sha256),
                     QCryptographicHash::hash(list, QCryptographicHash::Sha256).toHex());
        }
        // The patcher's verifier and minisign both accept the signature.
        const auto key = parseMinisignPublicKey(viewOf(readFile(path("A") + QStringLiteral(".pub")).split('\n').value(1)));
        QVERIFY(key);
        QVERIFY(verifyMinisignSignature(viewOf(readFile(served + QStringLiteral("/patchindex.txt"))),
                                        viewOf(readFile(served + QStringLiteral("/patchindex.txt.minisig"))), {*key})
                    .valid());
        QCOMPARE(runProgram(minisign, {QStringLiteral("-V"), QStringLiteral("-H"), QStringLiteral("-q"),
                                       QStringLiteral("-p"), path("A") + QStringLiteral(".pub"), QStringLiteral("-m"),
                                       served + QStringLiteral("/patchindex.txt")})
                     .exitCode,
                 0);

        // This publish leaves out --expires-in although the served index has an expiry. The
        // missing option does not count as a change: version 1 stays, and so does the folder's
        // content.
        const QMap<QString, QByteArray> before = folderSnapshot(served, true);
        const ToolRun again = publish(signedBy("A"));
        QCOMPARE(again.exitCode, 0);
        QVERIFY(again.out.contains("index version 1 unchanged"));
        QCOMPARE(folderSnapshot(served, true), before);

        // Other content for a listed file changes the lists, which takes the version from 1 to 2.
        writeFile(build + QStringLiteral("/data/game.pak"), "game data, patched");
        QCOMPARE(publish(signedBy("A")).exitCode, 0);
        QCOMPARE(publishedIndex()->version, std::int64_t(2));
        // The expiry is not carried over from the index before; a publish without --expires-in
        // makes an index that has none.
        QVERIFY(!publishedIndex()->expires);

        // Kept to show that the lists stay the same across the renewal, so that --renew alone
        // accounts for the step from version 2 to 3.
        const QByteArray listsBefore = readFile(served + QStringLiteral("/patchlist.txt"));
        const ToolRun renewed =
            publish(signedBy("A") + QStringList{QStringLiteral("--renew"), QStringLiteral("--expires-in"), QStringLiteral("7")});
        QCOMPARE(renewed.exitCode, 0);
        QCOMPARE(publishedIndex()->version, std::int64_t(3));
        QVERIFY(publishedIndex()->expires);
        QCOMPARE(readFile(served + QStringLiteral("/patchlist.txt")), listsBefore);
    }

    // Refusals that leave the server folder exactly as it was, with a new
    // file in the build that would otherwise have been copied.
    void refusalsChangeNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("publishedIndex"); // empty: as published
        QTest::addColumn<QByteArray>("message");
        // B's secret key signs without trouble, but the result is checked against A's public key.
        QTest::newRow("secret key of another pair") << signedBy("B") << QByteArray() << QByteArray("does not verify");
        QTest::newRow("no such secret key")
            << QStringList{QStringLiteral("--sign-key"), path("missing.key"), QStringLiteral("--public-key"),
                           path("A") + QStringLiteral(".pub")}
            << QByteArray() << QByteArray("minisign could not sign");
        QTest::newRow("public key file is a secret key")
            << QStringList{QStringLiteral("--sign-key"), path("A") + QStringLiteral(".key"), QStringLiteral("--public-key"),
                           path("A") + QStringLiteral(".key")}
            << QByteArray() << QByteArray("not a minisign public key file");
        // The first line is well formed and the version is not a number, so there is nothing to
        // count on from.
        QTest::newRow("published index unreadable") << signedBy("A") << QByteArray("tarnwick-patchindex 1\nversion x\n")
                                                    << QByteArray("so the next version is unknown");
    }

    void refusalsChangeNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, publishedIndex);
        QFETCH(QByteArray, message);
        // The first row can find the folder left by the test before it. Later rows, or a row run
        // alone, start without one and need a good publish first, since a refusal is only telling
        // when there is something to preserve.
        if (!QFile::exists(served + QStringLiteral("/patchindex.txt")))
            QCOMPARE(publish(signedBy("A")).exitCode, 0);
        if (!publishedIndex.isEmpty())
            writeFile(served + QStringLiteral("/patchindex.txt"), publishedIndex);
        writeFile(build + QStringLiteral("/data/new.pak"), "new file");
        // Taken after the index was replaced, so the comparison below looks only at what the
        // refused run did.
        const QMap<QString, QByteArray> before = folderSnapshot(served, true);
        const ToolRun run = publish(arguments);
        // Removed before the checks, because a failing check returns from the function at once and
        // would leave the file in the build for later tests.
        QFile::remove(build + QStringLiteral("/data/new.pak"));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(message), run.err.constData());
        QVERIFY(run.err.contains("nothing was written"));
        QCOMPARE(folderSnapshot(served, true), before);
        QDir(served).removeRecursively();
    }

    // A served index that the public key does not vouch for gives no
    // version: whoever can write to the server could have set it (to the
    // last one there is, which would block every later publish). The tool
    // refuses and changes nothing; the version stated with --version is
    // then signed. The operator's own change of keys is one such case.
    void unverifiedServedIndexNeedsAStatedVersion_data()
    {
        // A keyword that the test turns into a change of the served files or of the arguments.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("version raised on the server")
            << "raise" << QByteArray("its signature does not verify with key");
        QTest::newRow("signature removed") << "unsign" << QByteArray("has no readable signature");
        QTest::newRow("raised and signed with another key")
            << "other key" << QByteArray("; it states version 9223372036854775806, so");
        QTest::newRow("signed with the key but malformed") << "malformed" << QByteArray("is signed but cannot be read");
        QTest::newRow("operator changed keys") << "new key" << QByteArray("its signature does not verify with key");
    }

    void unverifiedServedIndexNeedsAStatedVersion()
    {
        QFETCH(QString, damage);
        QFETCH(QByteArray, message);
        // A publish into an absent folder gives version 1, which the replacement below relies on
        // to find its text.
        QDir(served).removeRecursively();
        QCOMPARE(publish(signedBy("A")).exitCode, 0);
        const QString indexFile = served + QStringLiteral("/patchindex.txt");
        // The number is 2^63-2. Counting on from it would give 2^63-1, the largest value a signed
        // 64-bit version can hold, and leave no number for the publish after that.
        const QByteArray poisoned =
            readFile(indexFile).replace("version 1\n", "version 9223372036854775806\n");
        QStringList arguments = signedBy("A");
        const char* key = "A";
        if (damage == "raise") {
            // A's signature stays in place but was made for the text with version 1, so it no
            // longer matches.
            writeFile(indexFile, poisoned);
        } else if (damage == "unsign") {
            QVERIFY(QFile::remove(indexFile + QStringLiteral(".minisig")));
        } else if (damage == "other key") {
            writeFile(indexFile, poisoned);
            QVERIFY(minisignSigns("B", indexFile));
        } else if (damage == "malformed") {
            // A's signature is good here, but the text stops after the version, so a valid
            // signature alone is not enough for the version to be taken.
            writeFile(indexFile, "tarnwick-patchindex 1\nversion 9223372036854775806\n");
            QVERIFY(minisignSigns("A", indexFile));
        } else {
            // The served files stay as A signed them; only the keys given to the tool change. Any
            // keyword not named above also ends up here.
            arguments = signedWith("B");
            key = "B";
        }
        const QMap<QString, QByteArray> before = folderSnapshot(served, true);
        const ToolRun refused = publish(arguments);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains(message) && refused.err.contains("--version N"), refused.err.constData());
        QVERIFY(refused.err.contains("nothing was written"));
        QCOMPARE(folderSnapshot(served, true), before);

        // Version 2 is far below the number in the raised indexes, which shows that an unverified
        // version does not act as a lower limit either.
        const ToolRun stated = publish(arguments + QStringList{QStringLiteral("--version"), QStringLiteral("2")});
        QVERIFY2(stated.exitCode == 0, stated.err.constData());
        QVERIFY(stated.out.contains("index version 2 signed"));
        QCOMPARE(publishedIndex()->version, std::int64_t(2));
        // The key is B after the change of keys and A in the other cases.
        QVERIFY(publishedIndexVerifiesWith(key));
        QDir(served).removeRecursively();
    }

    // --version against the verified served index (version 1, same lists)
    // or an empty folder: above it, by at most the bound unless allowed.
    void statedVersion_data()
    {
        QTest::addColumn<bool>("servedBefore");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<qint64>("published"); // 0: refused
        QTest::addColumn<QByteArray>("message");
        const auto version = [](const char* number) { return QStringList{QStringLiteral("--version"), QLatin1String(number)}; };
        const QStringList allowed{QStringLiteral("--allow-version-jump")};
        // With the lists unchanged, a plain publish would keep version 1; stating a higher version
        // is enough to have a new index signed.
        QTest::newRow("above the verified, lists unchanged") << true << version("5") << qint64(5) << QByteArray();
        QTest::newRow("equal to the verified")
            << true << version("1") << qint64(0) << QByteArray("is not above version 1");
        // Allowing a jump lifts the upper bound, not the rule that the version must rise: 1
        // against a served 1 is still refused.
        QTest::newRow("below the verified, allowed jump")
            << true << version("1") + allowed << qint64(0) << QByteArray("is not above version 1");
        // The bound counts from the verified version: 1 + 1000 = 1001 passes, and 1002 in the next
        // row is 1001 above it and is refused.
        QTest::newRow("the bound above the verified") << true << version("1001") << qint64(1001) << QByteArray();
        QTest::newRow("one over the bound")
            << true << version("1002") << qint64(0) << QByteArray("more than 1000 above the served index's verified version 1");
        QTest::newRow("one over the bound, allowed") << true << version("1002") + allowed << qint64(1002) << QByteArray();
        QTest::newRow("the last version, allowed")
            << true << version("9223372036854775807") + allowed << qint64(9223372036854775807) << QByteArray();
        // With nothing served the count starts from 0, so the highest version allowed is 1000
        // instead of 1001.
        QTest::newRow("nothing served, the bound") << false << version("1000") << qint64(1000) << QByteArray();
        QTest::newRow("nothing served, one over the bound")
            << false << version("1001") << qint64(0) << QByteArray("more than 1000 above 0");
    }

    void statedVersion()
    {
        QFETCH(bool, servedBefore);
        QFETCH(QStringList, extra);
        QFETCH(qint64, published);
        QFETCH(QByteArray, message);
        // Also done at the end, but a row that fails returns before reaching that, and its folder
        // must not reach the next row.
        QDir(served).removeRecursively();
        if (servedBefore)
            QCOMPARE(publish(signedBy("A")).exitCode, 0);
        const QMap<QString, QByteArray> before = folderSnapshot(served, true);
        const ToolRun run = publish(signedBy("A") + extra);
        // 0 can mark a refusal because it is not a version the tool accepts.
        if (published == 0) {
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.err.contains(message), run.err.constData());
            QCOMPARE(folderSnapshot(served, true), before);
        } else {
            QVERIFY2(run.exitCode == 0, run.err.constData());
            // QCOMPARE needs both sides to have the same type, and std::int64_t and qint64 can be
            // different types of the same size.
            QCOMPARE(qint64(publishedIndex()->version), published);
            QVERIFY(publishedIndexVerifiesWith("A"));
        }
        QDir(served).removeRecursively();
    }

    // The names are refused even in a publish without a key, as the empty argument list shows.
    // Each file is removed before the checks so that a failure does not leave it in the build.
    void buildHoldingTheIndexNamesIsRefused()
    {
        for (const char* name : {"patchindex.txt", "patchindex.txt.minisig", "patchindex.state"}) {
            writeFile(build + QLatin1Char('/') + QLatin1String(name), "not game data");
            const ToolRun run = publish({});
            QFile::remove(build + QLatin1Char('/') + QLatin1String(name));
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.err.contains(name), run.err.constData());
        }
    }

    void argumentsThatDoNotGoTogether_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("secret key without public key") << QStringList{QStringLiteral("--sign-key"), path("A.key")};
        QTest::newRow("renew without key") << QStringList{QStringLiteral("--renew")};
        QTest::newRow("expiry of 0 days") << signedBy("A") + QStringList{QStringLiteral("--expires-in"), QStringLiteral("0")};
        QTest::newRow("expiry not a number")
            << signedBy("A") + QStringList{QStringLiteral("--expires-in"), QStringLiteral("ten")};
        QTest::newRow("version without key") << QStringList{QStringLiteral("--version"), QStringLiteral("5")};
        QTest::newRow("allowed jump without key") << QStringList{QStringLiteral("--allow-version-jump")};
        QTest::newRow("version 0") << signedBy("A") + QStringList{QStringLiteral("--version"), QStringLiteral("0")};
        // Common number parsers accept a leading plus sign, so this row holds the tool to plain
        // digits.
        QTest::newRow("version with a sign")
            << signedBy("A") + QStringList{QStringLiteral("--version"), QStringLiteral("+5")};
        // This is 2^63, one more than the last version that statedVersion publishes.
        QTest::newRow("version over 2^63-1")
            << signedBy("A") + QStringList{QStringLiteral("--version"), QStringLiteral("9223372036854775808")};
    }

    // Exit code 2 tells wrong arguments apart from a refused publish, which ends with 1. The last
    // check needs the server folder to be absent beforehand, so the tests above have to remove
    // theirs.
    void argumentsThatDoNotGoTogether()
    {
        QFETCH(QStringList, arguments);
        QCOMPARE(publish(arguments).exitCode, 2);
        QVERIFY(!QFileInfo::exists(served));
    }
};

QTEST_GUILESS_MAIN(MakePatchListsSignedTest)
#include "tst_MakePatchListsSigned.moc"
