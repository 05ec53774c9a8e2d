#include "config/configfileerror.h"
#include "config/configfolder.h"
#include "config/cp1252.h"
#include "config/memini.h"
#include "testfiles.h"
#include "unprivileged.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <limits>
#include <memory>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Byte literals that may hold NUL bytes (UTF-16 text).
#define BYTES(s) QByteArray(s, sizeof(s) - 1)

namespace {

struct stat statOf(const QString &path, bool followLink = true)
{
    struct stat st{};
    const QByteArray name = QFile::encodeName(path);
    if ((followLink ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0)
        qWarning("cannot stat %s", name.constData());
    return st;
}

// Sets the process's umask for the lifetime of the object.
class Umask final {
public:
    // umask can only be read by setting it, so the old mask is taken from the same call that
    // installs the new one.
    explicit Umask(mode_t mask)
        : m_saved(::umask(mask))
    {
    }
    ~Umask() { ::umask(m_saved); }
    // A copy would put the saved mask back a second time, at the end of its own lifetime.
    Umask(const Umask &) = delete;
    Umask &operator=(const Umask &) = delete;

private:
    mode_t m_saved;
};

// Caps the size of any file this process writes, so that a write fails half-way (EFBIG) as it
// would on a full disk. SIGXFSZ is ignored meanwhile; the write then simply fails.
class FileSizeLimit final {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // The signal is ignored before the limit is lowered, because its default action ends the
        // process at the first write beyond the limit.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so a process without
        // privileges can still raise the soft one again in the destructor.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undone in reverse order: the old limit is back before the signal regains its old action.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = SIG_DFL;
};

} // namespace

class TstMemIni final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rewrite_data();
    void rewrite();
    void readString_data();
    void readString();
    void readInteger_data();
    void readInteger();
    void readBool_data();
    void readBool();
    void merge_data();
    void merge();
    void labelTextsRoundTrip();
    void encodings_data();
    void encodings();
    void everyByteSurvives8Bit();
    void garbageReadsAndSettles();
    void longLinesAndManySections();

    void missingFileIsEmpty();
    void folderAsFileRaises();
    void sizeLimit_data();
    void sizeLimit();
    void unreadableFileRaises();
    void readOnlyFolderWritesInPlace_data();
    void readOnlyFolderWritesInPlace();
    void savedThroughALink_data();
    void savedThroughALink();
    void replacedFileKeepsOwnerGroupAndMode_data();
    void replacedFileKeepsOwnerGroupAndMode();
    void newFileInSetGroupIdFolder_data();
    void newFileInSetGroupIdFolder();
    void interruptedWriteKeepsOldFile_data();
    void interruptedWriteKeepsOldFile();
    void writeIntoMissingFolderRaises();

private:
    QString path(const QString &name = QStringLiteral("test.RFSwitchConfig")) const;
    // The folder a test writes into, made: the configuration folder of m_dir (as its shared
    // documents folder) or the plain folder name under m_dir.
    QString folderFor(bool configFolder, const QString &name) const;
    // A copy of fileName, read and written as a save does it: relative to the configuration
    // folder held open, or by path.
    TMemIniFile iniFor(const QString &fileName, bool configFolder) const;

    // Owns the folder of the current row; destroying the object removes the folder with its
    // contents.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TstMemIni::init()
{
    // QTemporaryDir creates its folder for the owner alone, so the mode has to be widened to 0755
    // afterwards.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Reachable by the unprivileged user of ActAsUnprivilegedUser.
    QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                             QFile::ExeGroup);
}

