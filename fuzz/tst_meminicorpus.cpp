#include "meminicheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Replays the configuration reader's seed corpus (fuzz/corpus/memini: the program's own files in
// each encoding and line-ending form, and every input the fuzzer once found a fault with)
// through the fuzzer's own check, one row per file.
class TstMemIniCorpus final : public QObject {
    Q_OBJECT

private slots:
    void replay_data();
    void replay();
};

void TstMemIniCorpus::replay_data()
{
    QTest::addColumn<QString>("fileName");
    const QDir corpus(QStringLiteral(TQM540_MEMINI_CORPUS));
    const QStringList names = corpus.entryList(QDir::Files, QDir::Name);
    QVERIFY2(!names.isEmpty(), qPrintable(QStringLiteral("no corpus files in ") + corpus.path()));
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << corpus.filePath(name);
}

void TstMemIniCorpus::replay()
{
    QFETCH(QString, fileName);
    QFile file(fileName);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    const QByteArray input = file.readAll();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString failure = MemIniCheck::run(input, dir.path());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

QTEST_GUILESS_MAIN(TstMemIniCorpus)
#include "tst_meminicorpus.moc"
