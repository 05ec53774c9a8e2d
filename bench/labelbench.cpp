// Prints the cost of painting one relay label with a 10-character text and with a 20-million-
// character text (a label read from a hostile file), each turned 45 degrees and anti-aliased as
// on the relay panel, and the time the main window's in-place editor takes to open on each.
// The target: the long label paints within twice the short one's time.
//
//   labelbench [paints]     (paints default to 2000)

#include "app/tvarnelform.h"
#include "benchhome.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "relayview/tlabelitem.h"
#include "relayview/trelayframe.h"
#include "support/windowprobe.h"
#include "unit/switchunit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QTemporaryDir>

#include <cstdio>

namespace {

double microsPerPaint(const QString &text, int paints)
{
    TLabelItem label(QStringLiteral("TopLabel"), QSizeF(100, 17), Qt::AlignCenter);
    label.setText(text);
    QImage image(160, 160, QImage::Format_ARGB32_Premultiplied);
    QStyleOptionGraphicsItem option;
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.translate(20, 100);
    painter.rotate(45);
    QElapsedTimer timer;
    for (int i = 0; i < 20; ++i) // warm-up: glyph cache
        label.paint(&painter, &option, nullptr);
    timer.start();
    for (int i = 0; i < paints; ++i)
        label.paint(&painter, &option, nullptr);
    return double(timer.nsecsElapsed()) / 1e3 / paints;
}

double millisToOpenEditor(TVarnelForm &form, const QString &text)
{
    TRelayFrame *frame = probe(form).Relays()[1];
    form.unit().setLabelText(1, LabelId::Top, text);
    frame->refreshLabels();
    QElapsedTimer timer;
    timer.start();
    probe(form).RenameableLabelClick(frame, frame->label(LabelId::Top));
    QCoreApplication::processEvents(); // the editor's first paint
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    probe(form).EditSubmit(true);
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window writes its default configuration and registers the file type at start: into
    // folders of its own, never the machine's shared folder or the user's data home.
    QTemporaryDir documents;
    useHomeOfThisRun(documents);
    QApplication app(argc, argv);
    const int paints = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 2000;

    const QString shortText = QStringLiteral("ANTENNA 12");
    const QString longText = QString(20'000'000, QLatin1Char('w'));
    const double shortMicros = microsPerPaint(shortText, paints);
    const double longMicros = microsPerPaint(longText, paints);
    std::printf("label paint, %d paints: 10 characters %.2f us, 20,000,000 characters %.2f us (%.2fx)\n",
                paints, shortMicros, longMicros, longMicros / shortMicros);

    ManualClock clock;
    TVarnelForm form(std::make_unique<SimulatedCard>(clock), clock, QString());
    form.show();
    QCoreApplication::processEvents();
    const double shortOpen = millisToOpenEditor(form, shortText);
    const double longOpen = millisToOpenEditor(form, longText);
    std::printf("editor opening: 10 characters %.2f ms, 20,000,000 characters %.2f ms\n", shortOpen,
                longOpen);
    return 0;
}