void TstMemIni::cleanup()
{
    // Give back write permission so the folder can be removed.
    QDirIterator it(m_dir->path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::setPermissions(it.next(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_dir.reset();
}

QString TstMemIni::path(const QString &name) const
{
    return m_dir->filePath(name);
}

QString TstMemIni::folderFor(bool configFolder, const QString &name) const
{
    const QString folder = configFolder     ? path(QStringLiteral("Orvane/TQM540"))
                           : name.isEmpty() ? m_dir->path()
                                            : path(name);
    if (!QDir().mkpath(folder))
        qWarning("cannot make %s", qPrintable(folder));
    return folder;
}

TMemIniFile TstMemIni::iniFor(const QString &fileName, bool configFolder) const
{
    return configFolder ? TMemIniFile(ConfigFolder::open(m_dir->path(), fileName), fileName)
                        : TMemIniFile(fileName);
}

// Reading normalises, writing writes the normal form: what survives a read and an unchanged
// write, byte for byte.
void TstMemIni::rewrite_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");

    // "orphan=1" comes before any header and is dropped, while "loose line" has no '=' but stands
    // inside a section and is kept. "[ Relay 1 ]" loses the blanks within its brackets, and every
    // section is written with one empty line after it.
    QTest::newRow("comments, blanks and lines before the first section go")
        << QByteArray("; saved by hand\r\norphan=1\r\n\r\n[ Relay 1 ]\r\n  InputBankLabel =  RF IN \t\r\n"
                      "  ;InputBankLabel=old\r\nloose line\r\n\r\n\r\n[Options]\r\nbAnimated=1")
        << QByteArray(
               "[Relay 1]\r\nInputBankLabel=RF IN\r\nloose line\r\n\r\n[Options]\r\nbAnimated=1\r\n\r\n");
    // After b=2 and its CR LF come LF, CR and CR, which are three empty lines and vanish. The
    // three lines of text each get CR LF, whatever ended them before.
    QTest::newRow("CR LF, lone CR and lone LF end lines")
        << QByteArray("[A]\ra=1\nb=2\r\n\n\r\rc=3\n\r") << QByteArray("[A]\r\na=1\r\nb=2\r\nc=3\r\n\r\n");
    // [A] and [a] are the same name to a lookup, but rewriting neither merges nor reorders them.
    QTest::newRow("repeated section stays separate")
        << QByteArray("[A]\r\nk=1\r\n[B]\r\n[a]\r\nk=2\r\n")
        << QByteArray("[A]\r\nk=1\r\n\r\n[B]\r\n\r\n[a]\r\nk=2\r\n\r\n");
    // A header must begin with '[' and end with ']'. "[]" is therefore a section with an empty
    // name, and "[ [x] ]" loses its outer pair and the blanks to become the name "[x]". "[y]z",
    // "[" and "]" fail the rule and stay as loose lines of that section.
    QTest::newRow("headers") << QByteArray("[]\r\n[ [x] ]\r\n[y]z\r\n[\r\n]")
                             << QByteArray("[]\r\n\r\n[[x]]\r\n[y]z\r\n[\r\n]\r\n\r\n");
    // Trimming removes characters up to U+0020, NUL included, from the ends of the line, the key
    // and the value. The no-break space, 0xA0, lies above that range and belongs to the value.
    QTest::newRow("control characters trimmed, no-break space kept")
        << BYTES("\x01[S]\x1F\r\n\0k\t=\0v\0\r\nn=\xA0v\xA0\r\n")
        << QByteArray("[S]\r\nk=v\r\nn=\xA0v\xA0\r\n\r\n");
    QTest::newRow("'=' in the value, blanks inside it kept")
        << QByteArray("[S]\r\n k = a = b \r\n") << QByteArray("[S]\r\nk=a = b\r\n\r\n");
    // A line holding just '=' is an entry with an empty key and an empty value, not a loose line,
    // and keeps its place.
    QTest::newRow("empty key and empty value")
        << QByteArray("[S]\r\n = \r\nk=\r\n") << QByteArray("[S]\r\n=\r\nk=\r\n\r\n");
    QTest::newRow("empty file") << QByteArray("") << QByteArray("");
    QTest::newRow("nothing but lines before a section") << QByteArray("a=1\r\n;x\r\n") << QByteArray("");
    // The final 'A' is half of a UTF-16 unit and is dropped. The lone LF becomes CR LF in two-byte
    // units, and the byte order mark is written back in front.
    QTest::newRow("UTF-16 LE, odd last byte dropped")
        << BYTES("\xFF\xFE[\0S\0]\0\n\0k\0=\0v\0A")
        << BYTES("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0\r\0\n\0");
    // The single byte after the mark makes no complete unit, so the text is empty and only the
    // mark is written.
    QTest::newRow("UTF-16 BE, one byte after the mark") << BYTES("\xFE\xFF\0") << BYTES("\xFE\xFF");
    QTest::newRow("UTF-8, mark only") << BYTES("\xEF\xBB\xBF") << BYTES("\xEF\xBB\xBF");
    // Without its third byte the mark is ordinary text. The first line then begins with the
    // characters for 0xEF and 0xBB instead of '[', so it is no header and goes as a line before
    // the first section; only [T] remains.
    QTest::newRow("UTF-8 mark cut short is 8-bit text")
        << QByteArray("\xEF\xBB[S]\r\n[T]") << QByteArray("[T]\r\n\r\n");
}

void TstMemIni::rewrite()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    writeFile(path(), input);

    // Nothing is changed between reading and writing, so this also shows that UpdateFile writes an
    // unmodified copy. The temporary object is gone before the file is read back.
    TMemIniFile(path()).UpdateFile();
    QCOMPARE(readFile(path()), output);
}

void TstMemIni::readString_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("any letter case") << QByteArray("[relay 1]\r\nrelaylabel=X\r\n") << "Relay 1"
                                     << "RelayLabel"
                                     << "X";
    // 0xDC and 0xE9 are U+00DC and U+00E9 in the 8-bit encoding and are asked for here in the
    // other letter case. Names are thus compared as decoded characters, not as bytes with ASCII
    // folding.
    QTest::newRow("letter case beyond ASCII")
        << QByteArray("[\xDC]\r\n\xE9=1\r\n") << QStringLiteral("\u00fc") << QStringLiteral("\u00c9") << "1";
    QTest::newRow("first of two keys") << QByteArray("[S]\r\nk=1\r\nK=2\r\n") << "S"
                                       << "k"
                                       << "1";
    // The lookup stops at the first section whose name matches. Key b stands only in the second
    // one, so the default is returned.
    QTest::newRow("only the first of two sections")
        << QByteArray("[S]\r\na=1\r\n[s]\r\na=2\r\nb=3\r\n") << "S"
        << "b"
        << "default";
    // An entry that exists with nothing after '=' answers with an empty string, which differs from
    // a missing key.
    QTest::newRow("empty value is no default") << QByteArray("[S]\r\nk=\r\n") << "S"
                                               << "k" << QString("");
    QTest::newRow("missing key") << QByteArray("[S]\r\nk=1\r\n") << "S"
                                 << "j"
                                 << "default";
    QTest::newRow("missing section") << QByteArray("[S]\r\nk=1\r\n") << "T"
                                     << "k"
                                     << "default";
    QTest::newRow("loose line is no entry") << QByteArray("[S]\r\nk\r\n") << "S"
                                            << "k"
                                            << "default";
    QTest::newRow("only the first '=' parts") << QByteArray("[S]\r\nk=a=b\r\n") << "S"
                                              << "k"
                                              << "a=b";
    QTest::newRow("lines before the first section") << QByteArray("k=1\r\n[S]\r\n") << "S"
                                                    << "k"
                                                    << "default";
}

void TstMemIni::readString()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    writeFile(path(), file);

    const TMemIniFile ini(path());
    const QString read = ini.ReadString(section, key, QStringLiteral("default"));
    QCOMPARE(read, value);
    // QCOMPARE treats a null and an empty QString as equal, so the row with the empty value needs
    // this separate check that the result is not null.
    QCOMPARE(read.isNull(), false);
}

