#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QLocalServer;

// One program per card: two programs driving one card would fight over the coils.
//
// The first program to start on the card holds a lock file in the machine's lock folder
// ($TQM540_LOCK_DIR, else /run/lock, else the temporary folder) and listens on a local socket
// beside it that only its own user can open. A second start by the same user hands its file
// argument (or just a request to come to the front) over that socket and exits; a start by
// another user, who cannot reach the socket, is told who holds the card and since when. A lock
// left by a program that died is taken over.
//
// Worked exchange (one line each way, UTF-8):  second start -> "OPEN /srv/a.RFSwitchConfig\n"
// or "RAISE\n";  holder -> "OK\n".
class CardLock final : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        Acquired,   // this program holds the card
        HandedOver, // a running program took the request: exit 0
        Held,       // another program holds the card and could not be reached: holder() says who
    };

    explicit CardLock(QObject *parent = nullptr);
    ~CardLock() override;
    CardLock(const CardLock &) = delete;
    CardLock &operator=(const CardLock &) = delete;

    // The machine's lock folder (see above).
    static QString lockFolder();

    // Takes the card, or hands fileToOpen (may be empty) to the program that holds it.
    Outcome acquire(const QString &fileToOpen);
    // What a program's main() does with the lock: takes the card unless it is simulated (the
    // simulated card takes no lock, so demonstrations and tests run side by side). Returns the
    // exit code when the program must end now: 0 after a hand-over; 3 when another program holds
    // the card, said on standard error with its holder.
    std::optional<int> takeCard(bool simulated, const QString &fileToOpen);
    // "user alice (process 4242) since 2026-12-16 09:14:03": who holds the card, after Held.
    QString holder() const { return m_holder; }
    QString lockFilePath() const;
    QString socketPath() const;

signals:
    // A second start handed over a file (empty: it only asked for the window to come forward).
    void openRequested(const QString &file);
    void raiseRequested();

private:
    bool handOver(const QString &fileToOpen);
    void listen();
    void describeHolder();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    QString m_holder;
};
