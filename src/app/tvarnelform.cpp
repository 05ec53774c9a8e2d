#include "app/tvarnelform.h"

TVarnelForm::TVarnelForm(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("TQM540 RF Switch Control"));
}