void TstMemIni::readInteger_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    // Must equal the default that readInteger passes. No accepted text in the table has this
    // value, so a fallback cannot pass for a parsed number.
    constexpr int Default = 77;
    constexpr int Min = std::numeric_limits<int>::min();
    constexpr int Max = std::numeric_limits<int>::max();

    QTest::newRow("decimal") << "3" << 3;
    QTest::newRow("leading zeros") << "0012" << 12;
    QTest::newRow("0x") << "0x3" << 3;
    QTest::newRow("0X") << "0X1f" << 31;
    QTest::newRow("$") << "$FF" << 255;
    // A bare x or X is a hexadecimal prefix like $ and 0x: x10 is 16 and Xa is 10.
    QTest::newRow("x") << "x10" << 16;
    QTest::newRow("X") << "Xa" << 10;
    QTest::newRow("negative hex") << "-0x1" << -1;
    QTest::newRow("signed hex $") << "+$10" << 16;
    QTest::newRow("leading spaces") << " 12" << 12;
    QTest::newRow("leading spaces and sign") << "  -7" << -7;
    // Up to eight hexadecimal digits are taken as a 32-bit pattern, so 0xFFFFFFFF reads as -1
    // instead of being out of range.
    QTest::newRow("eight hex digits are signed") << "0xFFFFFFFF" << -1;
    QTest::newRow("$80000000") << "$80000000" << Min;
    // Negating the pattern 0x80000000 modulo 2^32 gives 0x80000000 again, hence the minimum. The
    // same negation on a signed int would overflow.
    QTest::newRow("-$80000000") << "-$80000000" << Min;
    QTest::newRow("max") << "2147483647" << Max;
    // The magnitude 2147483648 is one more than the maximum and is valid only with the minus sign,
    // so a range check must take the sign into account.
    QTest::newRow("min") << "-2147483648" << Min;
    QTest::newRow("above max") << "2147483648" << Default;
    QTest::newRow("below min") << "-2147483649" << Default;
    QTest::newRow("nine hex digits") << "0x123456789" << Default;
    // The limit counts digits, not the value: $000000001 would be 1 but has nine digits. Decimal
    // numbers may have leading zeros, as 0012 shows.
    QTest::newRow("nine hex digits, leading zero") << "$000000001" << Default;
    QTest::newRow("hex without prefix") << "FFFFFFFF" << Default;
    // Spaces are skipped only in front of the number. A space behind or inside it, or a tab in
    // front, makes the whole text invalid; no leading part of it is used.
    QTest::newRow("trailing space") << "12 " << Default;
    QTest::newRow("space inside") << "1 2" << Default;
    QTest::newRow("leading tab") << "\t5" << Default;
    QTest::newRow("empty") << "" << Default;
    QTest::newRow("sign only") << "-" << Default;
    QTest::newRow("$ only") << "$" << Default;
    QTest::newRow("0x only") << "0x" << Default;
    QTest::newRow("two signs") << "+-1" << Default;
    QTest::newRow("sign after prefix") << "$-1" << Default;
    // The prefix is exactly one zero and the x. A second zero makes this a decimal number with a
    // stray letter.
    QTest::newRow("00x1") << "00x1" << Default;
    QTest::newRow("exponent") << "1e3" << Default;
    QTest::newRow("word") << "true" << Default;
    // Unicode classes this character as a digit, but only the ASCII digits count here.
    QTest::newRow("Arabic-Indic digit") << QStringLiteral("\u0663") << Default;
    // An accumulator that wrapped around could end on a plausible int, so overflow has to be
    // noticed however long the text is.
    QTest::newRow("a thousand digits") << QString(1000, QLatin1Char('9')) << Default;
}

// The braces around the empty file name matter: with parentheses the line would declare a
// function. Section and key are read in another letter case than they were written in, so each row
// also passes through the case-insensitive lookup.
void TstMemIni::readInteger()
{
    QFETCH(QString, text);
    QFETCH(int, value);

    // Written into the copy, not read from a file: reading would trim the blanks.
    TMemIniFile ini{QString()};
    ini.WriteString(QStringLiteral("Relay 1"), QStringLiteral("SelPosition"), text);
    QCOMPARE(ini.ReadInteger(QStringLiteral("relay 1"), QStringLiteral("selposition"), 77), value);
}

void TstMemIni::readBool_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("defaultValue");
    QTest::addColumn<bool>("value");

    // In the rows with a number the default is the opposite of the expected value, so returning
    // the default cannot pass. The value is read as an integer and anything but zero is true; a
    // word is no integer and leaves the default, even the word "true".
    QTest::newRow("1") << QByteArray("[Options]\r\nbAnimated=1\r\n") << false << true;
    QTest::newRow("0") << QByteArray("[Options]\r\nbAnimated=0\r\n") << true << false;
    QTest::newRow("2 is true") << QByteArray("[Options]\r\nbAnimated=2\r\n") << false << true;
    QTest::newRow("-1 is true") << QByteArray("[Options]\r\nbAnimated=-1\r\n") << false << true;
    QTest::newRow("hex zero") << QByteArray("[Options]\r\nbAnimated=0x0\r\n") << true << false;
    QTest::newRow("true gives the default false")
        << QByteArray("[Options]\r\nbAnimated=true\r\n") << false << false;
    QTest::newRow("yes gives the default true")
        << QByteArray("[Options]\r\nbAnimated=yes\r\n") << true << true;
    QTest::newRow("empty gives the default") << QByteArray("[Options]\r\nbAnimated=\r\n") << true << true;
    QTest::newRow("missing gives the default") << QByteArray("[Options]\r\n") << true << true;
}

void TstMemIni::readBool()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, defaultValue);
    QFETCH(bool, value);
    writeFile(path(), file);

    QCOMPARE(
        TMemIniFile(path()).ReadBool(QStringLiteral("Options"), QStringLiteral("bAnimated"), defaultValue),
        value);
}

