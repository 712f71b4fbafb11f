// The two image labels that stand in for the missing title bar of the
// frameless patcher window: one closes it, one minimises it.
#pragma once

#include <QLabel>

class QMouseEvent;

// Emits Mouse_Pressed_Exit() at the press itself, for any mouse button. The
// press is taken here, so it never reaches the window and never starts a drag.
class label_exit : public QLabel
{
    Q_OBJECT
public:
    explicit label_exit(QWidget* parent = nullptr);

signals:
    void Mouse_Pressed_Exit();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// Same as label_exit, with Mouse_Pressed_Minimize().
class label_minimize : public QLabel
{
    Q_OBJECT
public:
    explicit label_minimize(QWidget* parent = nullptr);

signals:
    void Mouse_Pressed_Minimize();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
