#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <memory>

class QHostAddress;
class QSocketNotifier;

// "127.0.0.1", "[::1]": an address as the log and RemoteConnection::peer() write it (an
// IPv4-mapped IPv6 address as IPv4).
QString hostText(const QHostAddress &address);
// "127.0.0.1:40312" -> "127.0.0.1", "[::1]:40312" -> "[::1]": the host of a peer() text.
QString hostOf(const QString &peer);

// One client's TCP connection, driven on its socket descriptor. Not QTcpSocket: that closes both
// directions as soon as the client ends its sending (`nc -N`, socat, a shutdown), and the answers
// to the lines it sent last would be lost.
//
// What the client sends comes out as received(); the end of its sending as inputEnded(), after
// which the connection stays open for the answers. Answers go out through a buffer of our own,
// whose size unsent() tells, so the server can bound it. finish() sends what is queued, ends our
// sending and waits up to LingerMs for the client's end before closing (from the last progress of
// what it still had to send): a close with the client's bytes unread would make the kernel send a
// reset, which can destroy the last answer on its way.
class RemoteConnection final : public QObject {
    Q_OBJECT

public:
    static constexpr int LingerMs = 2000;

    // Takes the descriptor of a connected TCP socket.
    explicit RemoteConnection(int descriptor, QObject *parent = nullptr);
    ~RemoteConnection() override;
    RemoteConnection(const RemoteConnection &) = delete;
    RemoteConnection &operator=(const RemoteConnection &) = delete;

    // "127.0.0.1:40312", "[::1]:40312"
    QString peer() const { return m_peer; }
    // Queues bytes and sends what the kernel takes now; nothing once gone or finishing.
    void send(const QByteArray &bytes);
    // Bytes queued that the kernel has not taken yet.
    qsizetype unsent() const { return m_out.size() - m_sent; }
    bool inputHasEnded() const { return m_inputEnded; }
    bool isFinishing() const { return m_finishing; }
    // Sends what is queued, then closes as above; reads nothing more. gone() follows.
    void finish();
    // Closes at once.
    void abort();
    // Stops or resumes reading: while stopped, what the client sends waits in the kernel, and
    // TCP slows the client down.
    void setReading(bool on);

signals:
    void received(const QByteArray &bytes);
    void inputEnded();
    // What had to wait for the client to read has gone out (not emitted from send()).
    void drained();
    // Closed: by finish() or abort(), by a reset, or by a failed send. Emitted once; no signal
    // follows.
    void gone();

private:
    void readReady();
    void writeReady();
    void flush();
    void close();

    int m_fd = -1;
    QString m_peer;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QByteArray m_out;
    qsizetype m_sent = 0;
    bool m_inputEnded = false;
    bool m_paused = false;
    bool m_finishing = false;
    bool m_writeShut = false;
    QTimer m_linger;
};

// A TCP listener that hands each accepted socket's descriptor over as it is, before Qt wraps it
// in a QTcpSocket, for a RemoteConnection.
class RemoteListener final : public QTcpServer {
public:
    std::function<void(qintptr)> accepted;

protected:
    void incomingConnection(qintptr descriptor) override { accepted(descriptor); }
};