// Writing into a file that holds more than the program writes. writes: section, key, value, ...
void TstMemIni::merge_data()
{
    QTest::addColumn<QByteArray>("input"); // null: no file
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QByteArray>("output");

    // The header keeps the spelling found in the file, while the key takes the spelling of the
    // caller.
    QTest::newRow("key in the program's case, section in the file's")
        << QByteArray("[relay 1]\r\nrelaylabel=old\r\n") << QStringList{"Relay 1", "RelayLabel", "new"}
        << QByteArray("[relay 1]\r\nRelayLabel=new\r\n\r\n");
    // RelayLabel is replaced where it stands, SelPosition is new and goes to the end of its
    // section, and Options is appended as a new section after Extra. The comment, the entry before
    // the first header and the empty line inside the section are lost on reading.
    QTest::newRow("unknown sections, keys and loose lines stay in place")
        << QByteArray(
               "; note\r\nx=0\r\n[Relay 1]\r\nFoo=bar\r\nloose\r\n\r\nRelayLabel=a\r\n[Extra]\r\nk=v\r\n")
        << QStringList{"Relay 1", "RelayLabel", "b",         "Relay 1", "SelPosition",
                       "3",       "Options",    "bAnimated", "1"}
        << QByteArray("[Relay 1]\r\nFoo=bar\r\nloose\r\nRelayLabel=b\r\nSelPosition=3\r\n\r\n"
                      "[Extra]\r\nk=v\r\n\r\n[Options]\r\nbAnimated=1\r\n\r\n");
    QTest::newRow("first of two keys rewritten, second untouched")
        << QByteArray("[S]\r\nk=1\r\nk=2\r\n") << QStringList{"S", "K", "3"}
        << QByteArray("[S]\r\nK=3\r\nk=2\r\n\r\n");
    // Key b is added to the first section although the second one already has it. Writing picks
    // the same section as reading, so the new value is the one ReadString finds.
    QTest::newRow("first of two sections written")
        << QByteArray("[S]\r\na=1\r\n[s]\r\nb=2\r\n") << QStringList{"s", "b", "3"}
        << QByteArray("[S]\r\na=1\r\nb=3\r\n\r\n[s]\r\nb=2\r\n\r\n");
    QTest::newRow("a loose line named like the key is no entry")
        << QByteArray("[S]\r\nk\r\n") << QStringList{"S", "k", "1"} << QByteArray("[S]\r\nk\r\nk=1\r\n\r\n");
    QTest::newRow("new file") << QByteArray()
                              << QStringList{"Options", "bAnimated", "0", "DebugMode", "Enabled", "0"}
                              << QByteArray(
                                     "[Options]\r\nbAnimated=0\r\n\r\n[DebugMode]\r\nEnabled=0\r\n\r\n");
    // The blanks around a=b reach the file, though reading that file again would trim them.
    QTest::newRow("blanks, '=' and empty values written as given")
        << QByteArray() << QStringList{"S", "k", " a=b ", "S", "e", ""}
        << QByteArray("[S]\r\nk= a=b \r\ne=\r\n\r\n");
    // Each CR and each LF in a value becomes one space: CR LF leaves two before "[Options]" and
    // the lone LF leaves one after it. Written raw, the text would come back as a second section
    // with an entry of its own.
    QTest::newRow("a line break cannot open a section")
        << QByteArray() << QStringList{"S", "k", "a\r\n[Options]\nbAnimated=1"}
        << QByteArray("[S]\r\nk=a  [Options] bAnimated=1\r\n\r\n");
}

void TstMemIni::merge()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, writes);
    QFETCH(QByteArray, output);
    if (!input.isNull())
        writeFile(path(), input);

    TMemIniFile ini(path());
    // Takes three strings at a time; nine strings give i = 0, 3 and 6. An incomplete group at the
    // end would be left out rather than read beyond the list.
    for (qsizetype i = 0; i + 2 < writes.size(); i += 3)
        ini.WriteString(writes[i], writes[i + 1], writes[i + 2]);
    ini.UpdateFile();
    QCOMPARE(readFile(path()), output);
}

void TstMemIni::labelTextsRoundTrip()
{
    {
        // The inner scope ends this object before the file is checked, so the values compared
        // below come from a second object that knows only the disk.
        TMemIniFile ini(path());
        ini.WriteString(QStringLiteral("Relay 1"), QStringLiteral("LeftLabel"), QStringLiteral("  RF = A  "));
        ini.WriteString(QStringLiteral("Relay 1"), QStringLiteral("TopLabel"), QString());
        ini.WriteInteger(QStringLiteral("Relay 1"), QStringLiteral("SelPosition"), -3);
        ini.WriteBool(QStringLiteral("Options"), QStringLiteral("bShowPath"), true);
        ini.UpdateFile();
    }
    QCOMPARE(readFile(path()),
             QByteArray("[Relay 1]\r\nLeftLabel=  RF = A  \r\nTopLabel=\r\nSelPosition=-3\r\n\r\n"
                        "[Options]\r\nbShowPath=1\r\n\r\n"));

    const TMemIniFile ini(path());
    // The outer blanks were written but are trimmed on reading; those around '=' are inside the
    // value and stay.
    QCOMPARE(ini.ReadString(QStringLiteral("Relay 1"), QStringLiteral("LeftLabel"), QString()),
             QStringLiteral("RF = A"));
    // A null string was written as "TopLabel=", an entry that exists, so the default "LABEL" is
    // not used.
    QCOMPARE(ini.ReadString(QStringLiteral("Relay 1"), QStringLiteral("TopLabel"), QStringLiteral("LABEL")),
             QString(""));
    QCOMPARE(ini.ReadInteger(QStringLiteral("Relay 1"), QStringLiteral("SelPosition"), 6), -3);
    QCOMPARE(ini.ReadBool(QStringLiteral("Options"), QStringLiteral("bShowPath"), false), true);
}

