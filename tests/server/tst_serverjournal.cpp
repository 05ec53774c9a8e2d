#include "base/lineoutput.h"
#include "server/serverenvironment.h"
#include "server/serverlog.h"
#include "server/systemdnotifier.h"
#include "testfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The test's own NOTIFY_SOCKET: a datagram socket at a path or an abstract name ("@...").
class NotifySocket {
public:
    // Does not report failure itself: a failed socket() or bind() leaves isBound() false, which
    // the tests check first. The name has to fit in sun_path.
    explicit NotifySocket(const QByteArray &name)
        : m_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        // An abstract name has a zero byte in place of the '@', which is just the printable
        // spelling used in NOTIFY_SOCKET.
        if (name.startsWith('@'))
            address.sun_path[0] = '\0';
        // The length covers exactly the bytes of the name. In an abstract name trailing zero bytes
        // would count as part of it, so passing sizeof address would bind a different name from
        // the one the sender uses.
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()));
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) == 0;
    }
    ~NotifySocket() { ::close(m_fd); }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;
    bool isBound() const { return m_bound; }

    // Receives datagrams until one satisfies match (returned) or 10 s pass (empty).
    QByteArray waitFor(const std::function<bool(const QByteArray &)> &match)
    {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            pollfd p = {m_fd, POLLIN, 0};
            // The remaining time can reach 0 after the loop's check, so the timeout is kept at 1
            // ms or more. A timeout or an interrupted poll goes back to the deadline check.
            if (::poll(&p, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                continue;
            // One recv takes one datagram, so a message is complete here and needs no splitting.
            const QByteArray datagram(buffer, got);
            // Recorded before matching, so that messages passed over while waiting for another one
            // can still be counted afterwards. They are consumed, though: a later waitFor() does
            // not look at them again.
            received.append(datagram);
            if (match(datagram))
                return datagram;
        }
        return {};
    }
    QByteArray waitFor(const QByteArray &prefix)
    {
        // Returns the whole datagram, not just the prefix, so a caller can wait for "STATUS=" and
        // then compare the full text.
        return waitFor([prefix](const QByteArray &d) { return d.startsWith(prefix); });
    }

    QList<QByteArray> received;

private:
    int m_fd;
    bool m_bound = false;
};

// A line of the server's output: its priority or time stamp, and its text.
struct OutputLine {
    // Empty if the line does not begin with the form asked for; text then holds the whole line.
    QString head;
    QString text;
};

bool isCardCallText(const QString &text)
{
    // Matches both a result line such as "12:00:00 : Code 0 on DIORead1" and text that begins with
    // "DIO_".
    static const QRegularExpression cardCall(QStringLiteral("^(.* : Code \\d+ on |DIO_)"));
    return cardCall.match(text).hasMatch();
}

} // namespace

// tqm540-server as systemd runs it: the journal's priorities, quiet at rest, and the notify
// protocol on a socket of the test's own.
class TestServerJournal : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void journalStreamIsCompared_data();
    void journalStreamIsCompared();
    void linesCarryPriorityOrDate_data();
    void linesCarryPriorityOrDate();
    void watchdogIntervalIsHalfOfSystemds();
    void quietAtRestOneLinePerEvent_data();
    void quietAtRestOneLinePerEvent();
    void notifiesSystemd_data();
    void notifiesSystemd();

private:
    QProcessEnvironment environment() const;
    // The output file's lines, split by the form (journal or plain) the server was asked for.
    QList<OutputLine> outputLines(bool journal) const;
    // Polls the output file until test holds (or 10 s pass).
    bool waitForOutput(bool journal, const std::function<bool(const QList<OutputLine> &)> &test) const;

    // Owned through a pointer so that init() can make a new folder for a row and cleanup() can
    // delete it with its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_output;
};

void TestServerJournal::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("lock")));
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("shared")));
    m_output = m_dir->filePath(QStringLiteral("output"));
    // A value set with qputenv in an earlier row, or inherited from a service that runs the tests,
    // would otherwise decide the result. The "not set" row depends on this.
    qunsetenv("JOURNAL_STREAM");
    qunsetenv("NOTIFY_SOCKET");
    qunsetenv("WATCHDOG_USEC");
    qunsetenv("WATCHDOG_PID");
}

