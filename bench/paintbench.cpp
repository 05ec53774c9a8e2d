// Prints the cost of one full repaint of the relay panel: the five relay diagrams on the
// 1093 x 427 panel, anti-aliased, painted into an image the way the view paints its viewport.
// The states are varied (selected, hovered and confirmed inputs, turned arrows) so that every
// stroke and both arrow colours are drawn.
//
//   paintbench [repaints] [--save picture.png]     (repaints default to 500)

#include "app/trelaypanel.h"
#include "relay/relaystate.h"
#include "relayview/trelayframe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    int repaints = 500;
    QString savePath;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--save") && i + 1 < args.size())
            savePath = args[++i];
        else
            repaints = qMax(1, args[i].toInt());
    }

    TRelayPanel panel;
    panel.resize(1093, 427);
    std::array<RelayState, RelayCount> states;
    for (int r = 0; r < RelayCount; ++r) {
        states[size_t(r)] = RelayState::forRelay(r);
        auto *frame = new TRelayFrame(&states[size_t(r)]);
        panel.scene()->addItem(frame);
        frame->setPos(frameX(r), 0);
        frame->InitFrame();
        RelayState &s = states[size_t(r)];
        s.SelPosition = InputLines[size_t(r % 4)];
        s.ActualPosition = r == 4 ? ilError : s.SelPosition;
        s.bReadbackCorrectly = r != 4;
        frame->lHovering = r == 1 ? ilTop : ilNone;
        frame->doDrawArrow();
    }
    panel.show();
    QCoreApplication::processEvents();

    QImage image(panel.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    auto repaint = [&] {
        QPainter painter(&image);
        panel.viewport()->render(&painter);
    };
    for (int i = 0; i < 20; ++i) // warm-up: glyph caches, gradients
        repaint();

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < repaints; ++i)
        repaint();
    const qint64 ns = timer.nsecsElapsed();

    std::printf("relay panel %dx%d, 5 frames, %d repaints: %.3f ms per full repaint\n", image.width(),
                image.height(), repaints, double(ns) / 1e6 / repaints);
    if (!savePath.isEmpty() && !image.save(savePath)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(savePath));
        return 1;
    }
    return 0;
}