void TstMemIni::encodings_data()
{
    QTest::addColumn<QByteArray>("input"); // null: no file
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("readValue");
    QTest::addColumn<QByteArray>("output"); // after writing n = "€ż"

    using E = TMemIniFile::Encoding;
    QTest::newRow("UTF-8 with mark")
        << QByteArray("\xEF\xBB\xBF[S]\r\nk=\xC3\xA9\r\n") << int(E::Utf8) << QStringLiteral("\u00e9")
        << QByteArray("\xEF\xBB\xBF[S]\r\nk=\xC3\xA9\r\nn=\xE2\x82\xAC\xC5\xBC\r\n\r\n");
    // The input ends without a line end, yet k gets one before n is added. The euro sign is
    // U+20AC, low byte first AC 20, and the second character is U+017C, bytes 7C 01, where 7C
    // shows as '|' in the literal.
    QTest::newRow("UTF-16 LE")
        << BYTES("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\xE9\0") << int(E::Utf16LittleEndian)
        << QStringLiteral("\u00e9")
        << BYTES("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\xE9\0\r\0\n\0n\0=\0\xAC\x20|\x01\r\0\n\0\r\0\n\0");
    // The same text with the high byte first: 20 AC and 01 7C.
    QTest::newRow("UTF-16 BE")
        << BYTES("\xFE\xFF\0[\0S\0]\0\r\0\n\0k\0=\0\xE9") << int(E::Utf16BigEndian)
        << QStringLiteral("\u00e9")
        << BYTES("\xFE\xFF\0[\0S\0]\0\r\0\n\0k\0=\0\xE9\0\r\0\n\0n\0=\x20\xAC\x01|\0\r\0\n\0\r\0\n");
    // 0x80 is the euro sign in this encoding, while U+017C has no byte and is written as '?'.
    QTest::newRow("8-bit") << QByteArray("[S]\r\nk=\xE9\x80\r\n") << int(E::Ansi)
                           << QStringLiteral("\u00e9\u20ac")
                           << QByteArray("[S]\r\nk=\xE9\x80\r\nn=\x80?\r\n\r\n");
    // C3 A9 would be one character in UTF-8, but without a mark it is read as two. Both go back to
    // the bytes they came from, so the entry is unharmed.
    QTest::newRow("UTF-8 without mark is 8-bit")
        << QByteArray("[S]\r\nk=\xC3\xA9\r\n") << int(E::Ansi) << QStringLiteral("\u00c3\u00a9")
        << QByteArray("[S]\r\nk=\xC3\xA9\r\nn=\x80?\r\n\r\n");
    // An object without a file reports None, and that still holds before the first write; the
    // bytes then written are 8-bit text without a mark.
    QTest::newRow("new file is 8-bit")
        << QByteArray() << int(E::None) << QString() << QByteArray("[S]\r\nn=\x80?\r\n\r\n");
}

void TstMemIni::encodings()
{
    QFETCH(QByteArray, input);
    QFETCH(int, encoding);
    QFETCH(QString, readValue);
    QFETCH(QByteArray, output);
    if (!input.isNull())
        writeFile(path(), input);

    TMemIniFile ini(path());
    QCOMPARE(int(ini.encoding()), encoding);
    QCOMPARE(ini.ReadString(QStringLiteral("S"), QStringLiteral("k"), QString()), readValue);
    ini.WriteString(QStringLiteral("S"), QStringLiteral("n"), QStringLiteral("\u20ac\u017c"));
    ini.UpdateFile();
    QCOMPARE(readFile(path()), output);
}

// Bytes 0x00-0x20 survive inside a value (only its ends are trimmed); CR and LF end the line.
void TstMemIni::everyByteSurvives8Bit()
{
    // The loop starts with NUL, which would be trimmed if it stood at the start of the value. The
    // angle brackets keep it, and whatever comes last, away from the ends.
    QByteArray value = "<";
    for (int b = 0; b < 256; ++b) {
        if (b != '\r' && b != '\n')
            value.append(char(b));
    }
    value.append('>');
    // The value itself contains '=', ';' and both square brackets. It stays whole because only the
    // first '=' of the line parts it and the line begins with k.
    const QByteArray file = "[S]\r\nk=" + value + "\r\n\r\n";
    writeFile(path(), file);

    TMemIniFile ini(path());
    QCOMPARE(ini.ReadString(QStringLiteral("S"), QStringLiteral("k"), QString()), Cp1252::decode(value));
    ini.UpdateFile();
    QCOMPARE(readFile(path()), file);

    // The same text written by the program, into a new file.
    QFile::remove(path());
    // With the old file removed, these bytes can come only from WriteString and the encoder, not
    // from text kept while reading.
    TMemIniFile fresh(path());
    fresh.WriteString(QStringLiteral("S"), QStringLiteral("k"), Cp1252::decode(value));
    fresh.UpdateFile();
    QCOMPARE(readFile(path()), file);
}

// Random bytes rich in the characters that matter ('[', ']', '=', ';', CR, LF, blanks, marks)
// read without harm, and what they are written as reads back to the same bytes.
void TstMemIni::garbageReadsAndSettles()
{
    // The NUL in the middle is one of the choices. sizeof counts it together with the terminator,
    // so subtracting one leaves 14 characters, indexes 0 to 13.
    static const char Special[] = "[]=;\r\n \t\x00\xEF\xBB\xBF\xFF\xFE";
    // The fixed seed gives the same inputs in every run, so a round that fails can be repeated.
    QRandomGenerator random(540);
    for (int round = 0; round < 300; ++round) {
        const int size = int(random.bounded(600));
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &b : bytes) {
            b = random.bounded(3) == 0 ? Special[random.bounded(int(sizeof(Special) - 1))]
                                       : char(random.bounded(256));
        }
        // Rounds 1, 4, 7 and so on, 100 of the 300, start with a UTF-16 mark in one of the two
        // byte orders; random bytes alone would seldom begin with one. The size may be odd, which
        // leaves half a unit at the end.
        if (round % 3 == 1)
            bytes.prepend(random.bounded(2) ? "\xFF\xFE" : "\xFE\xFF");
        writeFile(path(), bytes);

        // The first pass may change the bytes, since reading normalises. Its output must then be a
        // fixed point: a second pass that changed anything would mean that some written text is
        // understood differently when read back.
        TMemIniFile(path()).UpdateFile();
        const QByteArray once = readFile(path());
        TMemIniFile(path()).UpdateFile();
        QVERIFY2(readFile(path()) == once,
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(bytes.toHex())));
    }
}

