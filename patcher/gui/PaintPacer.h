// Paces the painting of a window whose contents change many times a second
// (a transfer's bar and speed) without delaying the widgets' values.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

// The window is painted at most once per interval: a paint asked for within
// the interval after the last one is held back and done at its end, with
// every change made meanwhile. A transfer reports progress for every chunk
// that arrives, often thousands of times a second, and a progress bar
// repaints at once on each new value: on a slow window system that painting,
// not the transfer, would set the pace of the downloads. What the widgets
// hold is never delayed, and paints that the window system asks for (a window
// uncovered or moved) are not held back.
class PaintPacer : public QObject
{
    Q_OBJECT

public:
    static constexpr int defaultIntervalMs = 40;

    // Paces window, a top-level widget, for as long as both exist.
    explicit PaintPacer(QWidget* window, QObject* parent = nullptr);

    void setInterval(int milliseconds) { intervalMs = milliseconds; }
    // Whether a paint is being held back until the interval ends.
    bool holding() const { return heldPaint.isActive(); }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintHeldChanges();

    QWidget* window;
    int intervalMs = defaultIntervalMs;
    QElapsedTimer sinceLastPaint;
    QTimer heldPaint;
};
