#include "server/serverenvironment.h"
#include "testfiles.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <unistd.h>

// tqm540-server and the second start of either program, run as the user runs them: processes
// with their own card, lock folder and shared documents folder.
class TestServer : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void commandLine_data();
    void commandLine();
    void logOnStdoutAndCleanEndOnSignal_data();
    void logOnStdoutAndCleanEndOnSignal();
    void fileArgumentLoadsWithoutQuestion();
    void secondStartHandsOverItsFile_data();
    void secondStartHandsOverItsFile();
    void lockedOutServerRefusesAHandedFile();
    void staleLockIsTakenOver();
    void endingSignalReleasesTheCoil_data();
    void endingSignalReleasesTheCoil();
    void pulsesEndOnTimeWhileNobodyReadsTheOutput();
    void unreachableHolderIsNamed();
    void lockFolderFaultIsNamed_data();
    void lockFolderFaultIsNamed();
    void simultaneousStartsHandOver_data();
    void simultaneousStartsHandOver();
    void fileArgumentMustBeAConfiguration();
    void windowServesItsWebPage();

private:
    QProcessEnvironment environment() const;
    // Starts the server and waits for the start-up step's discovery line.
    std::unique_ptr<QProcess> startServer(const QStringList &arguments);
    // Reads standard output until a line contains text (or 10 s pass); returns whether it came.
    static bool waitForLine(QProcess &process, const QString &text, QString *seen = nullptr);
    // Reads a pipe's output into seen until it holds text (or 10 s pass); returns whether it came.
    static bool readPipeUntil(int fd, QString &seen, const QString &text);
    // The port of the "Listening on 127.0.0.1:PORT" line in seen; 0 when there is none.
    static quint16 listeningPort(const QString &seen);
    static bool stop(QProcess &process);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestServer::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("lock")));
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("shared")));
}

void TestServer::cleanup()
{
    m_dir.reset();
}

QProcessEnvironment TestServer::environment() const
{
    QProcessEnvironment env = serverTestEnvironment(*m_dir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

bool TestServer::waitForLine(QProcess &process, const QString &text, QString *seen)
{
    QDeadlineTimer deadline(10000);
    QString all;
    while (!deadline.hasExpired()) {
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine());
            all += line;
            if (line.contains(text)) {
                if (seen)
                    *seen = all;
                return true;
            }
        }
        if (process.state() == QProcess::NotRunning)
            break;
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    if (seen)
        *seen = all;
    return false;
}

bool TestServer::readPipeUntil(int fd, QString &seen, const QString &text)
{
    QDeadlineTimer deadline(10000);
    char buffer[4096];
    while (!seen.contains(text) && !deadline.hasExpired()) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, int(deadline.remainingTime())) <= 0)
            break;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        seen += QString::fromUtf8(buffer, got);
    }
    return seen.contains(text);
}

quint16 TestServer::listeningPort(const QString &seen)
{
    const QRegularExpressionMatch listening =
        QRegularExpression(QStringLiteral("Listening on 127\\.0\\.0\\.1:(\\d+)")).match(seen);
    return listening.hasMatch() ? quint16(listening.captured(1).toUInt()) : 0;
}

std::unique_ptr<QProcess> TestServer::startServer(const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    process->start(QStringLiteral(TQM540_SERVER), arguments);
    if (!process->waitForStarted(5000))
        return nullptr;
    if (!waitForLine(*process, QStringLiteral("Determining Current Relay Positions")))
        return nullptr;
    return process;
}

