// The signature check of the patch index: minisign's published test vector,
// signatures made by minisign with the two configured keys, one table of
// damaged signature files, and (where minisign is installed) the same
// verdict as stock `minisign -V -H` on good and damaged signatures.
#include "common/Minisign.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(":/signed/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

std::string_view view(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

MinisignPublicKey key(const char* name)
{
    const auto parsed = parseMinisignPublicKey(view(fixture(name).trimmed()));
    if (!parsed)
        qFatal("fixture %s is no public key", name);
    return *parsed;
}

std::vector<MinisignPublicKey> configuredKeys()
{
    return {key("key1.pub"), key("key2.pub")};
}

QByteArrayList linesOf(const QByteArray& signatureFile)
{
    QByteArrayList lines = signatureFile.split('\n');
    lines.removeLast(); // after the final LF
    return lines;
}

QByteArray joined(const QByteArrayList& lines)
{
    return lines.join('\n') + '\n';
}

// The signature file with one bit of a decoded line flipped and the line
// encoded again, so that only the bit differs.
QByteArray withFlippedBit(const QByteArray& signatureFile, int line, int byte)
{
    QByteArrayList lines = linesOf(signatureFile);
    QByteArray bytes = QByteArray::fromBase64(lines[line]);
    bytes[byte] = char(bytes[byte] ^ 0x10);
    lines[line] = bytes.toBase64();
    return joined(lines);
}

QByteArray withLine(const QByteArray& signatureFile, int line, const QByteArray& text)
{
    QByteArrayList lines = linesOf(signatureFile);
    lines[line] = text;
    return joined(lines);
}

// Every damaged signature file, with the verdict Tarnwick gives and whether
// stock minisign reads the file at all the same way. Where it does not,
// Tarnwick is the stricter one: minisign reads lines more loosely (it drops
// a CR before LF, ignores lines after the fourth, takes a last line without
// LF and decodes base64 with stray bits); those files are refused here as
// not being what minisign writes.
struct SignatureCase {
    const char* name;
    QByteArray signatureFile;
    MinisignFailure failure;
    bool minisignReadsItAlike;
};

QList<SignatureCase> signatureCases()
{
    const QByteArray good = fixture("key1.minisig");
    const QByteArrayList lines = linesOf(good);
    QByteArray nonCanonical = lines[3];
    // The last character before "==" carries 4 unused bits; setting one is a
    // second spelling of the same 64 bytes.
    nonCanonical[nonCanonical.size() - 3] = char(nonCanonical[nonCanonical.size() - 3] + 1);
    const QByteArray longComment = "untrusted comment: " + QByteArray(int(maxMinisignSignatureFileSize), 'x');

    using F = MinisignFailure;
    return {
        {"signed by key 1", good, F::None, true},
        {"signed by key 2", fixture("key2.minisig"), F::None, true},
        {"empty", QByteArray(), F::Malformed, true},
        {"three lines", joined(lines.mid(0, 3)), F::Malformed, true},
        {"five lines", good + "trailing line\n", F::Malformed, false},
        {"no final line end", good.chopped(1), F::Malformed, false},
        {"untrusted comment without its prefix", withLine(good, 0, "signature from minisign secret key"),
         F::Malformed, true},
        {"trusted comment without its prefix", withLine(good, 2, lines[2].mid(17)), F::Malformed, true},
        {"non-canonical base64", withLine(good, 3, nonCanonical), F::Malformed, false},
        {"signature line too short", withLine(good, 1, lines[1].chopped(4)), F::Malformed, true},
        {"signature line too long", withLine(good, 1, lines[1] + "AAAA"), F::Malformed, true},
        {"global signature too short", withLine(good, 3, lines[3].left(84)), F::Malformed, true},
        {"blank inside base64", withLine(good, 1, lines[1].left(20) + ' ' + lines[1].mid(21)), F::Malformed, true},
        {"legacy algorithm Ed", fixture("legacy.minisig"), F::LegacyAlgorithm, true},
        {"unknown algorithm", withFlippedBit(good, 1, 1), F::UnknownAlgorithm, true},
        {"unknown key id", fixture("key3.minisig"), F::UnknownKey, true},
        {"flipped bit in the key id", withFlippedBit(good, 1, 5), F::UnknownKey, true},
        {"flipped bit in the signature, first byte", withFlippedBit(good, 1, 10), F::BadSignature, true},
        {"flipped bit in the signature, last byte", withFlippedBit(good, 1, 73), F::BadSignature, true},
        {"flipped bit in the global signature, first byte", withFlippedBit(good, 3, 0), F::BadGlobalSignature, true},
        {"flipped bit in the global signature, last byte", withFlippedBit(good, 3, 63), F::BadGlobalSignature,
         true},
        {"changed trusted comment", withLine(good, 2, lines[2] + " and more"), F::BadGlobalSignature, true},
        {"trusted comment of another signature", withLine(good, 2, linesOf(fixture("key2.minisig"))[2]),
         F::BadGlobalSignature, true},
        {"CR inside the trusted comment", withLine(good, 2, lines[2].left(22) + '\r' + lines[2].mid(22)),
         F::Malformed, true},
        {"CR LF line ends", QByteArray(good).replace("\n", "\r\n"), F::Malformed, false},
        {"over 16 KiB", withLine(good, 0, longComment), F::Malformed, true},
    };
}

} // namespace

