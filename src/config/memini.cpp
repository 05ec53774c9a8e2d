#include "config/memini.h"

#include "config/configfileerror.h"
#include "config/cp1252.h"
#include "config/filewriter.h"
#include "config/regularfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Removes characters 0-32 (the space and the control characters) from both ends. Not
// QString::trimmed(), which also takes Unicode blanks such as U+00A0: a label ending in a
// no-break space (byte 0xA0 of an 8-bit file) keeps it.
QStringView trimmedLow(QStringView s)
{
    while (!s.isEmpty() && s.front().unicode() <= 32)
        s = s.sliced(1);
    while (!s.isEmpty() && s.back().unicode() <= 32)
        s.chop(1);
    return s;
}

// A CR or LF inside a text written into the copy would end its line in the file and turn the rest
// into lines of their own (even a section header); a space keeps the entry on one line.
QString oneLine(const QString &text)
{
    if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString s = text;
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

// Index of the first entry whose key equals key in any letter case; -1 when there is none.
// Lines without '=' are no entry and never match.
qsizetype findEntry(const QStringList &lines, QStringView key)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringView line = lines.at(i);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && line.first(eq).compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// UTF-16 code units taken as they stand, unpaired surrogates included, so that a value the
// program does not touch is written back with the same bytes. An odd last byte is no whole unit
// and is dropped.
QString decodeUtf16(QByteArrayView bytes, bool bigEndian)
{
    const qsizetype units = bytes.size() / 2;
    QString text(units, Qt::Uninitialized);
    QChar *out = text.data();
    const auto *b = reinterpret_cast<const uchar *>(bytes.data());
    for (qsizetype i = 0; i < units; ++i, b += 2)
        out[i] = QChar(bigEndian ? char16_t(b[0] << 8 | b[1]) : char16_t(b[1] << 8 | b[0]));
    return text;
}

void appendUtf16(QByteArray &bytes, QStringView text, bool bigEndian)
{
    const qsizetype start = bytes.size();
    bytes.resize(start + 2 * text.size());
    char *out = bytes.data() + start;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        *out++ = char(bigEndian ? u >> 8 : u & 0xFF);
        *out++ = char(bigEndian ? u & 0xFF : u >> 8);
    }
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    return u <= '9' ? u - '0' : (u | 0x20) - 'a' + 10;
}

// The number forms of a stored integer; see ReadInteger().
int toInteger(QString text, int defaultValue)
{
    if (text.size() > 2 && text.front() == QLatin1Char('0') &&
        (text.at(1) == QLatin1Char('x') || text.at(1) == QLatin1Char('X')))
        text.replace(0, 2, QLatin1Char('$'));

    const QStringView s = text;
    qsizetype i = 0;
    while (i < s.size() && s[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }

    qsizetype hexPrefix = 0;
    if (i < s.size() && (s[i] == QLatin1Char('$') || s[i] == QLatin1Char('x') || s[i] == QLatin1Char('X')))
        hexPrefix = 1;
    else if (i + 1 < s.size() && s[i] == QLatin1Char('0') &&
             (s[i + 1] == QLatin1Char('x') || s[i + 1] == QLatin1Char('X')))
        hexPrefix = 2;

    if (hexPrefix > 0) {
        // "$FFFFFFFF" -> -1, "-$1" -> -1, "-$80000000" -> INT_MIN; nine digits are refused
        // even when they are leading zeros.
        i += hexPrefix;
        const qsizetype digits = s.size() - i;
        if (digits < 1 || digits > 8)
            return defaultValue;
        quint32 value = 0;
        for (; i < s.size(); ++i) {
            if (!isHexDigit(s[i]))
                return defaultValue;
            value = value << 4 | quint32(hexValue(s[i]));
        }
        if (negative)
            value = 0u - value;
        return int(qint32(value));
    }

    if (i == s.size())
        return defaultValue;
    const qint64 limit =
        negative ? -qint64(std::numeric_limits<qint32>::min()) : std::numeric_limits<qint32>::max();
    qint64 value = 0;
    for (; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        if (u < '0' || u > '9')
            return defaultValue;
        value = value * 10 + (u - '0');
        if (value > limit) // also stops a megabyte of digits from overflowing
            return defaultValue;
    }
    return int(negative ? -value : value);
}

// The key a section name is indexed under: every UTF-16 unit case-folded as QString::compare()
// with Qt::CaseInsensitive folds it, so two names share a key exactly when that comparison finds
// them equal, as keys of entries are found. The low unit of a surrogate pair stands for the pair's
// folded code point (its low 16 bits: folding moves a code point by less than 0x100, so pairs of
// one high unit stay apart). Not QString::toCaseFolded(), which turns every unpaired surrogate
// into U+FFFD: "[A\uD800]" and "[A\uDBFF]" of a UTF-16 file would be one section.
QString sectionKey(QStringView name)
{
    QString key(name.size(), Qt::Uninitialized);
    QChar *out = key.data();
    char16_t previous = 0;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const char32_t codePoint = QChar::isLowSurrogate(u) && QChar::isHighSurrogate(previous)
                                       ? QChar::surrogateToUcs4(previous, u)
                                       : u;
        *out++ = QChar(char16_t(QChar::toCaseFolded(codePoint)));
        previous = u;
    }
    return key;
}

