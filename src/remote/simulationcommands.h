#pragma once

#include "remote/scpicommand.h"

#include <QByteArray>
#include <QString>

class Simulation;

// The SIMulate commands on the simulated card, for a client and for a --faults file alike.
namespace SimulationCommands {

bool isSimulation(ScpiCommand::Id id);

// Runs one SIMulate command; the answer of a query, empty for a command. SIMulate:FAULt? answers
// the commands that set what is set now, each quoted, so that they can make a --faults file:
//   "SIM:FAUL STUC,(@100,300)","SIM:FAUL NOCO,(@200)","SIM:FAUL:CARD READ"    ("" when none)
QByteArray run(Simulation &simulation, const ScpiCommand &command);

// Reads a --faults file, one SIMulate command (no query) a line; empty lines and lines starting
// with '#' are skipped. Every line is checked before any runs. Returns what is wrong, naming the
// line ("line 3: -113,"Undefined header""), or an empty text once every line ran.
QString runFile(Simulation &simulation, const QString &path);

} // namespace SimulationCommands
