/*
 * Checks the Cp1252 conversion in both directions. One test sends the 256 byte values through
 * decode and back through encode, and two table-driven tests pin single characters and whole
 * strings, so that two mistakes cancelling out in the round trip still show. Qt Test fills the
 * table from the slot ending in _data, then runs the slot of the same name once per row.
 */
#include "config/cp1252.h"

#include <QTest>

class TstCp1252 final : public QObject {
    Q_OBJECT

private slots:
    void everyByteSurvives();
    void decode_data();
    void decode();
    void encode_data();
    void encode();
};

void TstCp1252::everyByteSurvives()
{
    QByteArray all(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b)
        all[b] = char(b);
    // The size check pins one UTF-16 unit per byte, which holds only if bytes without a character
    // of their own are decoded too.
    const QString text = Cp1252::decode(all);
    QCOMPARE(text.size(), 256);
    QCOMPARE(Cp1252::encode(text), all);
}

void TstCp1252::decode_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("codePoint");

    QTest::newRow("ASCII") << 0x41 << 0x41;
    QTest::newRow("NUL") << 0x00 << 0x00;
    QTest::newRow("euro") << 0x80 << 0x20AC;
    QTest::newRow("undefined 81") << 0x81 << 0x81;
    QTest::newRow("undefined 8D") << 0x8D << 0x8D;
    QTest::newRow("undefined 8F") << 0x8F << 0x8F;
    QTest::newRow("undefined 90") << 0x90 << 0x90;
    QTest::newRow("undefined 9D") << 0x9D << 0x9D;
    QTest::newRow("Y diaeresis") << 0x9F << 0x178;
    QTest::newRow("no-break space") << 0xA0 << 0xA0;
    QTest::newRow("y diaeresis") << 0xFF << 0xFF;
}

void TstCp1252::decode()
{
    QFETCH(int, byte);
    QFETCH(int, codePoint);
    // The view points at this local byte, so it must outlive the call to decode.
    const char b = char(byte);
    QCOMPARE(Cp1252::decode(QByteArrayView(&b, 1)), QString(QChar(char16_t(codePoint))));
}

void TstCp1252::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("Latin-1 letters") << QStringLiteral("Caf\u00e9 \u00ff") << QByteArray("Caf\xE9 \xFF");
    QTest::newRow("typographic") << QStringLiteral("\u20ac\u2026\u0152\u2122")
                                 << QByteArray("\x80\x85\x8C\x99");
    QTest::newRow("kept C1 control") << QStringLiteral("\u0081\u009d") << QByteArray("\x81\x9D");
    // Byte 0x80 decodes to the euro sign, so U+0080 has no byte left and becomes '?'; U+0085 and
    // U+009F fare the same.
    QTest::newRow("other C1 control") << QStringLiteral("\u0080\u0085\u009f") << QByteArray("???");
    QTest::newRow("outside the page") << QStringLiteral("a\u017cb\u0100\ufffd") << QByteArray("a?b??");
    // The emoji is a surrogate pair, two UTF-16 units, yet gives a single '?'.
    QTest::newRow("outside the BMP") << QStringLiteral("x\U0001F600y") << QByteArray("x?y");
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QByteArray("?");
}

void TstCp1252::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(Cp1252::encode(text), bytes);
}

QTEST_GUILESS_MAIN(TstCp1252)
#include "tst_cp1252.moc"
