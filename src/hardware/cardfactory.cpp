#include "hardware/cardfactory.h"

#include "hardware/librarycard.h"
#include "hardware/simulatedcard.h"

CardChoice createCard(Clock &clock)
{
    CardChoice choice;
    QString error;
    if (qEnvironmentVariable("TQM540_CARD") == QLatin1String("simulator"))
        error = QStringLiteral("TQM540_CARD=simulator");
    else
        choice.card = LibraryCard::load(&error);
    if (!choice.card) {
        choice.card = std::make_unique<SimulatedCard>(clock, SimulatedCard::positionsFromEnvironment());
        choice.simulatedReason = QStringLiteral("Using the simulated card: ") + error;
    }
    return choice;
}
