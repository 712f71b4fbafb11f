// Close and minimise labels of the frameless patcher window.
#include "gui/WindowControls.h"

#include <QMouseEvent>

label_exit::label_exit(QWidget* parent)
    : QLabel(parent)
{
}

void label_exit::mousePressEvent(QMouseEvent* event)
{
    // Left accepted on purpose: the window must not see this press as the
    // start of a drag.
    event->accept();
    emit Mouse_Pressed_Exit();
}

label_minimize::label_minimize(QWidget* parent)
    : QLabel(parent)
{
}

void label_minimize::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    emit Mouse_Pressed_Minimize();
}
