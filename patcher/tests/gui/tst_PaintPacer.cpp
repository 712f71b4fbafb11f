// The pacing of a busy window's painting: a burst of changes is painted a
// few times instead of once per change, what is painted last is the newest
// value, and a change after a quiet spell is painted at once.
#include "gui/PaintPacer.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QtTest>

namespace {

// Remembers what it painted last and how often.
class PaintRecordingLabel : public QLabel
{
public:
    using QLabel::QLabel;
    int paints = 0;
    QString painted;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        painted = text();
        QLabel::paintEvent(event);
    }
};

} // namespace

class tst_PaintPacer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void burstIsPaintedFewTimesEndingWithTheNewest();
    void changeAfterQuietSpellIsPaintedAtOnce();

private:
    QWidget* top = nullptr;
    QPointer<PaintRecordingLabel> label;
};

void tst_PaintPacer::init()
{
    top = new QWidget;
    top->resize(200, 50);
    label = new PaintRecordingLabel(QStringLiteral("start"), top);
    label->resize(200, 50);
    top->show();
    QVERIFY(QTest::qWaitForWindowExposed(top));
    QTRY_COMPARE(label->painted, QStringLiteral("start"));
}

void tst_PaintPacer::cleanup()
{
    delete top;
    top = nullptr;
}

void tst_PaintPacer::burstIsPaintedFewTimesEndingWithTheNewest()
{
    PaintPacer pacer(top);
    label->paints = 0;
    QElapsedTimer clock;
    clock.start();
    // As a transfer's progress arrives: a change, then the event loop runs,
    // which without pacing paints every one of them. Every other change asks
    // for its paint at once, as a progress bar does.
    constexpr int changes = 2000;
    for (int i = 1; i <= changes; ++i) {
        label->setText(QString::number(i));
        if (i % 2 == 0)
            label->repaint();
        QCoreApplication::processEvents();
    }
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(label->text(), QString::number(changes));
    // At most one paint per interval, and the one the burst began with.
    QVERIFY2(label->paints <= elapsed / PaintPacer::defaultIntervalMs + 2,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(label->paints).arg(elapsed)));
    QTRY_COMPARE(label->painted, QString::number(changes));
    QTRY_VERIFY(!pacer.holding());
}

void tst_PaintPacer::changeAfterQuietSpellIsPaintedAtOnce()
{
    PaintPacer pacer(top);
    pacer.setInterval(300);
    QTest::qWait(300);
    label->setText(QStringLiteral("first"));
    QCoreApplication::processEvents();
    QCOMPARE(label->painted, QStringLiteral("first"));

    // Held back for the rest of the interval, then painted unasked.
    label->setText(QStringLiteral("second"));
    QCoreApplication::processEvents();
    QVERIFY(pacer.holding());
    QCOMPARE(label->painted, QStringLiteral("first"));
    QTRY_COMPARE(label->painted, QStringLiteral("second"));
    QTest::qWait(300);
    label->setText(QStringLiteral("third"));
    QCoreApplication::processEvents();
    QCOMPARE(label->painted, QStringLiteral("third"));

    // A window that goes away while a paint is held is no concern of the
    // pacer's.
    label->setText(QStringLiteral("fourth"));
    QCoreApplication::processEvents();
    QVERIFY(pacer.holding());
    delete top;
    top = nullptr;
    QVERIFY(!pacer.holding());
    QTest::qWait(400);
}

QTEST_MAIN(tst_PaintPacer)
#include "tst_PaintPacer.moc"
