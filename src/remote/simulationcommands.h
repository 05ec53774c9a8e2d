#pragma once

#include "remote/scpicommand.h"

#include <QByteArray>
#include <QString>

class Simulation;

// The SIMulate commands on the simulated card.
namespace SimulationCommands {

bool isSimulation(ScpiCommand::Id id);

// Runs one SIMulate command; the answer of a query, empty for a command. SIMulate:FAULt? answers
// the commands that set what is set now, each quoted:
//   "SIM:FAUL STUC,(@100,300)","SIM:FAUL NOCO,(@200)","SIM:FAUL:CARD READ"    ("" when none)
QByteArray run(Simulation &simulation, const ScpiCommand &command);


} // namespace SimulationCommands
