#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// The environment the programs run in under a process test: no card chosen from the test's own
// environment, and the lock, shared, data, config and state folders, and the folder of the web
// page's certificate (none), inside the test's folder.
inline QProcessEnvironment serverTestEnvironment(const QTemporaryDir &dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TQM540_CARD"));
    env.remove(QStringLiteral("TQM540_CARD_LIBRARY"));
    env.insert(QStringLiteral("TQM540_LOCK_DIR"), dir.filePath(QStringLiteral("lock")));
    env.insert(QStringLiteral("TQM540_SHARED_DOCUMENTS"), dir.filePath(QStringLiteral("shared")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("TQM540_WEB_CERT_DIR"), dir.filePath(QStringLiteral("etc")));
    return env;
}
