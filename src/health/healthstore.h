#pragma once

#include "health/healthcounters.h"

#include <QByteArray>
#include <QString>

// The counters on disk: one small JSON file per machine and card under the user's state folder,
// written through QSaveFile so that a write that fails or is cut short leaves the previous file.
//
//   {"format": 1, "switches": [{"ratedLife": 2000000, "lifeWarned": false,
//     "communicationErrors": 0, "inputs": [{"operations": 12, "reDrives": 1, "confirmed": 12,
//     "feedbackErrors": 0}, ... four inputs]}, ... five switches]}
//
// Counts are JSON numbers, exact up to 2^53: far beyond any switch's life.
namespace HealthStore {

inline constexpr int Format = 1;

// $XDG_STATE_HOME/tqm540/health-<host>-<card>.json, with ~/.local/state when the variable is unset
// or not absolute (as the XDG base directory rules say). Host and card names keep only letters,
// digits, '-', '_' and '.': ("bench-7", "simulated") -> ".../tqm540/health-bench-7-simulated.json".
QString defaultPath(const QString &cardName);
QString pathFor(const QString &stateHome, const QString &host, const QString &cardName);

QByteArray toJson(const HealthCounters &counters);
// False, leaving counters as they were, when the bytes are not a complete store of this format.
bool fromJson(const QByteArray &bytes, HealthCounters &counters);

// What load() found. Only Loaded fills counters.
enum class LoadResult {
    Loaded,
    Missing,    // no store yet
    Damaged,    // not a store of this format: cut short, wrong types, too large
    Unreadable, // a file that cannot be read (permissions, I/O error)
    Refused,    // not a regular file, a dangling link, or a link out of the store's folder
};
// reason, when given, says why for every result but Loaded and Missing.
LoadResult load(const QString &path, HealthCounters &counters, QString *reason = nullptr);
// Creates the folder when missing. On failure returns false and sets error to the reason. What
// load() refuses is not written over either: a FIFO, a device, or a link that leads out of the
// store's folder or to nothing.
bool save(const QString &path, const HealthCounters &counters, QString &error);

// Moves a damaged store aside, to path + ".damaged-" + local date and time
// ("health-bench-7-card.json.damaged-2026-12-17-014500"), so that the next save does not
// destroy what may still be read by hand. Returns the new name, or empty with error set.
QString keepAside(const QString &path, QString &error);

// Removes the temporary files that a save killed between writing and renaming leaves beside
// the store (path + "." + six letters or digits).
void removeLeftovers(const QString &path);

} // namespace HealthStore
