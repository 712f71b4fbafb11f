#include "gui/PaintPacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

PaintPacer::PaintPacer(QWidget* window, QObject* parent)
    : QObject(parent)
    , window(window)
{
    heldPaint.setSingleShot(true);
    connect(&heldPaint, &QTimer::timeout, this, &PaintPacer::paintHeldChanges);
    // Every change of a widget reaches the screen through an update request
    // to its window: posted by update(), sent at once by repaint().
    window->installEventFilter(this);
    connect(window, &QObject::destroyed, this, [this] {
        heldPaint.stop();
        this->window = nullptr;
    });
}

bool PaintPacer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window || event->type() != QEvent::UpdateRequest)
        return false;
    if (heldPaint.isActive())
        return true;
    if (!sinceLastPaint.isValid() || sinceLastPaint.elapsed() >= intervalMs) {
        sinceLastPaint.restart();
        return false;
    }
    // The widgets' changed areas stay marked until the held paint draws them.
    heldPaint.start(int(intervalMs - sinceLastPaint.elapsed()));
    return true;
}

void PaintPacer::paintHeldChanges()
{
    if (!window)
        return;
    sinceLastPaint.invalidate();
    QCoreApplication::postEvent(window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}