// "Cannot read "/a/Big.RFSwitchConfig": The file is 209715200 bytes; a configuration file is at
// most 4194304 bytes (4 MiB)"
ConfigFileError tooLarge(const QString &fileName, qint64 size)
{
    return ConfigFileError(ConfigFileError::Operation::Read, fileName,
                           QCoreApplication::translate("TMemIniFile",
                                                       "The file is %1 bytes; a configuration file is at "
                                                       "most %2 bytes (4 MiB)")
                               .arg(size)
                               .arg(TMemIniFile::MaxFileBytes));
}

} // namespace

TMemIniFile::TMemIniFile(const QString &fileName)
    : m_fileName(fileName)
{
    if (!fileName.isEmpty())
        take(RegularFile::read(fileName, MaxFileBytes));
}

TMemIniFile::TMemIniFile(ConfigFolder folder, const QString &fileName)
    : m_fileName(fileName)
    , m_folder(std::move(folder))
{
    take(RegularFile::readAt(m_folder->descriptor(), QFileInfo(fileName).fileName(), MaxFileBytes));
}

void TMemIniFile::take(const RegularFile::Contents &read)
{
    // A folder, a FIFO or a device is no configuration file: reading /dev/zero would never end.
    // A dangling link counts as no file, as a missing one does, and so does a link that is not
    // followed.
    switch (read.status) {
    case RegularFile::Status::Read: break;
    case RegularFile::Status::Missing:
    case RegularFile::Status::DanglingLink:
    case RegularFile::Status::SymbolicLink: return;
    case RegularFile::Status::TooLarge: throw tooLarge(m_fileName, read.size);
    case RegularFile::Status::NotRegular:
    case RegularFile::Status::Unreadable:
        throw ConfigFileError(ConfigFileError::Operation::Read, m_fileName, read.reason);
    }

    const QByteArrayView all(read.bytes);
    if (all.startsWith("\xEF\xBB\xBF")) {
        m_encoding = Encoding::Utf8;
        parse(QString::fromUtf8(all.sliced(3)));
    } else if (all.startsWith("\xFF\xFE")) {
        m_encoding = Encoding::Utf16LittleEndian;
        parse(decodeUtf16(all.sliced(2), false));
    } else if (all.startsWith("\xFE\xFF")) {
        m_encoding = Encoding::Utf16BigEndian;
        parse(decodeUtf16(all.sliced(2), true));
    } else {
        m_encoding = Encoding::Ansi;
        parse(Cp1252::decode(all));
    }
}

void TMemIniFile::parse(const QString &text)
{
    const QChar *p = text.constData();
    const QChar *const end = p + text.size();
    while (p < end) {
        // Lines end at CR LF, a lone CR or a lone LF: "a\r\n\rb\nc" is "a", "", "b", "c".
        const QChar *const start = p;
        while (p < end && *p != QLatin1Char('\r') && *p != QLatin1Char('\n'))
            ++p;
        const QStringView line = trimmedLow(QStringView(start, p));
        if (p < end)
            p += (*p == QLatin1Char('\r') && p + 1 < end && p[1] == QLatin1Char('\n')) ? 2 : 1;

        if (line.isEmpty() || line.front() == QLatin1Char(';'))
            continue;
        if (line.size() >= 2 && line.front() == QLatin1Char('[') && line.back() == QLatin1Char(']')) {
            appendSection(trimmedLow(line.sliced(1, line.size() - 2)).toString());
            continue;
        }
        if (m_sections.isEmpty())
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            m_sections.last().lines.append(line.toString());
        } else {
            const QStringView key = trimmedLow(line.first(eq));
            const QStringView value = trimmedLow(line.sliced(eq + 1));
            QString entry;
            entry.reserve(key.size() + 1 + value.size());
            entry.append(key).append(QLatin1Char('=')).append(value);
            m_sections.last().lines.append(std::move(entry));
        }
    }
}

TMemIniFile::Section *TMemIniFile::findSection(const QString &name)
{
    const auto it = m_sectionIndex.constFind(sectionKey(name));
    return it == m_sectionIndex.cend() ? nullptr : &m_sections[*it];
}

