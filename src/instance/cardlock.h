#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <functional>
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
// Two starts of the same user at one instant: the one that finds the lock taken tries the hand-over
// again for up to StartRaceMs, as the other may not be listening yet.
//
// Worked exchange (one line each way, UTF-8):  second start -> "OPEN /srv/a.RFSwitchConfig\n"
// or "RAISE\n";  holder -> "OK\n", or "REFUSED <why>\n" when it will not open the file now.
class CardLock final : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        Acquired,       // this program holds the card
        HandedOver,     // a running program took the request: exit 0
        Refused,        // the running program would not open the file (refusal() says why)
        Held,           // another program holds the card and could not be reached: holder() says who
        FolderUnusable, // no lock file can be made: refusal() names the folder and why
    };
    // Exit codes of takeCard(), besides 0 after a window's hand-over.
    static constexpr int ExitHeld = 3;
    static constexpr int ExitLockFolder = 4;
    static constexpr int ExitRefused = 5;
    static constexpr int ExitHandedOver = 6; // a headless start's hand-over
    static constexpr int StartRaceMs = 3000;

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
    // exit code when the program must end now, having said why on standard error (message()):
    // 0 after a hand-over (ExitHandedOver when headless); ExitHeld when another program holds
    // the card, with its holder; ExitLockFolder when the lock folder cannot be used; ExitRefused
    // when the running program refused the file.
    std::optional<int> takeCard(bool simulated, const QString &fileToOpen);
    // A program without a window (the server) is started to run on the card, and a script waits
    // for it to listen: after a hand-over it runs nowhere, which is a failure the script must
    // see, so takeCard() ends it with ExitHandedOver. A window's second start has done what its
    // user asked once the other window comes forward with the file: 0.
    void setHeadless(bool headless) { m_headless = headless; }
    // What takeCard() said, for a program that also shows it on the desktop.
    QString message() const { return m_message; }
    // "user alice (process 4242) since 2026-12-16 09:14:03": who holds the card, after Held.
    QString holder() const { return m_holder; }
    // Why, after Refused or FolderUnusable.
    QString refusal() const { return m_refusal; }
    QString lockFilePath() const;
    QString socketPath() const;

    // Asked before a handed-over file is opened: a non-empty answer refuses it, and is the reason
    // the second start prints. Unset, every file is taken.
    using OpenFilter = std::function<QString(const QString &file)>;
    void setOpenFilter(OpenFilter filter) { m_openFilter = std::move(filter); }

signals:
    // A second start handed over a file (empty: it only asked for the window to come forward).
    void openRequested(const QString &file);
    void raiseRequested();

private:
    enum class Reply { Accepted, Refused, NoAnswer, Unreachable };
    Reply handOver(const QString &fileToOpen);
    bool heldByThisUser() const;
    QString folderProblem() const;
    void listen();
    void describeHolder();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    QString m_holder;
    QString m_refusal;
    QString m_message;
    qint64 m_holderPid = 0;
    bool m_headless = false;
    OpenFilter m_openFilter;
};
