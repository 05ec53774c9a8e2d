#include "scpicheck.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Replays the remote command parser's seed corpus (fuzz/corpus/scpi: the command forms of the
// documentation, and every input the fuzzer once found a fault with) through the fuzzer's own
// check, one row per file.
class TstScpiCorpus final : public QObject {
    Q_OBJECT

private slots:
    void replay_data();
    void replay();
};

void TstScpiCorpus::replay_data()
{
    QTest::addColumn<QString>("fileName");
    const QDir corpus(QStringLiteral(TQM540_SCPI_CORPUS));
    const QStringList names = corpus.entryList(QDir::Files, QDir::Name);
    QVERIFY2(!names.isEmpty(), qPrintable(QStringLiteral("no corpus files in ") + corpus.path()));
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << corpus.filePath(name);
}

void TstScpiCorpus::replay()
{
    QFETCH(QString, fileName);
    QFile file(fileName);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    const QString failure = ScpiCheck::run(file.readAll());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

QTEST_GUILESS_MAIN(TstScpiCorpus)
#include "tst_scpicorpus.moc"
