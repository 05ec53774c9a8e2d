#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <algorithm>

// The web page's logins: sessions named by a random cookie, each with its own CSRF token, and the
// failed logins of each client address, which make its next attempt wait longer.
//
// A session lasts SessionSeconds from its login, whatever it does; at most MaxSessions are kept
// (a new login past that ends the oldest). Times are milliseconds of a monotonic clock the caller
// gives, so that tests can step them.
class WebSessions final {
public:
    static constexpr qint64 SessionSeconds = 12 * 3600;
    static constexpr int MaxSessions = 16;
    // The wait before a client's next login is looked at: FirstDelayMs after one failure, doubled
    // with each further one, at most MaxDelayMs; a right password clears it.
    static constexpr qint64 FirstDelayMs = 500;
    static constexpr qint64 MaxDelayMs = 30'000;
    // Failures older than this are forgotten: a mistyped password yesterday costs nothing today.
    static constexpr qint64 ForgetMs = 15 * 60'000;
    // Addresses remembered; past this, those whose delay is over are forgotten first.
    static constexpr int MaxClients = 4096;
    // Failed logins on the whole unit, whatever their addresses (a client with many addresses
    // meets no delay of one): a bucket of FailureBurst tokens that fills again by one every
    // FailureRefillMs, 1,800 an hour. A check takes one before it runs, a right password gives it
    // back; while none is left, logins are turned away unchecked.
    static constexpr int FailureBurst = 10;
    static constexpr qint64 FailureRefillMs = 2000;

    struct Session {
        QByteArray id;   // 32 hex digits: 128 random bits
        QByteArray csrf; // 32 hex digits, sent back in X-CSRF-Token
        QString peer;    // the address that logged in
        int number = 0;  // for the log: "web client 127.0.0.1 (login 3)"
        qint64 expiresMs = 0;
        int link = 0; // the remote control link that carries its changes, 0 while none
    };

    // A new session for peer, logged in at nowMs; the oldest goes when MaxSessions are open (its
    // link is returned in droppedLink to be closed, else 0).
    Session &open(const QString &peer, qint64 nowMs, int &droppedLink);
    // The session of a cookie value, nullptr when there is none or it has expired (then it is
    // removed, and its link returned in expiredLink).
    Session *find(const QByteArray &id, qint64 nowMs, int *expiredLink = nullptr);
    // Removes it; its link, 0 when none.
    int close(const QByteArray &id);
    QList<Session *> all();

    // Sessions hold only while the password they logged in with is the one stored: stamp names
    // that one (a digest of its hash; a new salt makes a new one, the same password set again
    // too). A stamp other than the last ends every session, and returns them.
    QList<Session> followPassword(const QByteArray &stamp);

    // How long peer's login must wait before it is looked at (0 when it has no failures).
    qint64 loginDelayMs(const QString &peer, qint64 nowMs) const;
    // A wrong password from peer at nowMs: the delay its next attempt gets.
    qint64 failed(const QString &peer, qint64 nowMs);
    void succeeded(const QString &peer) { m_failures.remove(peer); }

    // Takes a token for a check at nowMs; false, with the time until the next one in waitMs, when
    // none is left.
    bool takeCheckToken(qint64 nowMs, qint64 &waitMs);
    // The check was no failure (a right password, or it never ran).
    void returnCheckToken() { m_tokens = std::min(m_tokens + 1, FailureBurst); }

    // 128 bits from the system's random source, as 32 hex digits.
    static QByteArray randomToken();

private:
    struct Failures {
        int count = 0;
        qint64 lastMs = 0;
    };
    static qint64 delayFor(int count);

    QHash<QByteArray, Session> m_sessions;
    QHash<QString, Failures> m_failures;
    int m_tokens = FailureBurst;
    qint64 m_refilledMs = 0; // the bucket's time: tokens earned since come in at FailureRefillMs each
    int m_lastNumber = 0;
    QByteArray m_passwordStamp;
};
