// Card calls while a selection waits for its confirmation and never gets it (a stuck switch):
// the waits of confirmSelections() (1 s each, as a remote ROUT:CLOS waits) in a row, with the
// readback timer running as in the program. Counts every card call and prints the calls per
// second, and how busy a card of 0.7 ms a call would be.
// Usage: confirmbench [seconds]   (default 5)

#include "hardware/card.h"
#include "hardware/manualclock.h"
#include "hardware/simulatedcard.h"
#include "health/switchhealth.h"
#include "unit/switchunit.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Passes every call on and counts it.
class CountingCard final : public Card {
public:
    explicit CountingCard(Card &inner)
        : m_inner(inner)
    {
    }
    long calls = 0;

    quint32 getDevices() override { return ++calls, m_inner.getDevices(); }
    quint32 reloadDeviceLinks() override { return ++calls, m_inner.reloadDeviceLinks(); }
    quint32 dioConfigure(quint32 device, uint8_t tristate, uint8_t *outMask, uint8_t *data6) override
    {
        ++calls;
        return m_inner.dioConfigure(device, tristate, outMask, data6);
    }
    quint32 dioConfigureMasked(quint32 device, uint8_t *outMask, uint8_t *outMaskMask, uint8_t *data6,
                               uint8_t *dataMask6, uint8_t *tristate, uint8_t *tristateMask) override
    {
        ++calls;
        return m_inner.dioConfigureMasked(device, outMask, outMaskMask, data6, dataMask6, tristate,
                                          tristateMask);
    }
    quint32 dioWrite1(quint32 device, quint32 line, uint8_t level) override
    {
        ++calls;
        return m_inner.dioWrite1(device, line, level);
    }
    quint32 dioRead1(quint32 device, quint32 line, uint8_t *byte) override
    {
        ++calls;
        return m_inner.dioRead1(device, line, byte);
    }

private:
    Card &m_inner;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;

    ManualClock clock; // the coil pulse does not sleep; the timers run in real time
    SimulatedCard inner(clock);
    auto card = std::make_unique<CountingCard>(inner);
    CountingCard &counting = *card;
    SwitchUnit unit(std::move(card), clock, true);
    unit.health().setStorePath(QString());
    unit.startUp();
    inner.setStuck(1, true);
    unit.selectInput(1, ilTop);

    const long before = counting.calls;
    QElapsedTimer wall;
    wall.start();
    int waits = 0;
    std::function<void()> wait = [&] {
        if (wall.elapsed() >= seconds * 1000) {
            QCoreApplication::quit();
            return;
        }
        ++waits;
        unit.confirmSelections({1}, 1000, [&](const QList<int> &) {
            QMetaObject::invokeMethod(&app, wait, Qt::QueuedConnection);
        });
    };
    wait();
    QCoreApplication::exec();
    const double elapsed = double(wall.elapsed()) / 1000.0;
    const double perSecond = double(counting.calls - before) / elapsed;

    std::printf("unconfirmed waits:       %d in %.2f s\n", waits, elapsed);
    std::printf("card calls per second:   %.0f\n", perSecond);
    std::printf("card busy at 0.7 ms/call: %.1f %%\n", perSecond * 0.7 / 10.0);
    return 0;
}