void TestServerJournal::cleanup()
{
    m_dir.reset();
}

QProcessEnvironment TestServerJournal::environment() const
{
    return serverTestEnvironment(*m_dir);
}

QList<OutputLine> TestServerJournal::outputLines(bool journal) const
{
    static const QRegularExpression priority(QStringLiteral("^<\\d>"));
    // The trailing space belongs to the stamp, so that the text starts at its first word in both
    // forms.
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
    QList<OutputLine> lines;
    const QString all = QString::fromUtf8(readFile(m_output));
    // The file ends with a line break, whose empty remainder is skipped. While the server is
    // writing, the last entry may be an incomplete line.
    for (const QString &line : all.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = (journal ? priority : stamp).match(line);
        // For "<6>happened" in journal form the match is 3 long, giving head "<6>" and text
        // "happened". Without a match the length is 0 and nothing is cut off.
        const qsizetype headLength = m.hasMatch() ? m.capturedLength() : 0;
        lines.append({line.left(headLength), line.mid(headLength)});
    }
    return lines;
}

bool TestServerJournal::waitForOutput(bool journal,
                                      const std::function<bool(const QList<OutputLine> &)> &test) const
{
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (test(outputLines(journal)))
            return true;
        // Keeps the test's event loop running between two reads of the file.
        QTest::qWait(20);
    }
    // One last look, so that output written during the final pause still counts.
    return test(outputLines(journal));
}

void TestServerJournal::journalStreamIsCompared_data()
{
    QTest::addColumn<QString>("stream"); // %1:%2 stand for the file's device and inode
    QTest::addColumn<bool>("journal");
    QTest::newRow("the file's own") << "%1:%2" << true;
    QTest::newRow("another inode (inherited by a child)") << "%1:1" << false;
    QTest::newRow("another device") << "4242:%2" << false;
    QTest::newRow("not set") << QString() << false;
    QTest::newRow("garbage") << "journal" << false;
}

// Only an output that is the journal's own stream gets priority prefixes: JOURNAL_STREAM set
// alone does not make one (a child of a service inherits it with an output of its own).
void TestServerJournal::journalStreamIsCompared()
{
    QFETCH(QString, stream);
    QFETCH(bool, journal);
    QFile file(m_output);
    QVERIFY(file.open(QIODevice::WriteOnly));
    struct stat st = {};
    QCOMPARE(::fstat(file.handle(), &st), 0);
    // A null string stands for a variable that is not set at all, which differs from one set to an
    // empty value.
    if (!stream.isNull())
        qputenv("JOURNAL_STREAM", stream.arg(qulonglong(st.st_dev)).arg(qulonglong(st.st_ino)).toLatin1());
    QCOMPARE(ServerLog::isJournal(file.handle()), journal);
}

void TestServerJournal::linesCarryPriorityOrDate_data()
{
    QTest::addColumn<bool>("journal");
    QTest::addColumn<bool>("cardCalls");
    QTest::addColumn<QStringList>("expected"); // regular expressions, one a line
    const QString date = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ");
    // Six messages are written but four lines expected: without card call logging, failed card
    // calls are left out as well as successful ones.
    QTest::newRow("journal") << true << false
                             << QStringList{"<3>failed", "<4>look", "<6>happened", "<6>two lines"};
    // A failed card call has the priority of a warning, <4>, and a successful one <7>, below the
    // <6> of ordinary events.
    QTest::newRow("journal, card calls") << true << true
                                         << QStringList{"<3>failed",
                                                        "<4>look",
                                                        "<6>happened",
                                                        "<4>12:00:00 : Code 5 on DIORead1",
                                                        "<7>12:00:00 : Code 0 on DIORead1",
                                                        "<6>two lines"};
    QTest::newRow("plain") << false << false
                           << QStringList{date + "failed", date + "look", date + "happened",
                                          date + "two lines"};
}