Q_DECLARE_METATYPE(MinisignFailure)

class MinisignTest : public QObject
{
    Q_OBJECT

private slots:
    // minisign's own published example: the key that signs its releases and
    // a signature of the four bytes "test". It predates the prehashed
    // algorithm, so the check refuses it as legacy, while its two Ed25519
    // signatures (of the file and of the trusted comment) verify with the
    // primitive the prehashed check is built on.
    void publishedTestVector()
    {
        const auto key = parseMinisignPublicKey("RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3");
        QVERIFY(key);
        QCOMPARE(QByteArray::fromStdString(minisignKeyIdText(key->keyId)), QByteArray("E7620F1842B4E81F"));
        const QByteArray signatureFile =
            "untrusted comment: signature from minisign secret key\n"
            "RWQf6LRCGA9i59SLOFxz6NxvASXDJeRtuZykwQepbDEGt87ig1BNpWaVWuNrm73YiIiJbq71Wi+dP9eKL8OC351vwIasSSbXxwA=\n"
            "trusted comment: timestamp:1555779966\tfile:test\n"
            "QtKMXWyYcwdpZAlPF7tE2ENJkRd1ujvKjlj1m9RtHTBnZPa5WKU5uWRs5GoP5M/VqE81QFuMKI5k/SfNQUaOAA==\n";
        const MinisignVerdict verdict = verifyMinisignSignature("test", view(signatureFile), {*key});
        QCOMPARE(verdict.failure, MinisignFailure::LegacyAlgorithm);
        QVERIFY(verdict.keyId == key->keyId);

        const QByteArrayList lines = linesOf(signatureFile);
        const QByteArray signature = QByteArray::fromBase64(lines[1]).mid(10);
        const QByteArray global = QByteArray::fromBase64(lines[3]);
        const auto* signatureBytes = reinterpret_cast<const std::uint8_t*>(signature.constData());
        QVERIFY(verifyEd25519(key->key, signatureBytes, "test"));
        QVERIFY(!verifyEd25519(key->key, signatureBytes, "tesT"));
        QVERIFY(verifyEd25519(key->key, reinterpret_cast<const std::uint8_t*>(global.constData()),
                              view(signature + lines[2].mid(17))));
    }