bool TestServer::stop(QProcess &process)
{
    ::kill(pid_t(process.processId()), SIGTERM);
    const bool ended = process.waitForFinished(10000);
    if (!ended)
        process.kill();
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void TestServer::commandLine_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("output");
    for (const char *program : {TQM540_SERVER, TQM540_CONTROL}) {
        const QString p = QString::fromLatin1(program);
        const QString name = QFileInfo(p).fileName();
        QTest::addRow("%s --help", qPrintable(name))
            << p << QStringList{"--help"} << 0
            << QStringList{"--simulate", "--card-library <path>", "--listen", "--no-discovery", "--version",
                           "file"};
        QTest::addRow("%s --version", qPrintable(name))
            << p << QStringList{"--version"} << 0 << QStringList{name + " 1."};
        QTest::addRow("%s unknown option", qPrintable(name))
            << p << QStringList{"--frobnicate"} << 2 << QStringList{"frobnicate"};
        QTest::addRow("%s two files", qPrintable(name))
            << p << QStringList{"a.RFSwitchConfig", "b.RFSwitchConfig"} << 2 << QStringList{"Only one"};
        // The web page: plain HTTP beyond loopback only when asked for by name, a certificate
        // that is there.
        QTest::addRow("%s --help, web page", qPrintable(name))
            << p << QStringList{"--help"} << 0
            << QStringList{"--http <[address:]port>", "--http-cert <file>", "--http-key <file>",
                           "--http-insecure"};
        QTest::addRow("%s --http no address", qPrintable(name))
            << p << QStringList{"--simulate", "--http", "host:80"} << 2
            << QStringList{"--http: \"host\" is no IP"};
        QTest::addRow("%s --http beyond loopback, plain", qPrintable(name))
            << p << QStringList{"--simulate", "--http", "0.0.0.0:0"} << 2
            << QStringList{"--http 0.0.0.0:0: plain HTTP beyond loopback", "--http-insecure"};
        QTest::addRow("%s --http-cert alone", qPrintable(name))
            << p << QStringList{"--simulate", "--http", "0", "--http-cert", "web.crt"} << 2
            << QStringList{"--http-cert and --http-key go together"};
        // The idle time-out is kept in milliseconds: a number of seconds past a week is refused,
        // where 4294968 s once wrapped to 704 ms and 3000000 s to a time-out below zero.
        QTest::addRow("%s --help, idle time-out", qPrintable(name))
            << p << QStringList{"--help"} << 0 << QStringList{"--idle-timeout <seconds>", "604800, a week"};
        for (const char *seconds : {"604801", "4294968", "3000000", "-1", "ten"}) {
            QTest::addRow("%s --idle-timeout %s", qPrintable(name), seconds)
                << p << QStringList{"--simulate", "--idle-timeout", seconds} << 2
                << QStringList{QStringLiteral("--idle-timeout takes a number of seconds from 0 to 604800 (a "
                                              "week; 0: never), not \"%1\"")
                                   .arg(QLatin1String(seconds))};
        }
        // An address given empty is no address (it listened on 127.0.0.1:5025, or served no
        // page); an IPv6 address without brackets is told how to write it.
        QTest::addRow("%s --listen empty", qPrintable(name))
            << p << QStringList{"--simulate", "--listen", ""} << 2
            << QStringList{"--listen: an empty address: give [address:]port, such as 5025"};
        QTest::addRow("%s --http empty", qPrintable(name))
            << p << QStringList{"--simulate", "--http", ""} << 2
            << QStringList{"--http: an empty address: give [address:]port, such as 8080"};
        QTest::addRow("%s --listen IPv6 without brackets", qPrintable(name))
            << p << QStringList{"--simulate", "--listen", "::1"} << 2
            << QStringList{"--listen: \"::1\": an IPv6 address goes in brackets, as [::1]:5025"};
        // A week itself is taken: the start goes on to the next option, which fails.
        QTest::addRow("%s --idle-timeout a week", qPrintable(name))
            << p << QStringList{"--simulate", "--idle-timeout", "604800", "--listen", "host:80"} << 2
            << QStringList{"--listen: \"host\" is no IP"};
        QTest::addRow("%s --http-cert missing", qPrintable(name))
            << p << QStringList{"--simulate",
                                "--http",
                                "0",
                                "--http-cert",
                                "/nonexistent/web.crt",
                                "--http-key",
                                "/nonexistent/web.key"}
            << 2 << QStringList{"/nonexistent/web.crt: No such file"};
    }
    QTest::newRow("tqm540-server --help, card calls")
        << QStringLiteral(TQM540_SERVER) << QStringList{"--help"} << 0 << QStringList{"--log-card-calls"};
}

void TestServer::commandLine()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, output);
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), exitCode);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString text = out + QString::fromUtf8(process.readAllStandardError());
    for (const QString &part : output)
        QVERIFY2(text.contains(part), qPrintable(text));
    // Version: the four 16-bit parts, on standard output.
    if (arguments == QStringList{"--version"})
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\S+ \\d+\\.\\d+\\.\\d+\\.\\d+\\n$")).match(out).hasMatch(),
            qPrintable(out));
}