void TestServerJournal::linesCarryPriorityOrDate()
{
    QFETCH(bool, journal);
    QFETCH(bool, cardCalls);
    QFETCH(QStringList, expected);
    std::FILE *stream = std::fopen(QFile::encodeName(m_output).constData(), "w");
    QVERIFY(stream);
    {
        LineOutput output(::fileno(stream));
        ServerLog log(output, journal, cardCalls);
        log.write(QStringLiteral("failed"), LogLevel::Error);
        log.write(QStringLiteral("look"), LogLevel::Warning);
        log.write(QStringLiteral("happened"), LogLevel::Info);
        log.write(QStringLiteral("12:00:00 : Code 5 on DIORead1"), LogLevel::FailedCardCall);
        log.write(QStringLiteral("12:00:00 : Code 0 on DIORead1"), LogLevel::CardCall);
        log.write(QStringLiteral("two\nlines"), LogLevel::Info); // a line break must not end a line
    }
    std::fclose(stream);
    const QStringList lines =
        QString::fromUtf8(readFile(m_output)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), expected.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QVERIFY2(
            QRegularExpression(QRegularExpression::anchoredPattern(expected[i])).match(lines[i]).hasMatch(),
            qPrintable(lines[i]));
    }
}

// Pings at half of WATCHDOG_USEC, and none when the watchdog is meant for another process.
void TestServerJournal::watchdogIntervalIsHalfOfSystemds()
{
    // The process id keeps the name apart from that of another test run at the same time, since
    // abstract names are not tied to a folder.
    NotifySocket socket("@tqm540-test-watchdog-" + QByteArray::number(::getpid()));
    QVERIFY(socket.isBound());
    qputenv("NOTIFY_SOCKET", "@tqm540-test-watchdog-" + QByteArray::number(::getpid()));
    qputenv("WATCHDOG_USEC", "3000000");
    // 3000000 µs are 3000 ms, half of which is 1500. A new notifier is built for each check, after
    // the variables have been changed.
    QCOMPARE(SystemdNotifier().watchdogIntervalMs(), 1500);
    qputenv("WATCHDOG_PID", QByteArray::number(::getpid()));
    QCOMPARE(SystemdNotifier().watchdogIntervalMs(), 1500);
    // Any id but this process's own will do; the interval must then be 0, which means no pings.
    qputenv("WATCHDOG_PID", QByteArray::number(::getpid() + 1));
    QCOMPARE(SystemdNotifier().watchdogIntervalMs(), 0);
    qunsetenv("NOTIFY_SOCKET");
    // WATCHDOG_USEC is still set here, so this shows that a notifier without a socket is inactive
    // whatever the watchdog variables say.
    QVERIFY(!SystemdNotifier().isActive());
}

void TestServerJournal::quietAtRestOneLinePerEvent_data()
{
    QTest::addColumn<bool>("journal");
    QTest::newRow("journal") << true;
    QTest::newRow("plain") << false;
}

