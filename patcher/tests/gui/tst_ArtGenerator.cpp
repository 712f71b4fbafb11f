// The skin's generator (patcher/gui/resources/generator/ArtGenerator.cpp)
// still paints the committed images: run into a temporary folder, it writes
// exactly the images of the resource folder, each the same bytes. Where the
// bytes differ, the message tells whether the pixels do too (a different PNG
// encoder) or the painting changed.
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class tst_ArtGenerator : public QObject
{
    Q_OBJECT

private slots:
    void reproducesTheCommittedImages();
};

void tst_ArtGenerator::reproducesTheCommittedImages()
{
    // The generator asks for this font by name and would quietly paint with
    // another.
    QVERIFY2(QFontDatabase().families().contains(QStringLiteral("Liberation Serif")),
             "the generator's font, Liberation Serif (fonts-liberation), is not installed");
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QProcess generator;
    generator.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    generator.setProcessEnvironment(environment);
    generator.start(QStringLiteral(TARNWICK_ART_GENERATOR), {out.path()});
    QVERIFY(generator.waitForFinished(60000));
    const QByteArray output = generator.readAll();
    QVERIFY2(generator.exitStatus() == QProcess::NormalExit && generator.exitCode() == 0, output.constData());

    const QStringList images{QStringLiteral("*.png"), QStringLiteral("*.ico")};
    const QDir committed(QStringLiteral(TARNWICK_ART_DIR));
    const QStringList names = committed.entryList(images, QDir::Files, QDir::Name);
    QVERIFY(!names.isEmpty());
    QCOMPARE(QDir(out.path()).entryList(images, QDir::Files, QDir::Name), names);
    for (const QString& name : names) {
        QFile made(QDir(out.path()).filePath(name));
        QFile kept(committed.filePath(name));
        QVERIFY(made.open(QIODevice::ReadOnly) && kept.open(QIODevice::ReadOnly));
        const QByteArray madeBytes = made.readAll();
        const QByteArray keptBytes = kept.readAll();
        if (madeBytes == keptBytes)
            continue;
        const QImage madeImage = QImage::fromData(madeBytes).convertToFormat(QImage::Format_ARGB32);
        const QImage keptImage = QImage::fromData(keptBytes).convertToFormat(QImage::Format_ARGB32);
        QFAIL(qPrintable(name
                         + (madeImage == keptImage
                                ? QStringLiteral(": the same pixels in other bytes (another PNG encoder)")
                                : QStringLiteral(": other pixels than the committed image"))));
    }
}

QTEST_MAIN(tst_ArtGenerator)
#include "tst_ArtGenerator.moc"