void TestServer::logOnStdoutAndCleanEndOnSignal_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("simulated") << QStringList{"--simulate"} << "Using the simulated card: --simulate";
    QTest::newRow("card library, card calls")
        << QStringList{"--card-library", FAKE_OSTREL, "--log-card-calls"}
        << "Code 0 on InitCard: DIO_Configure Ports 0-2 output, 3-5 input";
    QTest::newRow("no card library") << QStringList{"--card-library", "/nonexistent/libOstrel.so"}
                                     << "No card: Card library \"/nonexistent/libOstrel.so\" not loaded";
}

// The log goes to standard output line by line as it is written (the card calls when asked);
// the process maps no GUI library; SIGTERM ends it with 0, and its last line says so.
void TestServer::logOnStdoutAndCleanEndOnSignal()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, firstLine);
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    process->start(QStringLiteral(TQM540_SERVER), arguments);
    QVERIFY(process->waitForStarted(5000));
    QString seen;
    QVERIFY2(waitForLine(*process, firstLine, &seen), qPrintable(seen));
    QVERIFY2(waitForLine(*process, QStringLiteral("DIORead1"), &seen) ||
                 !arguments.contains("--log-card-calls"),
             qPrintable(seen));

    const QByteArray maps = readFile(QStringLiteral("/proc/%1/maps").arg(process->processId()));
    QVERIFY(maps.contains("libQt6Core"));
    QVERIFY(!maps.contains("libQt6Gui"));
    QVERIFY(!maps.contains("libQt6Widgets"));
    QVERIFY(stop(*process));
    const QString rest = QString::fromUtf8(process->readAllStandardOutput()).trimmed();
    QVERIFY2(rest.endsWith(QStringLiteral(" tqm540-server stopped")), qPrintable(rest));
}

void TestServer::fileArgumentLoadsWithoutQuestion()
{
    const QString file = m_dir->filePath(QStringLiteral("Bench.RFSwitchConfig"));
    writeFile(file, "[Relay 3]\r\nSelPosition=4\r\nRelayLabel=Amp\r\n");
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    process->start(QStringLiteral(TQM540_SERVER), {QStringLiteral("--simulate"), file});
    QString seen;
    QVERIFY2(waitForLine(*process, QStringLiteral("Loading RF Switch Positions from ") + file, &seen),
             qPrintable(seen));
    // Relay 3 is driven to its top input at once.
    QVERIFY2(waitForLine(*process, QStringLiteral("Switch 3: input 4 selected, was input 1"), &seen),
             qPrintable(seen));
    QVERIFY2(waitForLine(*process, QStringLiteral("Switch 3: input 4 confirmed"), &seen), qPrintable(seen));
    QVERIFY(stop(*process));
}

void TestServer::secondStartHandsOverItsFile_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("ends"); // what it says of itself after the hand-over
    // The server was started to listen, and listens nowhere: a script must see that it failed.
    QTest::newRow("tqm540-server") << QStringLiteral(TQM540_SERVER) << 6 << "; this server does not start";
    QTest::newRow("tqm540-control") << QStringLiteral(TQM540_CONTROL) << 0 << "";
}

// A second start on the same card touches no card: it hands its file to the program that holds
// the card and exits, the window with 0 and the server with 6. Without a file it only asks for
// the window, and exits the same way.
void TestServer::secondStartHandsOverItsFile()
{
    QFETCH(QString, second);
    QFETCH(int, exitCode);
    QFETCH(QString, ends);
    const QStringList onCard{QStringLiteral("--card-library"), QStringLiteral(FAKE_OSTREL)};
    auto first = startServer(onCard);
    QVERIFY(first);
    QVERIFY(QFileInfo::exists(m_dir->filePath(QStringLiteral("lock/tqm540-card.lock"))));

    const QString file = m_dir->filePath(QStringLiteral("Handed.RFSwitchConfig"));
    writeFile(file, "[Options]\r\nbShowPath=1\r\n");
    QProcess again;
    again.setProcessEnvironment(environment());
    again.start(second, onCard + QStringList{file});
    QVERIFY(again.waitForFinished(10000));
    QCOMPARE(again.exitCode(), exitCode);
    // Nothing of the second start reached the card: its log would be on its own output. It says
    // it did not start, so that it does not pass for a second program on the card.
    QVERIFY(!again.readAllStandardOutput().contains("InitCard"));
    QString said = QString::fromUtf8(again.readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("already runs on this card (process %1); it opens %2%3")
                               .arg(first->processId())
                               .arg(file, ends)),
             qPrintable(said));
    QString seen;
    QVERIFY2(waitForLine(*first, QStringLiteral("Loading Settings from ") + file, &seen), qPrintable(seen));

    again.start(second, onCard);
    QVERIFY(again.waitForFinished(10000));
    QCOMPARE(again.exitCode(), exitCode);
    said = QString::fromUtf8(again.readAllStandardError());
    QVERIFY2(
        said.contains(QStringLiteral("already runs on this card (process %1)").arg(first->processId())) &&
            said.contains(ends),
        qPrintable(said));
    QVERIFY(!again.readAllStandardOutput().contains("Listening on"));

    // The simulated card takes no lock: it runs beside the holder.
    auto simulated = startServer({QStringLiteral("--simulate")});
    QVERIFY(simulated);
    QVERIFY(stop(*simulated));
    QVERIFY(stop(*first));
}