// The real server, its card calls written as well so that the readback ticks can be counted:
// between its start lines and a client, nothing but card calls; a client's ROUT:CLOS gives one
// line for the command, one for the selection and one for its confirmation.
void TestServerJournal::quietAtRestOneLinePerEvent()
{
    QFETCH(bool, journal);
    QProcessEnvironment env = environment();
    QFile output(m_output);
    // The file has to exist before the server starts, because its device and inode go into the
    // environment the server is given.
    QVERIFY(output.open(QIODevice::WriteOnly));
    struct stat st = {};
    QCOMPARE(::fstat(output.handle(), &st), 0);
    output.close();
    if (journal)
        env.insert(QStringLiteral("JOURNAL_STREAM"),
                   QStringLiteral("%1:%2").arg(qulonglong(st.st_dev)).arg(qulonglong(st.st_ino)));
    else
        env.remove(QStringLiteral("JOURNAL_STREAM"));
    QProcess server;
    server.setProcessEnvironment(env);
    server.setStandardOutputFile(m_output, QIODevice::Append); // the same inode
    // Port 0 lets the system choose a free port, so the test has to learn the real one from the
    // "Listening on" line.
    server.start(QStringLiteral(TQM540_SERVER),
                 {QStringLiteral("--simulate"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                  QStringLiteral("--log-card-calls")});
    QVERIFY(server.waitForStarted(5000));

    // Both are set by the condition below as a side effect. The index then divides the start lines
    // from those that have to be quiet.
    qsizetype listening = -1;
    quint16 port = 0;
    const auto dump = [&] {
        QString all;
        for (const OutputLine &line : outputLines(journal))
            all += line.head + QLatin1Char('|') + line.text + QLatin1Char('\n');
        return all;
    };
    QVERIFY2(waitForOutput(journal,
                           [&](const QList<OutputLine> &lines) {
                               for (qsizetype i = 0; i < lines.size(); ++i) {
                                   // This line carries neither priority nor date in either form,
                                   // hence the empty head.
                                   if (lines[i].head.isEmpty() &&
                                       lines[i].text.startsWith("Listening on 127.0.0.1:")) {
                                       listening = i;
                                       port = quint16(lines[i].text.section(QLatin1Char(':'), 1).toUInt());
                                       return true;
                                   }
                               }
                               return false;
                           }),
             qPrintable(dump()));
    // Four readback ticks after the start lines (21 card calls each).
    QVERIFY2(waitForOutput(
                 journal,
                 [&](const QList<OutputLine> &lines) { return lines.mid(listening + 1).size() >= 4 * 21; }),
             qPrintable(dump()));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    // The query travels in the same line as the command, so its answer "1" shows that the server
    // has worked through the ROUT:CLOS.
    client.write("ROUT:CLOS (@102);*OPC?\n");
    while (!client.canReadLine())
        QVERIFY(client.waitForReadyRead(5000));
    QCOMPARE(client.readLine(), QByteArray("1\n"));
    client.disconnectFromHost();
    QVERIFY2(waitForOutput(journal,
                           [](const QList<OutputLine> &lines) {
                               // The last event expected after the client leaves; once it is
                               // there, the list of events compared below is complete.
                               return !lines.isEmpty() &&
                                      lines.last().text == QStringLiteral("Local control");
                           }),
             qPrintable(dump()));

    // One snapshot for the checks that follow, as the server keeps running and its readback adds
    // lines.
    const QList<OutputLine> lines = outputLines(journal);
    const QString info = journal ? QStringLiteral("<6>") : QString();
    QVERIFY2(lines.first().text.startsWith(QStringLiteral("tqm540-server 1.")),
             qPrintable(lines.first().text));
    QVERIFY(lines.first().text.contains(
        QStringLiteral(" starting on the simulated card; configuration folder ")));
    if (journal) {
        QCOMPARE(lines.first().head, info);
        QCOMPARE(lines[1].head + lines[1].text, QStringLiteral("<4>Using the simulated card: --simulate"));
    }
    // Gathers whatever is not a card call after the listening line. An unexpected message while at
    // rest would thus appear as an extra entry and fail the comparison.
    QStringList events;
    // The client's port differs from run to run, so address and port are replaced by a fixed word
    // before comparing.
    static const QRegularExpression peer(QStringLiteral("127\\.0\\.0\\.1:\\d+"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const OutputLine &line = lines[i];
        if (i == listening)
            continue;
        // A priority is three characters, as in "<6>". A line without one, such as the second half
        // of a broken message, fails here.
        if (journal)
            QVERIFY2(line.head.size() == 3, qPrintable(line.text));
        else
            QVERIFY2(!line.head.isEmpty(), qPrintable(line.text)); // dated
        if (isCardCallText(line.text)) {
            // Calls to the simulated card are expected to succeed; a failed one would carry <4>
            // and be caught here.
            if (journal)
                QCOMPARE(line.head, QStringLiteral("<7>"));
        } else if (i > listening) {
            if (journal)
                QCOMPARE(line.head, info);
            events.append(QString(line.text).replace(peer, QStringLiteral("PEER")));
        }
    }
    // Order and number both count. Channel 102 is input 2 of switch 1, and its selection and
    // confirmation are separate lines.
    QCOMPARE(events, (QStringList{"Remote: client PEER connected", "Remote PEER: ROUT:CLOS (@102);*OPC?",
                                  "Remote control; the window still takes clicks",
                                  "Switch 1: input 2 selected, was input 1", "Switch 1: input 2 confirmed",
                                  "Remote: client PEER gone", "Local control"}));

    ::kill(pid_t(server.processId()), SIGTERM);
    // SIGTERM has to lead to an orderly end: exit code 0 and a closing line, not death by the
    // signal.
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitCode(), 0);
    QCOMPARE(outputLines(journal).last().text, QStringLiteral("tqm540-server stopped"));
}

void TestServerJournal::notifiesSystemd_data()
{
    QTest::addColumn<bool>("abstract");
    QTest::newRow("abstract name") << true;
    QTest::newRow("path") << false;
}

// READY=1 once the remote control listens, STATUS= with the card and the clients, WATCHDOG=1
// at half of WATCHDOG_USEC, STOPPING=1 at the end.
void TestServerJournal::notifiesSystemd()
{
    QFETCH(bool, abstract);
    // The path variant lies in the temporary folder, so the socket file that remains after close()
    // is deleted with it.
    const QByteArray name = abstract ? "@tqm540-test-notify-" + QByteArray::number(::getpid())
                                     : QFile::encodeName(m_dir->filePath(QStringLiteral("notify")));
    NotifySocket socket(name);
    QVERIFY(socket.isBound());
    constexpr int watchdogMs = 200;
    // Started before the server, so the elapsed time is never shorter than the time the server had
    // for sending pings.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(name));
    // 200 ms become 200000 µs, so a ping is due every 100 ms.
    env.insert(QStringLiteral("WATCHDOG_USEC"), QString::number(watchdogMs * 1000));
    QProcess server;
    server.setProcessEnvironment(env);
    server.start(QStringLiteral(TQM540_SERVER),
                 {QStringLiteral("--simulate"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    QVERIFY(server.waitForStarted(5000));

    QCOMPARE(socket.waitFor("READY=1"), QByteArray("READY=1"));
    // Written before READY=1 was sent, so in the pipe now; and the port takes a connection.
    QVERIFY(server.waitForReadyRead(5000));
    QString out = QString::fromUtf8(server.readAllStandardOutput());
    // Needs a line break on both sides, so it accepts just a complete line, without a date in
    // front, and one that follows earlier output.
    const QRegularExpressionMatch listening =
        QRegularExpression(QStringLiteral("\nListening on 127\\.0\\.0\\.1:(\\d+)\n")).match(out);
    QVERIFY2(listening.hasMatch(), qPrintable(out));
    const QByteArray address = "127.0.0.1:" + listening.captured(1).toLatin1();
    // Takes the first status after READY=1. As waitFor() consumes what it reads, the next call
    // below sees a later status, which must already count the client.
    QCOMPARE(socket.waitFor("STATUS="), "STATUS=Card Ready; 0 client(s) on " + address);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listening.captured(1).toUShort());
    QVERIFY(client.waitForConnected(5000));
    QCOMPARE(socket.waitFor("STATUS="), "STATUS=Card Ready; 1 client(s) on " + address);

    // Five pings, and never more than one every 100 ms since the start (pings read late were
    // still sent in time).
    for (int i = 0; i < 5; ++i)
        QVERIFY(!socket.waitFor("WATCHDOG=1").isEmpty());
    // Counts in the record rather than in the loop, to include pings that arrived while a status
    // was awaited.
    const qsizetype pings = socket.received.count(QByteArray("WATCHDOG=1"));
    // 200 / 2 * 9 / 10 gives 90 ms per ping, a little under the nominal 100 to leave room for the
    // timer. After 1000 ms at most 1000 / 90 + 1 = 12 pings pass.
    QVERIFY2(pings <= sinceStart.elapsed() / (watchdogMs / 2 * 9 / 10) + 1, // a coarse timer: within 5 %
             qPrintable(QStringLiteral("%1 pings in %2 ms").arg(pings).arg(sinceStart.elapsed())));

    ::kill(pid_t(server.processId()), SIGTERM);
    // Pings still queued from before the signal are skipped by the prefix match.
    QCOMPARE(socket.waitFor("STOPPING=1"), QByteArray("STOPPING=1"));
    QVERIFY(server.waitForFinished(10000));
    QCOMPARE(server.exitCode(), 0);
}

// Provides an application object without a GUI, so the test runs with no display while sockets,
// processes and qWait still have an event loop.
QTEST_GUILESS_MAIN(TestServerJournal)
#include "tst_serverjournal.moc"
