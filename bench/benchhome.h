#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// Points everything the program keeps outside its own memory into dir, a folder of this run: the
// shared documents (the default configuration written at start), the data home (the file type
// registration), the configuration home (the window's kept choices), the state home (the switch
// health counters) and the cache. A benchmark run by hand never touches the bench's shared
// folder or the user's home. Call before anything reads those folders.
inline void useHomeOfThisRun(const QTemporaryDir &dir)
{
    const auto set = [&dir](const char *variable, const char *folder) {
        qputenv(variable, QFile::encodeName(dir.filePath(QString::fromLatin1(folder))));
    };
    set("TQM540_SHARED_DOCUMENTS", "shared");
    set("XDG_DATA_HOME", "data");
    set("XDG_CONFIG_HOME", "config");
    set("XDG_STATE_HOME", "state");
    set("XDG_CACHE_HOME", "cache");
}