// A client that has locked local control out keeps the switches: a second start's file is
// refused (exit 5, the reason said) and moves nothing.
void TestServer::lockedOutServerRefusesAHandedFile()
{
    const QStringList onCard{QStringLiteral("--card-library"), QStringLiteral(FAKE_OSTREL)};
    auto first = startServer(onCard + QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    QVERIFY(first);
    QString seen;
    QVERIFY2(waitForLine(*first, QStringLiteral("Listening on "), &seen), qPrintable(seen));
    const quint16 port = listeningPort(seen);
    QVERIFY2(port != 0, qPrintable(seen));
    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(client.waitForConnected(5000));
    client.write("SYST:RWL;*OPC?\n");
    QDeadlineTimer answered(10000);
    while (!client.canReadLine() && !answered.hasExpired())
        client.waitForReadyRead(100);
    QCOMPARE(client.readLine().trimmed(), QByteArray("1"));

    const QString file = m_dir->filePath(QStringLiteral("Handed.RFSwitchConfig"));
    writeFile(file, "[RF Switch Positions]\r\nRelay1=3\r\n");
    QProcess again;
    again.setProcessEnvironment(environment());
    again.start(QStringLiteral(TQM540_SERVER), onCard + QStringList{file});
    QVERIFY(again.waitForFinished(10000));
    QCOMPARE(again.exitCode(), 5);
    const QString said = QString::fromUtf8(again.readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("locked out local control")), qPrintable(said));
    QVERIFY2(waitForLine(*first, QStringLiteral("Opening %1 refused").arg(file), &seen), qPrintable(seen));
    QVERIFY2(!seen.contains(QStringLiteral("Loading")) && !seen.contains(QStringLiteral(" selected")),
             qPrintable(seen));
    QVERIFY(stop(*first));
}