void TstMemIni::longLinesAndManySections()
{
    // A 2 MB value and a 1 MB section name: long, yet within the size a configuration may have.
    const QString longValue = QString(2 << 20, QLatin1Char('v')) + QLatin1Char('=');
    const QString longName = QString(1 << 20, QLatin1Char('n'));
    // With the relay sections the file comes to about 3.48 million bytes, below the limit of
    // 4194304 that sizeLimit checks. It is built in normal form, so the rewritten file can be
    // compared byte for byte.
    QByteArray file = "[" + longName.toLatin1() + "]\r\nk=" + longValue.toLatin1() + "\r\n\r\n";
    // 10,000 relay sections, the last twice.
    for (int i = 1; i <= 10'000; ++i)
        file += "[Relay " + QByteArray::number(i) + "]\r\nSelPosition=" + QByteArray::number(i) + "\r\n\r\n";
    file += "[Relay 10000]\r\nSelPosition=0\r\n\r\n";
    writeFile(path(), file);

    TMemIniFile ini(path());
    // The value ends in '=', so a search for the separator from the end of the line would cut it
    // wrongly.
    QCOMPARE(ini.ReadString(longName, QStringLiteral("K"), QString()), longValue);
    QCOMPARE(ini.ReadInteger(QStringLiteral("relay 1"), QStringLiteral("SelPosition"), -1), 1);
    // The name occurs twice, with 10000 and then with 0. The first must win, which a lookup table
    // that let later sections overwrite earlier ones would get wrong.
    QCOMPARE(ini.ReadInteger(QStringLiteral("RELAY 10000"), QStringLiteral("SelPosition"), -1), 10'000);
    QCOMPARE(ini.ReadInteger(QStringLiteral("Relay 10001"), QStringLiteral("SelPosition"), -1), -1);

    ini.WriteInteger(QStringLiteral("Relay 5000"), QStringLiteral("SelPosition"), 3);
    ini.UpdateFile();
    // The closing bracket makes the search text unique, so exactly one number changes in the
    // expected bytes. All other sections must come back untouched and in order.
    file.replace("[Relay 5000]\r\nSelPosition=5000", "[Relay 5000]\r\nSelPosition=3");
    QCOMPARE(readFile(path()), file);
}

void TstMemIni::missingFileIsEmpty()
{
    // An empty file name behaves like a file that does not exist: no error, no encoding and the
    // caller's default.
    for (const QString &fileName : {path(QStringLiteral("missing.RFSwitchConfig")), QString()}) {
        const TMemIniFile ini(fileName);
        QCOMPARE(ini.encoding(), TMemIniFile::Encoding::None);
        QCOMPARE(ini.ReadString(QStringLiteral("Options"), QStringLiteral("bShowPath"), QStringLiteral("d")),
                 QStringLiteral("d"));
    }
    // Constructing and reading must not create the file.
    QVERIFY(!QFile::exists(path(QStringLiteral("missing.RFSwitchConfig"))));
}

void TstMemIni::folderAsFileRaises()
{
    const QString folder = path(QStringLiteral("Bench.RFSwitchConfig"));
    QVERIFY(QDir().mkdir(folder));
    // The error has to come from the constructor. If it returns normally, QFAIL records the
    // failure and leaves the test.
    try {
        TMemIniFile ini(folder);
        QFAIL("no error raised");
    } catch (const ConfigFileError &e) {
        QCOMPARE(e.operation(), ConfigFileError::Operation::Read);
        QCOMPARE(e.fileName(), folder);
        QCOMPARE(e.message(), QStringLiteral("Cannot read \"%1\": Is a directory").arg(folder));
    }
}

// Up to 4 MiB a file is read; one byte more and it is refused before its bytes are read, with
// an error that names the file and its size. The large files are sparse: they cost no disk.
void TstMemIni::sizeLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("refused");
    // 4 << 20 is 4194304, the largest size accepted; the next row is the smallest one refused.
    QTest::newRow("4 MiB") << qint64(4 << 20) << false;
    QTest::newRow("4 MiB + 1") << qint64((4 << 20) + 1) << true;
    QTest::newRow("200 MB") << qint64(200'000'000) << true;
}

void TstMemIni::sizeLimit()
{
    QFETCH(qint64, size);
    QFETCH(bool, refused);
    writeFile(path(), "[Options]\r\nbShowPath=1\r\n");
    QVERIFY(QFile::resize(path(), size)); // NUL bytes after the entry, read as blanks
    // Both outcomes pass through the same body: getting past the constructor is right only when
    // refused is false, and an exception only when it is true. The NUL bytes follow the CR LF of
    // the entry, so they form a last line that trims to nothing.
    try {
        const TMemIniFile ini(path());
        QVERIFY(!refused);
        QCOMPARE(ini.ReadInteger(QStringLiteral("Options"), QStringLiteral("bShowPath"), 0), 1);
    } catch (const ConfigFileError &e) {
        QVERIFY2(refused, qPrintable(e.message()));
        QCOMPARE(e.operation(), ConfigFileError::Operation::Read);
        QCOMPARE(e.message(), QStringLiteral("Cannot read \"%1\": The file is %2 bytes; a configuration file "
                                             "is at most 4194304 bytes (4 MiB)")
                                  .arg(path())
                                  .arg(size));
    }
}

void TstMemIni::unreadableFileRaises()
{
    writeFile(path(), "[S]\r\nk=1\r\n");
    // An empty set of permissions clears every bit, giving mode 0000.
    QVERIFY(QFile::setPermissions(path(), {}));

    // Permission bits do not hold back root, so the read has to happen under another user.
    const ActAsUnprivilegedUser unprivileged;
    try {
        TMemIniFile ini(path());
        QFAIL("no error raised");
    } catch (const ConfigFileError &e) {
        QCOMPARE(e.message(), QStringLiteral("Cannot read \"%1\": Permission denied").arg(path()));
    }
}

// The file may be written, its folder may not: no temporary file can be made beside it, so the
// file is written in place, and the new, shorter content leaves none of the old behind. A file
// that may not be written, or a write cut short, still raises with the file and the reason.
void TstMemIni::readOnlyFolderWritesInPlace_data()
{
    QTest::addColumn<bool>("fileWritable");
    QTest::addColumn<int>("sizeLimit");  // bytes; 0: none
    QTest::addColumn<QString>("reason"); // empty: the write succeeds
    QTest::addColumn<bool>("configFolder");

    QTest::newRow("writable file") << true << 0 << QString() << false;
    QTest::newRow("read-only file") << false << 0 << QStringLiteral("Permission denied") << false;
    QTest::newRow("write cut short") << true << 4096 << QStringLiteral("File too large") << false;
    QTest::newRow("configuration folder, writable file") << true << 0 << QString() << true;
    QTest::newRow("configuration folder, write cut short")
        << true << 4096 << QStringLiteral("File too large") << true;
}

void TstMemIni::readOnlyFolderWritesInPlace()
{
    QFETCH(bool, fileWritable);
    QFETCH(int, sizeLimit);
    QFETCH(QString, reason);
    QFETCH(bool, configFolder);

    const QString folder = folderFor(configFolder, QStringLiteral("ro"));
    const QString fileName = folder + QStringLiteral("/Bench.RFSwitchConfig");
    const QByteArray old = "[Relay 1]\r\nRelayLabel=old label, longer than the new one\r\n\r\n";
    writeFile(fileName, old);
    const QFile::Permissions readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    const QFile::Permissions writable = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    QVERIFY(QFile::setPermissions(fileName, fileWritable ? readable | writable : readable));
    QVERIFY(QFile::setPermissions(folder, readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    const ino_t inode = statOf(fileName).st_ino;

    const QString label = sizeLimit ? QString(2 * sizeLimit, QLatin1Char('x')) : QStringLiteral("new");
    {
        const ActAsUnprivilegedUser unprivileged;
        TMemIniFile ini = iniFor(fileName, configFolder);
        ini.WriteString(QStringLiteral("Relay 1"), QStringLiteral("RelayLabel"), label);
        const std::unique_ptr<FileSizeLimit> limit(sizeLimit ? new FileSizeLimit(rlim_t(sizeLimit))
                                                             : nullptr);
        try {
            ini.UpdateFile();
            QVERIFY2(reason.isEmpty(), "no error raised");
        } catch (const ConfigFileError &e) {
            QCOMPARE(e.operation(), ConfigFileError::Operation::Write);
            QCOMPARE(e.message(), QStringLiteral("Cannot write \"%1\": %2").arg(fileName, reason));
            QCOMPARE(QString::fromUtf8(e.what()), e.message());
        }
        // The copy keeps its change either way.
        QCOMPARE(ini.ReadString(QStringLiteral("Relay 1"), QStringLiteral("RelayLabel"), QString()), label);
    }
    if (reason.isEmpty())
        QCOMPARE(readFile(fileName), QByteArray("[Relay 1]\r\nRelayLabel=new\r\n\r\n"));
    else if (!sizeLimit)
        QCOMPARE(readFile(fileName), old);
    QCOMPARE(statOf(fileName).st_ino, inode);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Bench.RFSwitchConfig"});
}

// Saved through one of two names, the file stays one file: the other name, a hard link or the
// symbolic link's target, shows the new content, and a symbolic link stays a link. Not so in the
// configuration folder, where any member of the group may have linked a file of the saver's (or
// of another user's) in: a hard link there is replaced by a new file, and the name elsewhere
// keeps what it held.
void TstMemIni::savedThroughALink_data()
{
    QTest::addColumn<bool>("symbolic");
    QTest::addColumn<bool>("configFolder");
    QTest::newRow("hard link") << false << false;
    QTest::newRow("symbolic link") << true << false;
    QTest::newRow("hard link in the configuration folder") << false << true;
}

void TstMemIni::savedThroughALink()
{
    QFETCH(bool, symbolic);
    QFETCH(bool, configFolder);
    const QString folder = folderFor(configFolder, QString());
    const QString target = path(QStringLiteral("Bench.RFSwitchConfig"));
    const QString other = folder + QStringLiteral("/Link.RFSwitchConfig");
    const QByteArray old = "[Relay 1]\r\nRelayLabel=old\r\n\r\n";
    writeFile(target, old);
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    const QByteArray targetName = QFile::encodeName(target);
    const QByteArray otherName = QFile::encodeName(other);
    QCOMPARE(symbolic ? ::symlink(targetName.constData(), otherName.constData())
                      : ::link(targetName.constData(), otherName.constData()),
             0);

    TMemIniFile ini = iniFor(other, configFolder);
    ini.WriteString(QStringLiteral("Relay 1"), QStringLiteral("RelayLabel"), QStringLiteral("new"));
    ini.UpdateFile();

    const QByteArray expected = "[Relay 1]\r\nRelayLabel=new\r\n\r\n";
    QCOMPARE(readFile(other), expected);
    QCOMPARE(readFile(target), configFolder ? old : expected);
    QCOMPARE(bool(S_ISLNK(statOf(other, false).st_mode)), symbolic);
    if (!symbolic) {
        QCOMPARE(statOf(target).st_ino == statOf(other).st_ino, !configFolder);
        QCOMPARE(statOf(target).st_nlink, nlink_t(configFolder ? 1 : 2));
        QCOMPARE(statOf(other).st_mode & 07777, mode_t(0640));
    }
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(),
             configFolder ? 1 : 2);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), configFolder ? 1 : 2);
}

