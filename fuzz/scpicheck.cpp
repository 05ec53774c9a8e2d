/*
 * Puts raw bytes through the line framer and the remote command parser and returns a text saying
 * which rule broke, empty when none did. run() cuts the input into lines and hands those that did
 * not overrun, plus the unterminated rest, to checkLine(). That parses a line, holds the resulting
 * commands against the limits in checkCommand(), then rewrites them with canonical() and parses
 * that text again, which must give equal commands. Last, run() feeds the same input in two pieces
 * to a second framer and expects the same lines. The first failure ends the run.
 */
#include "scpicheck.h"

#include "remote/scpilineframer.h"
#include "remote/scpiparser.h"

#include <QMetaEnum>

namespace {

using Id = ScpiCommand::Id;

QString idName(Id id)
{
    return QString::fromLatin1(QMetaEnum::fromType<Id>().valueToKey(int(id)));
}

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7F || (c.unicode() >= 0x80 && c.unicode() < 0xA0);
}

// The canonical text of one command: long forms, every channel listed, strings double-quoted.
QByteArray canonical(const ScpiCommand &c)
{
    // An id without an entry gets an empty header from value() below, so its canonical text can't
    // parse back to the same command: a new id needs its line here. The leading colon restarts at
    // the root of the command tree, which lets checkLine() join commands with semicolons whatever
    // came before.
    static const QHash<Id, QByteArray> headers = {
        {Id::Idn, "*IDN?"},
        {Id::Rst, "*RST"},
        {Id::Cls, "*CLS"},
        {Id::Ese, "*ESE"},
        {Id::EseQuery, "*ESE?"},
        {Id::EsrQuery, "*ESR?"},
        {Id::Sre, "*SRE"},
        {Id::SreQuery, "*SRE?"},
        {Id::StbQuery, "*STB?"},
        {Id::Opc, "*OPC"},
        {Id::OpcQuery, "*OPC?"},
        {Id::Wai, "*WAI"},
        {Id::TstQuery, "*TST?"},
        {Id::Close, ":ROUTE:CLOSE"},
        {Id::CloseQuery, ":ROUTE:CLOSE?"},
        {Id::CloseStateQuery, ":ROUTE:CLOSE:STATE?"},
        {Id::OpenQuery, ":ROUTE:OPEN?"},
        {Id::ChannelLabel, ":ROUTE:CHANNEL:LABEL"},
        {Id::ChannelLabelQuery, ":ROUTE:CHANNEL:LABEL?"},
        {Id::BankName, ":ROUTE:BANK:NAME"},
        {Id::BankNameQuery, ":ROUTE:BANK:NAME?"},
        {Id::SwitchName, ":ROUTE:SWITCH:NAME"},
        {Id::SwitchNameQuery, ":ROUTE:SWITCH:NAME?"},
        {Id::OutputName, ":ROUTE:OUTPUT:NAME"},
        {Id::OutputNameQuery, ":ROUTE:OUTPUT:NAME?"},
        {Id::Store, ":MMEMORY:STORE:STATE"},
        {Id::Load, ":MMEMORY:LOAD:STATE"},
        {Id::CatalogQuery, ":MMEMORY:CATALOG:STATE?"},
        {Id::ErrorQuery, ":SYSTEM:ERROR:NEXT?"},
        {Id::ErrorCountQuery, ":SYSTEM:ERROR:COUNT?"},
        {Id::ErrorAllQuery, ":SYSTEM:ERROR:ALL?"},
        {Id::VersionQuery, ":SYSTEM:VERSION?"},
        {Id::Remote, ":SYSTEM:REMOTE"},
        {Id::RwLock, ":SYSTEM:RWLOCK"},
        {Id::Local, ":SYSTEM:LOCAL"},
        {Id::CyclesQuery, ":DIAGNOSTIC:RELAY:CYCLES?"},
        {Id::CyclesClear, ":DIAGNOSTIC:RELAY:CYCLES:CLEAR"},
        {Id::FeedbackErrorsQuery, ":DIAGNOSTIC:RELAY:FERRORS?"},
        {Id::QuesEventQuery, ":STATUS:QUESTIONABLE:EVENT?"},
        {Id::QuesConditionQuery, ":STATUS:QUESTIONABLE:CONDITION?"},
        {Id::QuesEnable, ":STATUS:QUESTIONABLE:ENABLE"},
        {Id::QuesEnableQuery, ":STATUS:QUESTIONABLE:ENABLE?"},
        {Id::OperEventQuery, ":STATUS:OPERATION:EVENT?"},
        {Id::OperConditionQuery, ":STATUS:OPERATION:CONDITION?"},
        {Id::OperEnable, ":STATUS:OPERATION:ENABLE"},
        {Id::OperEnableQuery, ":STATUS:OPERATION:ENABLE?"},
        {Id::StatusPreset, ":STATUS:PRESET"},
    };
    QByteArray out = headers.value(c.id);
    QList<QByteArray> params;
    // Written even when 0, since 0 is a value of its own and not a missing parameter.
    if (c.id == Id::Ese || c.id == Id::Sre || c.id == Id::QuesEnable || c.id == Id::OperEnable)
        params += QByteArray::number(c.number);
    // These ids get their string even when it is empty, as "", so that the parameter is not lost.
    // Other ids show a text only if they hold one.
    if (c.id == Id::Store || c.id == Id::Load || !c.text.isEmpty() || c.id == Id::ChannelLabel ||
        c.id == Id::BankName || c.id == Id::SwitchName || c.id == Id::OutputName)
        params += ScpiParser::quoted(c.text);
    // Channels 101 and 203 become (@101,203), placed after a number or string.
    if (!c.channels.isEmpty()) {
        QByteArray list = "(@";
        for (qsizetype i = 0; i < c.channels.size(); ++i)
            list += (i ? "," : "") + QByteArray::number(c.channels[i]);
        params += list + ')';
    }
    if (!params.isEmpty())
        out += ' ' + params.join(',');
    return out;
}