const TMemIniFile::Section *TMemIniFile::findSection(const QString &name) const
{
    const auto it = m_sectionIndex.constFind(sectionKey(name));
    return it == m_sectionIndex.cend() ? nullptr : &m_sections.at(*it);
}

TMemIniFile::Section &TMemIniFile::appendSection(const QString &name)
{
    const QString folded = sectionKey(name);
    if (!m_sectionIndex.contains(folded))
        m_sectionIndex.insert(folded, m_sections.size());
    m_sections.append(Section{name, {}});
    return m_sections.last();
}

QString TMemIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const Section *s = findSection(section);
    if (!s)
        return defaultValue;
    const qsizetype i = findEntry(s->lines, key);
    if (i < 0)
        return defaultValue;
    const QString &line = s->lines.at(i);
    return line.sliced(line.indexOf(QLatin1Char('=')) + 1);
}

int TMemIniFile::ReadInteger(const QString &section, const QString &key, int defaultValue) const
{
    return toInteger(ReadString(section, key, QString()), defaultValue);
}

bool TMemIniFile::ReadBool(const QString &section, const QString &key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TMemIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    const QString name = oneLine(section);
    const QString k = oneLine(key);
    Section *s = findSection(name);
    if (!s)
        s = &appendSection(name);
    QString line = k + QLatin1Char('=') + oneLine(value);
    const qsizetype i = findEntry(s->lines, k);
    if (i < 0)
        s->lines.append(std::move(line));
    else
        s->lines[i] = std::move(line);
}

void TMemIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TMemIniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QByteArray TMemIniFile::toBytes() const
{
    const QLatin1StringView crlf("\r\n");
    QString text;
    for (const Section &s : m_sections) {
        text += QLatin1Char('[') + s.name + QLatin1Char(']') + crlf;
        for (const QString &line : s.lines)
            text += line + crlf;
        text += crlf;
    }

    QByteArray bytes;
    switch (m_encoding) {
    case Encoding::Utf8: bytes = QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8(); break;
    case Encoding::Utf16LittleEndian:
        bytes = QByteArrayLiteral("\xFF\xFE");
        appendUtf16(bytes, text, false);
        break;
    case Encoding::Utf16BigEndian:
        bytes = QByteArrayLiteral("\xFE\xFF");
        appendUtf16(bytes, text, true);
        break;
    case Encoding::None:
    case Encoding::Ansi: bytes = Cp1252::encode(text); break;
    }
    return bytes;
}

void TMemIniFile::UpdateFile() const
{
    if (m_folder)
        FileWriter::writeInFolder(m_folder->descriptor(), QFileInfo(m_fileName).fileName(), m_fileName,
                                  toBytes());
    else
        FileWriter::write(m_fileName, toBytes());
}

namespace {

// Creates name relative to folder (AT_FDCWD: name is a path) as a new regular file holding bytes;
// false when anything stands there. path names the file in errors.
bool createNewFile(int folder, const QByteArray &name, bool groupSharedFolder, const QString &path,
                   const QByteArray &bytes)
{
    const auto fail = [&path](int error) {
        return ConfigFileError(ConfigFileError::Operation::Write, path,
                               QString::fromLocal8Bit(std::strerror(error)));
    };
    // O_EXCL with O_CREAT never follows a link at the path: a link there, dangling or not, is EEXIST.
    const int fd =
        ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        throw fail(errno);
    }
    // In a set-group-ID folder (shared by a group) every member may replace the file later.
    struct stat created = {};
    if (groupSharedFolder && ::fstat(fd, &created) == 0)
        (void)::fchmod(fd, (created.st_mode & 07777) | S_IRGRP | S_IWGRP);
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlinkat(folder, name.constData(), 0);
            throw fail(error);
        }
        done += written;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlinkat(folder, name.constData(), 0);
        throw fail(error);
    }
    return true;
}

} // namespace

bool TMemIniFile::CreateNewFile(const QString &path) const
{
    struct stat folder = {};
    const bool groupShared =
        ::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) == 0 &&
        (folder.st_mode & S_ISGID);
    return createNewFile(AT_FDCWD, QFile::encodeName(path), groupShared, path, toBytes());
}

bool TMemIniFile::CreateNewFile(const ConfigFolder &folder, const QString &path) const
{
    struct stat st = {};
    const bool groupShared = ::fstat(folder.descriptor(), &st) == 0 && (st.st_mode & S_ISGID);
    return createNewFile(folder.descriptor(), QFile::encodeName(QFileInfo(path).fileName()), groupShared,
                         path, toBytes());
}