// The atomic replacement (a new file, hence a new inode) takes the old file's mode, and, where
// the tests run as root, its owner and group: a save by root over another user's file leaves it
// that user's.
void TstMemIni::replacedFileKeepsOwnerGroupAndMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("configFolder");
    QTest::newRow("0600 private") << 0600 << false;
    QTest::newRow("0640 group reads") << 0640 << false;
    QTest::newRow("0664 group writes") << 0664 << false;
    QTest::newRow("0755 executable") << 0755 << false;
    QTest::newRow("configuration folder, 0600 private") << 0600 << true;
    QTest::newRow("configuration folder, 0664 group writes") << 0664 << true;
}

void TstMemIni::replacedFileKeepsOwnerGroupAndMode()
{
    QFETCH(int, mode);
    QFETCH(bool, configFolder);
    const Umask umask(022);
    const QString fileName = folderFor(configFolder, QString()) + QStringLiteral("/Bench.RFSwitchConfig");
    writeFile(fileName, "[Relay 1]\r\nRelayLabel=old\r\n\r\n");
    const QByteArray name = QFile::encodeName(fileName);
    QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
    const bool root = geteuid() == 0;
    if (root) {
        const passwd *nobody = getpwnam("nobody");
        QCOMPARE(::chown(name.constData(), nobody ? nobody->pw_uid : 65534, nobody ? nobody->pw_gid : 65534),
                 0);
    }
    const struct stat before = statOf(fileName);

    TMemIniFile ini = iniFor(fileName, configFolder);
    ini.WriteString(QStringLiteral("Relay 1"), QStringLiteral("RelayLabel"), QStringLiteral("new"));
    ini.UpdateFile();

    const struct stat after = statOf(fileName);
    QCOMPARE(readFile(fileName), QByteArray("[Relay 1]\r\nRelayLabel=new\r\n\r\n"));
    QVERIFY(after.st_ino != before.st_ino);
    QCOMPARE(after.st_mode & 07777, mode_t(mode));
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
}