QString checkCommand(const ScpiCommand &c)
{
    const QString name = idName(c.id);
    for (const int ch : c.channels) {
        // A channel is switch times 100 plus input: 304 is switch 3, input 4, and 300 is the
        // common of switch 3.
        const int s = ch / 100;
        const int i = ch % 100;
        if (s < 1 || s > 5 || i > 4)
            return name + QStringLiteral(": unknown channel %1").arg(ch);
        const bool input = i >= 1;
        switch (c.id) {
        case Id::Close:
        case Id::CloseQuery:
        case Id::OpenQuery:
            if (!input)
                return name + QStringLiteral(": channel %1 is no input").arg(ch);
            break;
        case Id::BankName:
        case Id::BankNameQuery:
        case Id::SwitchName:
        case Id::SwitchNameQuery:
        case Id::OutputName:
        case Id::OutputNameQuery:
        case Id::CyclesClear:
            if (i != 0)
                return name + QStringLiteral(": channel %1 is no common").arg(ch);
            break;
        // The remaining ids may name inputs and commons alike.
        default: break;
        }
    }
    if (c.channels.size() > ScpiParser::MaxListChannels)
        return name + QStringLiteral(": %1 channels").arg(c.channels.size());
    // One close may select only one input per switch: 101 and 103 both divide to switch 1 and
    // fail, 101 and 203 pass.
    if (c.id == Id::Close) {
        QSet<int> switches;
        for (const int ch : c.channels) {
            if (switches.contains(ch / 100))
                return name + QStringLiteral(": switch %1 twice").arg(ch / 100);
            switches.insert(ch / 100);
        }
    }
    if ((c.id == Id::Ese || c.id == Id::Sre) && (c.number < 0 || c.number > 255))
        return name + QStringLiteral(": number %1").arg(c.number);
    // Texts are counted in UTF-16 units. A file name over that limit still passes if its UTF-8
    // form fits MaxFileNameBytes.
    if (c.text.size() > ScpiParser::MaxTextLength &&
        !((c.id == Id::Store || c.id == Id::Load) && c.text.toUtf8().size() <= ScpiParser::MaxFileNameBytes))
        return name + QStringLiteral(": text of %1 characters").arg(c.text.size());
    for (const QChar ch : c.text) {
        if (isControl(ch))
            return name +
                   QStringLiteral(": control character U+%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
    }
    // A file name must be a plain name without a folder part. The ".." test matches anywhere, so
    // "a..RFSwitchConfig" fails too, while the ending may be in any case.
    if (c.id == Id::Store || c.id == Id::Load) {
        if (c.text.contains(QLatin1Char('/')) || c.text.contains(QLatin1Char('\\')) ||
            c.text.contains(QLatin1String("..")) || c.text.startsWith(QLatin1Char('.')) ||
            !c.text.endsWith(QLatin1String(".RFSwitchConfig"), Qt::CaseInsensitive))
            return name + QStringLiteral(": file name ") + c.text;
    }
    return {};
}

QString checkLine(const QByteArray &line)
{
    const ScpiParseResult result = ScpiParser::parseLine(line);
    const QByteArray answer = result.error.answer();
    if (answer.contains('\n') || answer.contains('\r'))
        return QStringLiteral("an error answer with a line end: ") +
               QString::fromUtf8(answer.toPercentEncoding());
    QList<QByteArray> texts;
    // Commands are checked even if the line also gave an error.
    for (const ScpiCommand &c : result.commands) {
        const QString failure = checkCommand(c);
        if (!failure.isEmpty())
            return failure;
        texts += canonical(c);
    }
    // With no commands this is an empty line, which must parse without error to no commands.
    const QByteArray again = texts.join(';');
    const ScpiParseResult reparsed = ScpiParser::parseLine(again);
    if (reparsed.error.code || reparsed.commands != result.commands)
        return QStringLiteral("the canonical form parses differently: ") +
               QString::fromUtf8(again.toPercentEncoding(" :;,()@\"*?")) + QStringLiteral(" error ") +
               QString::fromUtf8(reparsed.error.answer());
    // The result is dropped: the call is there so that a crash inside it shows up on this input as
    // well.
    ScpiParser::looksLikeHttp(line);
    return {};
}

} // namespace