// A lock left by a program that died is taken over, not obeyed.
void TestServer::staleLockIsTakenOver()
{
    // The lock file's own format: process id, program name, host name. No process has id
    // 2^22 + 1 (above Linux's pid_max limit).
    writeFile(m_dir->filePath(QStringLiteral("lock/tqm540-card.lock")),
              "4194305\ntqm540-server\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    auto process = startServer({QStringLiteral("--card-library"), QStringLiteral(FAKE_OSTREL)});
    QVERIFY(process);
    QVERIFY(stop(*process));
}

// The holder cannot be reached (another user's program: its socket is not ours to open; here the
// socket is gone): the second start says who holds the card and since when, and exits with 3.
void TestServer::unreachableHolderIsNamed()
{
    auto first = startServer({QStringLiteral("--card-library"), QStringLiteral(FAKE_OSTREL)});
    QVERIFY(first);
    QVERIFY(QFile::remove(m_dir->filePath(QStringLiteral("lock/tqm540-card.socket"))));
    QProcess again;
    again.setProcessEnvironment(environment());
    again.start(QStringLiteral(TQM540_SERVER),
                {QStringLiteral("--card-library"), QStringLiteral(FAKE_OSTREL)});
    QVERIFY(again.waitForFinished(10000));
    QCOMPARE(again.exitCode(), 3);
    const QString said = QString::fromUtf8(again.readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("(process %1) since ").arg(first->processId())),
             qPrintable(QString::number(first->processId()) + QLatin1Char(' ') + said));
    QVERIFY(said.contains(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    QVERIFY(stop(*first));
}

void TestServer::endingSignalReleasesTheCoil_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("signal"); // 0: standard output closed
    QTest::addColumn<int>("exitCode");
    const struct {
        const char *name;
        int signal;
        int exitCode;
    } endings[] = {{"SIGTERM", SIGTERM, 0},
                   {"SIGINT", SIGINT, 0},
                   {"SIGHUP", SIGHUP, 129},
                   {"SIGQUIT", SIGQUIT, 131},
                   {"standard output closed", 0, 141}};
    for (const char *program : {TQM540_SERVER, TQM540_CONTROL}) {
        const QString p = QString::fromLatin1(program);
        for (const auto &e : endings) {
            // The window writes no log lines to standard output: a closed one cannot end it.
            if (e.signal == 0 && p == QLatin1String(TQM540_CONTROL))
                continue;
            QTest::addRow("%s %s", qPrintable(QFileInfo(p).fileName()), e.name)
                << p << e.signal << e.exitCode;
        }
    }
}

// A signal that ends either program, or a closed standard output under the server, arrives while
// a remote close has a coil energised (the stand-in card raises it then): the pulse finishes, its
// coil is released, and the exit code says why. The card's record shows every coil line's level
// after each call.
void TestServer::endingSignalReleasesTheCoil()
{
    QFETCH(QString, program);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    const QString record = m_dir->filePath(QStringLiteral("card-record"));
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("FAKEOSTREL_RECORD"), record);
    if (signal)
        env.insert(QStringLiteral("FAKEOSTREL_RAISE"), QString::number(signal));
    QProcess process;
    process.setProcessEnvironment(env);
    // Standard output on a pipe of the test's own, whose reading end it can close (QProcess only
    // stops reading its own): `tqm540-server | grep -m1 Listening`.
    int output[2] = {-1, -1};
    if (!signal) {
        QCOMPARE(::pipe2(output, O_CLOEXEC), 0); // the child keeps only the copy on its fd 1
        process.setChildProcessModifier([writeEnd = output[1]] { ::dup2(writeEnd, STDOUT_FILENO); });
    }
    process.start(program, {QStringLiteral("--card-library"), QStringLiteral(FAKE_OSTREL),
                            QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    QString seen;
    // Reads the server's output from the test's pipe until it holds text.
    const auto readUntil = [&seen, &output](const QString &text) {
        return readPipeUntil(output[0], seen, text);
    };
    if (signal) {
        QVERIFY2(waitForLine(process, QStringLiteral("Listening on "), &seen), qPrintable(seen));
    } else {
        ::close(output[1]);
        QVERIFY2(readUntil(QStringLiteral("Listening on ")), qPrintable(seen));
    }
    const quint16 port = listeningPort(seen);
    QVERIFY2(port != 0, qPrintable(seen));

    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(client.waitForConnected(5000));
    if (!signal) {
        // The server is quiet at rest: the first line it writes after the close is the client's
        // command, which it then runs, pulse and all.
        QVERIFY2(readUntil(QStringLiteral(" connected")), qPrintable(seen));
        ::close(output[0]);
    }
    client.write("ROUT:CLOS (@102)\n");
    QVERIFY(client.waitForBytesWritten(5000));
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);

    QStringList levels;
    for (const QByteArray &line : readFile(record).split('\n')) {
        if (line.startsWith("lines "))
            levels += QString::fromLatin1(line.mid(6));
    }
    // A coil was energised (the signal came then), and none stayed so.
    QVERIFY2(levels.size() >= 2 && levels.count(QStringLiteral("000000")) < levels.size(),
             qPrintable(levels.join(u' ')));
    QCOMPARE(levels.constLast(), QStringLiteral("000000"));
}

// The server's standard output is a pipe that nobody reads once "Listening on" has come (`| less`
// left unscrolled, a stalled ssh terminal), and it logs every card call, so the pipe is full at
// once. A client's closes still run and answer, and each coil pulse, timed from the stand-in
// card's record, ends on its 100 ms timer, not when the reader reads again.
void TestServer::pulsesEndOnTimeWhileNobodyReadsTheOutput()
{
    const QString record = m_dir->filePath(QStringLiteral("card-record"));
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("FAKEOSTREL_RECORD"), record);
    env.insert(QStringLiteral("FAKEOSTREL_TIMES"), QStringLiteral("1"));
    int output[2] = {-1, -1};
    QCOMPARE(::pipe2(output, O_CLOEXEC), 0);
    QVERIFY(::fcntl(output[1], F_SETPIPE_SZ, 4096) > 0);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setChildProcessModifier([writeEnd = output[1]] { ::dup2(writeEnd, STDOUT_FILENO); });
    process.start(QStringLiteral(TQM540_SERVER),
                  {QStringLiteral("--card-library"), QStringLiteral(FAKE_OSTREL),
                   QStringLiteral("--log-card-calls"), QStringLiteral("--listen"),
                   QStringLiteral("127.0.0.1:0")});
    QVERIFY(process.waitForStarted(5000));
    ::close(output[1]);
    const auto closeReadEnd = qScopeGuard([&output] { ::close(output[0]); });
    QString seen;
    readPipeUntil(output[0], seen, QStringLiteral("Listening on "));
    seen = seen.left(seen.indexOf(QLatin1Char('\n'), seen.indexOf(QStringLiteral("Listening on "))));
    const quint16 port = listeningPort(seen);
    QVERIFY2(port != 0, qPrintable(seen));

    // From here on nobody reads the output.
    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(client.waitForConnected(5000));
    constexpr int closes = 4;
    for (int i = 0; i < closes; ++i) {
        client.write(QStringLiteral("ROUT:CLOS (@10%1);*OPC?\n").arg(2 + i % 3).toLatin1());
        QDeadlineTimer answer(5000);
        while (!client.canReadLine() && !answer.hasExpired())
            client.waitForReadyRead(int(qMax<qint64>(1, answer.remainingTime())));
        QVERIFY2(client.canReadLine(), qPrintable(QStringLiteral("close %1 did not answer").arg(i + 1)));
        QCOMPARE(client.readLine().trimmed(), QByteArray("1"));
    }

    // The reader reads again: the server takes its stop and ends.
    QVERIFY(::fcntl(output[0], F_SETFL, O_NONBLOCK) == 0);
    ::kill(pid_t(process.processId()), SIGTERM);
    QDeadlineTimer ending(10000);
    char buffer[4096];
    while (process.state() != QProcess::NotRunning && !ending.hasExpired()) {
        while (::read(output[0], buffer, sizeof buffer) > 0) {
        }
        process.waitForFinished(10);
    }
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);

    // Each pulse: the record's time from a coil line rising to all coils low again.
    QList<double> pulses;
    double rose = -1;
    for (const QByteArray &line : readFile(record).split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 4 || parts[0] != "lines")
            continue;
        const double at = parts[3].toDouble();
        if (parts[1] != "000000" && rose < 0)
            rose = at;
        else if (parts[1] == "000000" && rose >= 0) {
            pulses += (at - rose) * 1000;
            rose = -1;
        }
    }
    QStringList shown;
    for (double ms : pulses)
        shown += QString::number(ms, 'f', 1);
    qInfo("pulses (ms): %s", qPrintable(shown.join(u' ')));
    QVERIFY2(pulses.size() == closes, qPrintable(shown.join(u' ')));
    // 100 ms, and what a loaded machine may add to a timer.
    for (double ms : pulses)
        QVERIFY2(ms >= 99 && ms < 180, qPrintable(shown.join(u' ')));
}

