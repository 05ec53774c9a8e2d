#include "app/tvarnelform.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TVarnelForm form;
    form.show();
    return app.exec();
}
