#include "meminicheck.h"

#include "config/configfileerror.h"
#include "config/cp1252.h"
#include "config/memini.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <limits>
#include <optional>

namespace MemIniCheck {

namespace {

using Encoding = TMemIniFile::Encoding;

// Stands for "the default was returned" in ReadString(). No value can equal it: values are
// stored trimmed of characters 0-32, so none begins with U+0001.
const QString NoValue = QStringLiteral("\u0001(default)");

// Lookups per section and sections looked into. Every lookup scans its section, so an input of
// thousands of entries would otherwise cost millions of comparisons per run.
constexpr int MaxSections = 32;
constexpr int MaxKeysPerSection = 24;

// ---- The reference reading: the file format's rules written out as plainly as possible. ----

struct RefSection {
    QString name;
    QStringList lines; // "key=value" entries and loose lines
    friend bool operator==(const RefSection &, const RefSection &) = default;
};

struct RefFile {
    Encoding encoding = Encoding::None;
    QList<RefSection> sections;
    friend bool operator==(const RefFile &, const RefFile &) = default;
};

bool isBlank(QChar c)
{
    return c.unicode() <= 32;
}

QString trimBlanks(const QString &s)
{
    qsizetype first = 0;
    qsizetype last = s.size();
    while (first < last && isBlank(s.at(first)))
        ++first;
    while (last > first && isBlank(s.at(last - 1)))
        --last;
    return s.mid(first, last - first);
}

// Code units as they stand, an odd last byte dropped.
QString utf16Text(QByteArrayView bytes, bool bigEndian)
{
    QString text;
    text.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = uchar(bytes[i]);
        const auto second = uchar(bytes[i + 1]);
        text.append(QChar(bigEndian ? char16_t(first << 8 | second) : char16_t(second << 8 | first)));
    }
    return text;
}

RefFile refRead(QByteArrayView bytes)
{
    RefFile file;
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        file.encoding = Encoding::Utf8;
        text = QString::fromUtf8(bytes.sliced(3));
    } else if (bytes.startsWith("\xFF\xFE")) {
        file.encoding = Encoding::Utf16LittleEndian;
        text = utf16Text(bytes.sliced(2), false);
    } else if (bytes.startsWith("\xFE\xFF")) {
        file.encoding = Encoding::Utf16BigEndian;
        text = utf16Text(bytes.sliced(2), true);
    } else {
        file.encoding = Encoding::Ansi;
        text = Cp1252::decode(bytes);
    }

    // CR LF first, so that "\r\r\n" is two line ends, as it is two lines.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = trimBlanks(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.size() >= 2 && line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            file.sections.append({trimBlanks(line.mid(1, line.size() - 2)), {}});
            continue;
        }
        if (file.sections.isEmpty())
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            file.sections.last().lines.append(line);
        else
            file.sections.last().lines.append(trimBlanks(line.left(eq)) + QLatin1Char('=') +
                                              trimBlanks(line.mid(eq + 1)));
    }
    return file;
}

RefSection *refFindSection(RefFile &file, const QString &name)
{
    for (RefSection &s : file.sections) {
        if (s.name.compare(name, Qt::CaseInsensitive) == 0)
            return &s;
    }
    return nullptr;
}