// No lock file can be made: the start names the folder and the reason and ends with 4, where it
// once claimed that a user 4294967294 held the card.
void TestServer::lockFolderFaultIsNamed_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    for (const char *program : {TQM540_SERVER, TQM540_CONTROL}) {
        const QString p = QString::fromLatin1(program);
        const QByteArray name = QFileInfo(p).fileName().toLatin1();
        QTest::addRow("%s, missing", name.constData()) << p << "missing"
                                                       << "No such file or directory";
        QTest::addRow("%s, a file", name.constData()) << p << "file"
                                                      << "Not a directory";
        QTest::addRow("%s, not writable", name.constData()) << p << "read-only"
                                                            << "Permission denied";
    }
}

void TestServer::lockFolderFaultIsNamed()
{
    QFETCH(QString, program);
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    const QString folder = m_dir->filePath(QStringLiteral("locks"));
    if (fault == u"file")
        writeFile(folder, "not a folder");
    QProcess process;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("TQM540_LOCK_DIR"), folder);
    process.setProcessEnvironment(env);
    if (fault == u"read-only") {
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                                  QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
        // Permissions do not bind root: the program runs as "nobody" then, from a copy in the
        // test's folder, as the build tree may sit where "nobody" cannot reach (root's home).
        if (::geteuid() == 0) {
            QVERIFY(
                QFile::setPermissions(m_dir->path(), QFile::permissions(m_dir->path()) | QFile::ExeOther));
            const QString copy = m_dir->filePath(QFileInfo(program).fileName());
            QVERIFY(QFile::copy(program, copy));
            QVERIFY(
                QFile::setPermissions(copy, QFile::permissions(copy) | QFile::ReadOther | QFile::ExeOther));
            program = copy;
            process.setChildProcessModifier([] {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(99);
            });
        }
    }
    // No card library: the program still takes the lock (only the simulated card takes none).
    process.start(program, {QStringLiteral("--card-library"), QStringLiteral("/nonexistent/libOstrel.so")});
    QVERIFY(process.waitForFinished(10000));
    const QString said = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 4);
    QVERIFY2(said.contains(QStringLiteral("the lock folder %1 cannot be used: %2").arg(folder, reason)),
             qPrintable(said));
    QVERIFY2(!said.contains(QStringLiteral("in use")), qPrintable(said));
}

