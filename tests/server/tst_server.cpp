#include "testfiles.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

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
    void staleLockIsTakenOver();
    void unreachableHolderIsNamed();

private:
    QProcessEnvironment environment() const;
    // Starts the server and waits for the start-up step's discovery line.
    std::unique_ptr<QProcess> startServer(const QStringList &arguments);
    // Reads standard output until a line contains text (or 10 s pass); returns whether it came.
    static bool waitForLine(QProcess &process, const QString &text, QString *seen = nullptr);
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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TQM540_CARD"));
    env.remove(QStringLiteral("TQM540_CARD_LIBRARY"));
    env.insert(QStringLiteral("TQM540_LOCK_DIR"), m_dir->filePath(QStringLiteral("lock")));
    env.insert(QStringLiteral("TQM540_SHARED_DOCUMENTS"), m_dir->filePath(QStringLiteral("shared")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir->filePath(QStringLiteral("state")));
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
            << QStringList{"--simulate", "--card-library <path>", "--listen", "--version", "file"};
        QTest::addRow("%s --version", qPrintable(name))
            << p << QStringList{"--version"} << 0 << QStringList{name + " 1."};
        QTest::addRow("%s unknown option", qPrintable(name))
            << p << QStringList{"--frobnicate"} << 2 << QStringList{"frobnicate"};
        QTest::addRow("%s two files", qPrintable(name))
            << p << QStringList{"a.RFSwitchConfig", "b.RFSwitchConfig"} << 2 << QStringList{"Only one"};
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
    QTest::newRow("tqm540-server") << QStringLiteral(TQM540_SERVER);
    QTest::newRow("tqm540-control") << QStringLiteral(TQM540_CONTROL);
}

// A second start on the same card touches no card: it hands its file to the program that holds
// the card and exits with 0. Without a file it only asks for the window, and exits with 0 too.
void TestServer::secondStartHandsOverItsFile()
{
    QFETCH(QString, second);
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
    QCOMPARE(again.exitCode(), 0);
    // Nothing of the second start reached the card: its log would be on its own output.
    QVERIFY(!again.readAllStandardOutput().contains("InitCard"));
    QString seen;
    QVERIFY2(waitForLine(*first, QStringLiteral("Loading Settings from ") + file, &seen), qPrintable(seen));

    again.start(second, onCard);
    QVERIFY(again.waitForFinished(10000));
    QCOMPARE(again.exitCode(), 0);

    // The simulated card takes no lock: it runs beside the holder.
    auto simulated = startServer({QStringLiteral("--simulate")});
    QVERIFY(simulated);
    QVERIFY(stop(*simulated));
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

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