qsizetype refFindEntry(const QStringList &lines, const QString &key)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype eq = lines.at(i).indexOf(QLatin1Char('='));
        if (eq >= 0 && QStringView(lines.at(i)).left(eq).compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

std::optional<QString> refValue(RefFile &file, const QString &section, const QString &key)
{
    const RefSection *s = refFindSection(file, section);
    if (!s)
        return std::nullopt;
    const qsizetype i = refFindEntry(s->lines, key);
    if (i < 0)
        return std::nullopt;
    return s->lines.at(i).mid(s->lines.at(i).indexOf(QLatin1Char('=')) + 1);
}

bool isAscii(const QString &s)
{
    for (const QChar c : s) {
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

// The number forms: "0x" at the front of a text longer than two becomes "$"; then blanks, a sign,
// and decimal digits in the 32-bit range or one to eight hexadecimal digits after "$", "x",
// "0x" (any case). nullopt: no number, the caller's default applies.
std::optional<int> refNumber(const std::optional<QString> &value)
{
    QString text = value.value_or(QString());
    // Only ASCII can be a number; the regular expressions then never see broken UTF-16.
    if (!isAscii(text))
        return std::nullopt;
    if (text.size() > 2 && (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X"))))
        text = QLatin1Char('$') + text.mid(2);

    static const QRegularExpression hex(QStringLiteral("^ *([+-]?)(?:\\$|0[xX]|[xX])([0-9A-Fa-f]{1,8})\\z"));
    static const QRegularExpression dec(QStringLiteral("^ *([+-]?)0*([0-9]{1,10})\\z"));

    if (const QRegularExpressionMatch m = hex.match(text); m.hasMatch()) {
        quint32 bits = m.captured(2).toUInt(nullptr, 16);
        if (m.captured(1) == QLatin1String("-"))
            bits = 0u - bits;
        return qint32(bits);
    }
    if (const QRegularExpressionMatch m = dec.match(text); m.hasMatch()) {
        qint64 number = m.captured(2).toLongLong();
        if (m.captured(1) == QLatin1String("-"))
            number = -number;
        if (number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<qint32>::max())
            return std::nullopt;
        return int(number);
    }
    return std::nullopt;
}

QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

void refWrite(RefFile &file, const QString &section, const QString &key, const QString &value)
{
    const QString name = oneLine(section);
    RefSection *s = refFindSection(file, name);
    if (!s) {
        file.sections.append({name, {}});
        s = &file.sections.last();
    }
    const QString k = oneLine(key);
    const QString line = k + QLatin1Char('=') + oneLine(value);
    const qsizetype i = refFindEntry(s->lines, k);
    if (i < 0)
        s->lines.append(line);
    else
        s->lines[i] = line;
}

void appendUtf16(QByteArray &bytes, const QString &text, bool bigEndian)
{
    for (const QChar c : text) {
        const auto high = char(c.unicode() >> 8);
        const auto low = char(c.unicode() & 0xFF);
        bytes.append(bigEndian ? high : low);
        bytes.append(bigEndian ? low : high);
    }
}

QByteArray refBytes(const RefFile &file)
{
    QString text;
    for (const RefSection &s : file.sections) {
        text += QLatin1Char('[') + s.name + QLatin1String("]\r\n");
        for (const QString &line : s.lines)
            text += line + QLatin1String("\r\n");
        text += QLatin1String("\r\n");
    }
    QByteArray bytes;
    switch (file.encoding) {
    case Encoding::Utf8: bytes = "\xEF\xBB\xBF" + text.toUtf8(); break;
    case Encoding::Utf16LittleEndian:
        bytes = "\xFF\xFE";
        appendUtf16(bytes, text, false);
        break;
    case Encoding::Utf16BigEndian:
        bytes = "\xFE\xFF";
        appendUtf16(bytes, text, true);
        break;
    case Encoding::None:
    case Encoding::Ansi: bytes = Cp1252::encode(text); break;
    }
    return bytes;
}

// ---- What the program itself reads and writes. ----

struct Key {
    QString section;
    QString key;
};

const QStringList &labelKeys()
{
    static const QStringList keys = {QStringLiteral("InputBankLabel"), QStringLiteral("RelayLabel"),
                                     QStringLiteral("OutputLabel"),    QStringLiteral("OutputNameLabel"),
                                     QStringLiteral("BottomLabel"),    QStringLiteral("LeftLabel"),
                                     QStringLiteral("TopLabel"),       QStringLiteral("RightLabel")};
    return keys;
}

struct BoolKey {
    const char *section;
    const char *key;
    bool defaultValue;
};

constexpr BoolKey BoolKeys[] = {
    {"Options", "bAnimated", false},       {"Options", "bDefaultToESC", true},
    {"Options", "bShowPath", true},        {"DebugMode", "bPulseRelays", true},
    {"DebugMode", "bUseDIO_Write1", true}, {"DebugMode", "bSimulateSuccess", false},
    {"DebugMode", "Enabled", false},
};

QString relaySection(int relayIndex)
{
    return QStringLiteral("Relay ") + QString::number(relayIndex + 1);
}

// The program's keys, each section and key of the file (a bounded number), each section's first
// key under the section's name in upper and in lower case, and two that are nowhere.
QList<Key> lookups(const RefFile &file)
{
    QList<Key> keys;
    for (int r = 0; r < 5; ++r) {
        for (const QString &label : labelKeys())
            keys.append({relaySection(r), label});
        keys.append({relaySection(r), QStringLiteral("SelPosition")});
    }
    for (const BoolKey &b : BoolKeys)
        keys.append({QString::fromLatin1(b.section), QString::fromLatin1(b.key)});

    for (qsizetype s = 0; s < file.sections.size() && s < MaxSections; ++s) {
        const RefSection &section = file.sections.at(s);
        QString first; // the section's first key, looked up again under other spellings of the name
        int taken = 0;
        for (const QString &line : section.lines) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            if (taken == 0)
                first = line.left(eq);
            keys.append({section.name, line.left(eq)});
            if (++taken == MaxKeysPerSection)
                break;
        }
        keys.append({section.name.toUpper(), first.toLower()});
        keys.append({section.name.toLower(), first.toUpper()});
    }
    keys.append({QString(), QString()});
    keys.append({QStringLiteral("no such section"), QStringLiteral("key")});
    return keys;
}

// ---- Reporting. ----

// A text for a terminal: quoted, at most 120 characters, everything outside printable ASCII as
// \uXXXX.
QString shown(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (qsizetype i = 0; i < text.size() && i < 120; ++i) {
        const char16_t u = text.at(i).unicode();
        if (u >= 0x20 && u < 0x7F && u != '\\' && u != '"')
            out += QChar(u);
        else
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
    }
    if (text.size() > 120)
        out += QStringLiteral("...");
    return out + QLatin1Char('"');
}

QString shown(const std::optional<QString> &value)
{
    return value ? shown(*value) : QStringLiteral("(default)");
}

// Where two byte strings part, with sixteen bytes of each from there in hex.
QString bytesDiffer(const QByteArray &got, const QByteArray &expected)
{
    qsizetype at = 0;
    while (at < got.size() && at < expected.size() && got.at(at) == expected.at(at))
        ++at;
    return QStringLiteral("%1 bytes against %2, first difference at byte %3: got %4, expected %5")
        .arg(got.size())
        .arg(expected.size())
        .arg(at)
        .arg(QString::fromLatin1(got.mid(at, 16).toHex(' ')))
        .arg(QString::fromLatin1(expected.mid(at, 16).toHex(' ')));
}

QString checkLookups(const TMemIniFile &ini, RefFile &ref, const QList<Key> &keys, const QString &stage)
{
    for (const Key &k : keys) {
        // Made only for a report: this loop runs thousands of times per input.
        const auto where = [&] {
            return stage + QStringLiteral(", [%1] %2: ").arg(shown(k.section), shown(k.key));
        };
        const std::optional<QString> expected = refValue(ref, k.section, k.key);
        const QString got = ini.ReadString(k.section, k.key, NoValue);
        if (expected ? got != *expected : got != NoValue)
            return where() +
                   QStringLiteral("ReadString gave %1, expected %2")
                       .arg(got == NoValue ? QStringLiteral("(default)") : shown(got), shown(expected));
        const std::optional<int> number = refNumber(expected);
        for (const int d : {0, 12345}) {
            const int value = ini.ReadInteger(k.section, k.key, d);
            if (value != number.value_or(d))
                return where() + QStringLiteral("ReadInteger(default %1) gave %2 for %3, expected %4")
                                     .arg(d)
                                     .arg(value)
                                     .arg(shown(expected))
                                     .arg(number.value_or(d));
        }
        for (const bool d : {false, true}) {
            const bool value = ini.ReadBool(k.section, k.key, d);
            if (value != (number.value_or(d ? 1 : 0) != 0))
                return where() + QStringLiteral("ReadBool(default %1) gave %2 for %3")
                                     .arg(int(d))
                                     .arg(int(value))
                                     .arg(shown(expected));
        }
    }
    return {};
}

QString encodingName(Encoding e)
{
    switch (e) {
    case Encoding::None: return QStringLiteral("none");
    case Encoding::Ansi: return QStringLiteral("8-bit");
    case Encoding::Utf8: return QStringLiteral("UTF-8");
    case Encoding::Utf16LittleEndian: return QStringLiteral("UTF-16 LE");
    case Encoding::Utf16BigEndian: return QStringLiteral("UTF-16 BE");
    }
    return {};
}

// The program's keys written back as a save after a load writes them: label texts, positions
// and options as read (defaults where missing), so the values stay as they were read. One label
// then takes a text with line breaks and a section header in it, as a paste into the editor
// could give; it must stay one entry. Both the copy and the reference take the same writes.
void saveProgramKeys(TMemIniFile &ini, RefFile &ref)
{
    const auto writeString = [&](const QString &section, const QString &key, const QString &value) {
        ini.WriteString(section, key, value);
        refWrite(ref, section, key, value);
    };
    for (int r = 0; r < 5; ++r) {
        const QString section = relaySection(r);
        for (const QString &label : labelKeys())
            writeString(section, label, ini.ReadString(section, label, QStringLiteral("LABEL")));
    }
    for (int r = 0; r < 5; ++r) {
        const QString section = relaySection(r);
        const QString key = QStringLiteral("SelPosition");
        const int position = ini.ReadInteger(section, key, 6);
        ini.WriteInteger(section, key, position);
        refWrite(ref, section, key, QString::number(position));
    }
    for (const BoolKey &b : BoolKeys) {
        const QString section = QString::fromLatin1(b.section);
        const QString key = QString::fromLatin1(b.key);
        const bool value = ini.ReadBool(section, key, b.defaultValue);
        ini.WriteBool(section, key, value);
        refWrite(ref, section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
    }
    // Begins and ends with a character above 32, so the text reads back as it is held.
    const QString pasted = QLatin1Char('x') +
                           ini.ReadString(QStringLiteral("Relay 1"), QStringLiteral("RelayLabel"), {}) +
                           QStringLiteral("\r\n[Options]\nbAnimated=1");
    writeString(QStringLiteral("Relay 1"), QStringLiteral("RelayLabel"), pasted);
}

bool writeFile(const QString &fileName, QByteArrayView bytes)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes.data(), bytes.size()) == bytes.size();
}

QByteArray readFile(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString runChecked(QByteArrayView input, const QString &fileName)
{
    if (!writeFile(fileName, input))
        return QStringLiteral("cannot write the input to ") + fileName;

    // Read, and look everything up.
    TMemIniFile ini(fileName);
    RefFile ref = refRead(input);
    if (ini.encoding() != ref.encoding)
        return QStringLiteral("read as %1, expected %2")
            .arg(encodingName(ini.encoding()), encodingName(ref.encoding));
    const QList<Key> keys = lookups(ref);
    if (QString failure = checkLookups(ini, ref, keys, QStringLiteral("first read")); !failure.isEmpty())
        return failure;

    // Save, and compare the file with the reference's bytes.
    saveProgramKeys(ini, ref);
    if (QString failure = checkLookups(ini, ref, keys, QStringLiteral("after the writes"));
        !failure.isEmpty())
        return failure;
    ini.UpdateFile();
    const QByteArray written = readFile(fileName);
    if (const QByteArray expected = refBytes(ref); written != expected)
        return QStringLiteral("the written file differs from the reference: ") +
               bytesDiffer(written, expected);

    // What was written reads back to the same sections, lines and values...
    if (refRead(written) != ref)
        return QStringLiteral("the written file reads back to other sections or lines (reference reading)");
    TMemIniFile again(fileName);
    if (again.encoding() != ini.encoding())
        return QStringLiteral("the written file reads back as %1, was %2")
            .arg(encodingName(again.encoding()), encodingName(ini.encoding()));
    if (QString failure = checkLookups(again, ref, keys, QStringLiteral("read back")); !failure.isEmpty())
        return failure;

    // ...and writes back to the same bytes.
    again.UpdateFile();
    if (const QByteArray second = readFile(fileName); second != written)
        return QStringLiteral("the second write differs from the first: ") + bytesDiffer(second, written);
    return {};
}

} // namespace

QString run(QByteArrayView input, const QString &workDir)
{
    try {
        return runChecked(input, workDir + QStringLiteral("/fuzz.RFSwitchConfig"));
    } catch (const ConfigFileError &error) {
        return QStringLiteral("file error: ") + error.message();
    }
}

} // namespace MemIniCheck