// Two starts by the same user at one instant: one takes the card, the other hands over to it
// and ends as a second start does (the window with 0, the server with 6), however the two
// interleave. Repeated, as the race shows only now and then.
void TestServer::simultaneousStartsHandOver_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("rounds");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("tqm540-server") << QStringLiteral(TQM540_SERVER) << 20 << 6;
    QTest::newRow("tqm540-control") << QStringLiteral(TQM540_CONTROL) << 8 << 0;
}

void TestServer::simultaneousStartsHandOver()
{
    QFETCH(QString, program);
    QFETCH(int, rounds);
    QFETCH(int, exitCode);
    const QStringList onCard{QStringLiteral("--card-library"), QStringLiteral(FAKE_OSTREL)};
    const QString lock = m_dir->filePath(QStringLiteral("lock/tqm540-card.lock"));
    for (int round = 0; round < rounds; ++round) {
        std::array<QProcess, 2> starts;
        for (QProcess &p : starts)
            p.setProcessEnvironment(environment());
        for (QProcess &p : starts)
            p.start(program, onCard);
        for (QProcess &p : starts)
            QVERIFY(p.waitForStarted(5000));
        // The one that hands over ends by itself; the other holds the card until stopped.
        QDeadlineTimer deadline(20000);
        while (starts[0].state() != QProcess::NotRunning && starts[1].state() != QProcess::NotRunning &&
               !deadline.hasExpired()) {
            for (QProcess &p : starts)
                p.waitForFinished(20);
        }
        QProcess &second = starts[0].state() == QProcess::NotRunning ? starts[0] : starts[1];
        QProcess &holder = &second == &starts[0] ? starts[1] : starts[0];
        QVERIFY2(second.state() == QProcess::NotRunning, "neither start ended");
        QVERIFY2(second.exitCode() == exitCode,
                 qPrintable(QStringLiteral("round %1: exit %2: %3")
                                .arg(round)
                                .arg(second.exitCode())
                                .arg(QString::fromUtf8(second.readAllStandardError()))));
        QCOMPARE(holder.state(), QProcess::Running);
        ::kill(pid_t(holder.processId()), SIGTERM);
        if (!holder.waitForFinished(10000))
            holder.kill();
        holder.waitForFinished(10000);
        // The window ends on SIGTERM without releasing its lock: a clean slate for the next round.
        QFile::remove(lock);
    }
}