// A file saved new into a set-group-ID folder (the bench's shared folder) belongs to the folder's
// group and is group-writable despite the usual umask 022, so that any member can replace it.
// Elsewhere the umask stands.
void TstMemIni::newFileInSetGroupIdFolder_data()
{
    QTest::addColumn<bool>("setGroupId");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("configFolder");
    QTest::newRow("set-group-ID folder") << true << 0664 << false;
    QTest::newRow("plain folder") << false << 0644 << false;
    QTest::newRow("set-group-ID configuration folder") << true << 0664 << true;
    QTest::newRow("plain configuration folder") << false << 0644 << true;
}

void TstMemIni::newFileInSetGroupIdFolder()
{
    QFETCH(bool, setGroupId);
    QFETCH(int, mode);
    QFETCH(bool, configFolder);
    const Umask umask(022);
    const QString folder = folderFor(configFolder, QStringLiteral("shared"));
    if (setGroupId)
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 02775), 0);
    const QString fileName = folder + QStringLiteral("/Bench.RFSwitchConfig");

    TMemIniFile ini = iniFor(fileName, configFolder);
    ini.WriteBool(QStringLiteral("DebugMode"), QStringLiteral("Enabled"), false);
    ini.UpdateFile();

    const struct stat st = statOf(fileName);
    QCOMPARE(st.st_mode & 07777, mode_t(mode));
    QCOMPARE(st.st_gid, statOf(folder).st_gid);
}

// A write that fails half-way (here at the file size limit, as on a full disk) raises and leaves
// the earlier file whole. 8 KB is the case Qt's own buffering would hide: written into the buffer
// in full, then cut short while committing.
void TstMemIni::interruptedWriteKeepsOldFile_data()
{
    QTest::addColumn<int>("valueSize");
    QTest::addColumn<bool>("configFolder");
    QTest::newRow("8 KB") << (8 << 10) << false;
    QTest::newRow("256 KB") << (256 << 10) << false;
    QTest::newRow("configuration folder, 8 KB") << (8 << 10) << true;
}

void TstMemIni::interruptedWriteKeepsOldFile()
{
    QFETCH(int, valueSize);
    QFETCH(bool, configFolder);
    const QByteArray old = "[Relay 1]\r\nRelayLabel=old\r\n";
    const QString folder = folderFor(configFolder, QString());
    const QString fileName = folder + QStringLiteral("/test.RFSwitchConfig");
    writeFile(fileName, old);

    TMemIniFile ini = iniFor(fileName, configFolder);
    ini.WriteString(QStringLiteral("Relay 1"), QStringLiteral("RelayLabel"),
                    QString(valueSize, QLatin1Char('x')));
    {
        const FileSizeLimit limit(4096);
        try {
            ini.UpdateFile();
            QFAIL("no error raised");
        } catch (const ConfigFileError &e) {
            QCOMPARE(e.message(), QStringLiteral("Cannot write \"%1\": File too large").arg(fileName));
        }
    }
    QCOMPARE(readFile(fileName), old);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"test.RFSwitchConfig"});
}

void TstMemIni::writeIntoMissingFolderRaises()
{
    const QString fileName = path(QStringLiteral("Orvane/TQM540/Default.RFSwitchConfig"));
    // Constructing succeeds, since a missing folder counts as a missing file; the error comes only
    // from UpdateFile.
    TMemIniFile ini(fileName);
    ini.WriteBool(QStringLiteral("DebugMode"), QStringLiteral("Enabled"), false);
    try {
        ini.UpdateFile();
        QFAIL("no error raised");
    } catch (const ConfigFileError &e) {
        // Only the start of the message is compared; the reason after the colon is left open.
        QVERIFY2(e.message().startsWith(QStringLiteral("Cannot write \"%1\": ").arg(fileName)),
                 qPrintable(e.message()));
    }
    // Checking the topmost missing folder is enough to show that no part of the path was created.
    QVERIFY(!QDir(path(QStringLiteral("Orvane"))).exists());
}

// The generated main uses QCoreApplication, so no display is needed. The moc file is included at
// the end because the class with Q_OBJECT is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TstMemIni)
#include "tst_memini.moc"