    // The prehash is BLAKE2b-512 (RFC 7693's test vector for "abc").
    void prehashIsBlake2b512()
    {
        const auto digest = blake2b512("abc");
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(digest.data()), 64).toHex(),
                 QByteArray("ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"));
    }

    void publicKeys_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("keys"); // -1: refused
        const QByteArray k1 = fixture("key1.pub").trimmed();
        const QByteArray k2 = fixture("key2.pub").trimmed();
        QTest::newRow("none") << QByteArray() << 0;
        QTest::newRow("one") << k1 << 1;
        QTest::newRow("two") << k1 + ',' + k2 << 2;
        QTest::newRow("the same key twice") << k1 + ',' + k1 << -1;
        QTest::newRow("three") << k1 + ',' + k2 + ',' + fixture("key3.pub").trimmed() << -1;
        QTest::newRow("blank after the comma") << k1 + ", " + k2 << -1;
        QTest::newRow("trailing comma") << k1 + ',' << -1;
        QTest::newRow("line end") << k1 + '\n' << -1;
        QTest::newRow("one character short") << k1.chopped(1) << -1;
        QTest::newRow("not base64") << "RW" + QByteArray(54, '*') << -1;
        QByteArray other = QByteArray::fromBase64(k1);
        other[1] = 'D';
        QTest::newRow("algorithm ED is for signatures") << other.toBase64() << -1;
        QTest::newRow("the public key file's comment") << QByteArray("untrusted comment: minisign public key") << -1;
    }

    void publicKeys()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, keys);
        const auto parsed = parseMinisignPublicKeyList(view(text));
        QCOMPARE(parsed ? int(parsed->size()) : -1, keys);
    }

    void signatures_data()
    {
        QTest::addColumn<QByteArray>("signatureFile");
        QTest::addColumn<MinisignFailure>("failure");
        for (const SignatureCase& c : signatureCases())
            QTest::newRow(c.name) << c.signatureFile << c.failure;
    }

    void signatures()
    {
        QFETCH(QByteArray, signatureFile);
        QFETCH(MinisignFailure, failure);
        const QByteArray index = fixture("patchindex.txt");
        const MinisignVerdict verdict = verifyMinisignSignature(view(index), view(signatureFile), configuredKeys());
        QCOMPARE(verdict.failure, failure);
        QCOMPARE(verdict.detail.empty(), failure == MinisignFailure::None);
        if (failure == MinisignFailure::None) {
            // The same signature does not cover a changed file.
            QByteArray changed = index;
            changed.replace("version 42", "version 43");
            QCOMPARE(verifyMinisignSignature(view(changed), view(signatureFile), configuredKeys()).failure,
                     MinisignFailure::BadSignature);
            // Only the key that made it verifies it.
            std::vector<MinisignPublicKey> others = configuredKeys();
            others.erase(std::find_if(others.begin(), others.end(),
                                      [&](const MinisignPublicKey& k) { return k.keyId == *verdict.keyId; }));
            QCOMPARE(verifyMinisignSignature(view(index), view(signatureFile), others).failure,
                     MinisignFailure::UnknownKey);
        }
    }

    // Stock `minisign -V -H` gives the same verdict on every signature file
    // that it reads as Tarnwick does.
    void agreesWithMinisign_data()
    {
        QTest::addColumn<QByteArray>("signatureFile");
        QTest::addColumn<QString>("publicKey");
        for (const SignatureCase& c : signatureCases()) {
            if (!c.minisignReadsItAlike)
                continue;
            // The key that the signature names where Tarnwick knows it, so
            // that minisign checks the signature itself, not only the id.
            const char* keyFile = QByteArray(c.name).contains("key 2") ? "key2.pub" : "key1.pub";
            QTest::newRow(c.name) << c.signatureFile << QString::fromLatin1(keyFile);
        }
    }

    void agreesWithMinisign()
    {
#ifdef Q_OS_WIN
        QSKIP("minisign runs in the native build's tests");
#endif
        QFETCH(QByteArray, signatureFile);
        QFETCH(QString, publicKey);
        const QString minisign = QStandardPaths::findExecutable(QStringLiteral("minisign"));
        QVERIFY2(!minisign.isEmpty(), "minisign is needed (./dev ensure minisign)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray index = fixture("patchindex.txt");
        auto write = [&](const QString& name, const QByteArray& content) {
            QFile file(dir.filePath(name));
            return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
        };
        const QByteArray keyText = fixture(publicKey.toLatin1().constData());
        QVERIFY(write(QStringLiteral("patchindex.txt"), index));
        QVERIFY(write(QStringLiteral("patchindex.txt.minisig"), signatureFile));
        QVERIFY(write(QStringLiteral("key.pub"), "untrusted comment: test key\n" + keyText));
        QProcess run;
        run.setWorkingDirectory(dir.path());
        run.start(minisign, {QStringLiteral("-V"), QStringLiteral("-H"), QStringLiteral("-q"), QStringLiteral("-p"),
                             QStringLiteral("key.pub"), QStringLiteral("-m"), QStringLiteral("patchindex.txt")});
        QVERIFY(run.waitForFinished(10000));
        const bool minisignAccepts = run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
        const auto key = parseMinisignPublicKey(view(keyText.trimmed()));
        QVERIFY(key);
        const bool tarnwickAccepts = verifyMinisignSignature(view(index), view(signatureFile), {*key}).valid();
        QCOMPARE(tarnwickAccepts, minisignAccepts);
    }

    void base64_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("bytes"); // hex; "-" refused
        QTest::newRow("no padding") << QByteArray("AAEC") << 3 << QByteArray("000102");
        QTest::newRow("one pad") << QByteArray("AAE=") << 2 << QByteArray("0001");
        QTest::newRow("two pads") << QByteArray("/w==") << 1 << QByteArray("ff");
        QTest::newRow("missing padding") << QByteArray("/w") << 1 << QByteArray("-");
        QTest::newRow("stray bits") << QByteArray("/x==") << 1 << QByteArray("-");
        QTest::newRow("padding in the middle") << QByteArray("A=EC") << 3 << QByteArray("-");
        QTest::newRow("URL alphabet") << QByteArray("_w==") << 1 << QByteArray("-");
        QTest::newRow("other length than expected") << QByteArray("AAEC") << 2 << QByteArray("-");
    }

    void base64()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, size);
        QFETCH(QByteArray, bytes);
        const auto decoded = decodeCanonicalBase64(view(text), size_t(size));
        QCOMPARE(decoded ? QByteArray(reinterpret_cast<const char*>(decoded->data()), int(decoded->size())).toHex()
                         : QByteArray("-"),
                 bytes);
    }
};

QTEST_GUILESS_MAIN(MinisignTest)
#include "tst_Minisign.moc"