// A file argument that names no configuration is an error that moves nothing: no coil pulse,
// the path not shown as current; the program itself runs on.
void TestServer::fileArgumentMustBeAConfiguration()
{
    const QString file = m_dir->filePath(QStringLiteral("Typo.RFSwitchConfig"));
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    // With the card calls in its log, a coil pulse would show as a DIO_Write1 line.
    process->start(QStringLiteral(TQM540_SERVER),
                   {QStringLiteral("--simulate"), QStringLiteral("--log-card-calls"), file});
    QVERIFY(process->waitForStarted(5000));
    QString said;
    QDeadlineTimer deadline(10000);
    while (!said.contains(u'\n') && !deadline.hasExpired() && process->state() == QProcess::Running) {
        process->waitForReadyRead(50);
        said += QString::fromUtf8(process->readAllStandardError());
    }
    QVERIFY2(said.contains(QStringLiteral("Cannot read \"%1\": No such file or directory").arg(file)),
             qPrintable(said));
    QVERIFY(stop(*process));
    const QString seen = QString::fromUtf8(process->readAllStandardOutput());
    QVERIFY2(seen.contains(QStringLiteral("Determining Current Relay Positions")), qPrintable(seen));
    QVERIFY2(seen.contains(QStringLiteral("Code 0 on InitCard")), qPrintable(seen)); // card calls are written
    QVERIFY2(!seen.contains(QStringLiteral("DIO_Write1")) && !seen.contains(QStringLiteral(" selected")) &&
                 !seen.contains(QStringLiteral("Loading Settings")),
             qPrintable(seen));
}

// The window program serves the web page of its own unit, as the server does.
void TestServer::windowServesItsWebPage()
{
    // A password, so that the page may change the window's unit after a login.
    QProcess setPassword;
    setPassword.setProcessEnvironment(environment());
    setPassword.start(QStringLiteral(TQM540_SERVER), {QStringLiteral("--set-web-password")});
    setPassword.write("bench-words\n");
    setPassword.closeWriteChannel();
    QVERIFY(setPassword.waitForFinished(10000));
    QCOMPARE(setPassword.exitCode(), 0);

    QProcess window;
    window.setProcessEnvironment(environment());
    window.start(QStringLiteral(TQM540_CONTROL),
                 {QStringLiteral("--simulate"), QStringLiteral("--http"), QStringLiteral("127.0.0.1:0"),
                  QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    QVERIFY(window.waitForStarted(5000));
    QString seen;
    QVERIFY2(waitForLine(window, QStringLiteral("Web page on http://127.0.0.1:"), &seen), qPrintable(seen));
    const QRegularExpressionMatch page =
        QRegularExpression(QStringLiteral("Web page on http://127\\.0\\.0\\.1:(\\d+)/")).match(seen);
    QVERIFY2(page.hasMatch(), qPrintable(seen));

    const QByteArray port = page.captured(1).toLatin1();
    const auto request = [&port](const QByteArray &head, const QByteArray &body = {}) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, quint16(port.toUInt()));
        if (!client.waitForConnected(5000))
            return QByteArray();
        client.write(head + "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port +
                     "\r\nContent-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        QByteArray answer;
        while (client.state() == QAbstractSocket::ConnectedState && client.waitForReadyRead(5000))
            answer += client.readAll();
        return answer + client.readAll();
    };
    const QByteArray state = request("GET /api/state HTTP/1.1\r\n");
    QVERIFY2(state.startsWith("HTTP/1.1 200"), state.constData());
    QVERIFY2(state.contains("\"switches\":[{"), state.constData());

    // A login, then a selection from the page: it goes through the window's remote control.
    const QByteArray login = request("POST /api/login HTTP/1.1\r\n", R"({"password":"bench-words"})");
    QVERIFY2(login.startsWith("HTTP/1.1 200"), login.constData());
    const QByteArray cookie =
        QRegularExpression(QStringLiteral("Set-Cookie: ([^;]+);"), QRegularExpression::CaseInsensitiveOption)
            .match(QString::fromLatin1(login))
            .captured(1)
            .toLatin1();
    const QByteArray csrf = QRegularExpression(QStringLiteral("\"csrf\":\"([^\"]+)\""))
                                .match(QString::fromLatin1(login))
                                .captured(1)
                                .toLatin1();
    QVERIFY2(!cookie.isEmpty() && !csrf.isEmpty(), login.constData());
    const QByteArray select =
        request("POST /api/select HTTP/1.1\r\nCookie: " + cookie + "\r\nX-CSRF-Token: " + csrf + "\r\n",
                R"({"switch":3,"input":"top"})");
    QVERIFY2(select.startsWith("HTTP/1.1 200"), select.constData());
    QVERIFY(stop(window));
}

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
