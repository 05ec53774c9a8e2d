/*
 * Picks one of three Card implementations at start and hands it over with texts for the log and
 * the start line. A request for the simulator wins over any library path; otherwise the library is
 * tried, and the reason for a failure ends up in the note beside an AbsentCard. The returned
 * choice therefore holds a card on every path.
 */
#include "hardware/cardfactory.h"

#include "hardware/absentcard.h"
#include "hardware/librarycard.h"
#include "hardware/simulatedcard.h"

#include <QDir>

CardChoice createCard(Clock &clock, const CardRequest &request)
{
    CardChoice choice;
    const bool fromEnvironment = qEnvironmentVariable("TQM540_CARD") == QLatin1String("simulator");
    if (request.simulate || fromEnvironment) {
        // Kept as a SimulatedCard until its stuck switches are set, because stickFromEnvironment()
        // is not part of Card.
        auto simulated = std::make_unique<SimulatedCard>(clock, SimulatedCard::positionsFromEnvironment());
        simulated->stickFromEnvironment();
        choice.card = std::move(simulated);
        choice.simulated = true;
        choice.description = QStringLiteral("the simulated card");
        choice.note =
            QStringLiteral("Using the simulated card: ") +
            (request.simulate ? QStringLiteral("--simulate") : QStringLiteral("TQM540_CARD=simulator"));
        return choice;
    }

    QString reason;
    std::unique_ptr<LibraryCard> library;
    if (request.libraryPath.isEmpty()) {
        library = LibraryCard::load(&reason);
    } else if (!QDir::isAbsolutePath(request.libraryPath)) {
        // A relative name would be searched for in places nobody chose.
        reason =
            QStringLiteral("--card-library must be an absolute path, not \"%1\"").arg(request.libraryPath);
    } else {
        library = LibraryCard::load(request.libraryPath, &reason);
    }
    if (library) {
        // The file name has to be read before the move below leaves library null.
        choice.description = QStringLiteral("the card library ") + library->fileName();
        choice.card = std::move(library);
        return choice;
    }
    choice.card = std::make_unique<AbsentCard>();
    choice.description = QStringLiteral("no card");
    choice.note = QStringLiteral("No card: %1. Running as with no card attached; start with --simulate "
                                 "(or TQM540_CARD=simulator) to use the simulated card instead.")
                      .arg(reason);
    return choice;
}