namespace ScpiCheck {

QString run(QByteArrayView input)
{
    ScpiLineFramer whole;
    const QList<ScpiLineFramer::Line> lines = whole.feed(input);
    for (const ScpiLineFramer::Line &line : lines) {
        // Overrun lines are not parsed, but they still count in the comparison of the two framers
        // below.
        if (line.overrun)
            continue;
        if (line.text.size() > ScpiLineFramer::MaxLineBytes || line.text.contains('\n'))
            return QStringLiteral("the framer gave a line of %1 bytes").arg(line.text.size());
        const QString failure = checkLine(line.text);
        if (!failure.isEmpty())
            return failure;
    }
    // The last piece without its LF is a line too, as the parser sees it when a client ends there.
    const qsizetype lastLf = input.lastIndexOf('\n');
    // Without any LF lastIndexOf() gives -1, so the rest is the whole input. After a final LF it
    // is empty, and the empty line is checked.
    const QByteArrayView rest = input.sliced(lastLf + 1);
    if (rest.size() <= ScpiLineFramer::MaxLineBytes) {
        const QString failure = checkLine(rest.toByteArray());
        if (!failure.isEmpty())
            return failure;
    }

    ScpiLineFramer split;
    // The first byte picks the cut, so the same input always splits at the same place and a
    // failure can be replayed. With 10 bytes, the first being 128, the cut is at 128 * 10 / 256 =
    // 5. As the byte is at most 255, the cut stays below the size.
    const qsizetype at = input.isEmpty() ? 0 : qsizetype(quint8(input[0])) * input.size() / 256;
    QList<ScpiLineFramer::Line> pieces = split.feed(input.first(at));
    pieces += split.feed(input.sliced(at));
    if (pieces != lines)
        return QStringLiteral("the framer cuts differently when the input comes in two pieces at %1").arg(at);
    return {};
}

} // namespace ScpiCheck
