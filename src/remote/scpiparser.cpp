#include "remote/scpiparser.h"

#include "config/cp1252.h"
#include "remote/controlcharacter.h"
#include "unit/simulation.h"

#include <QStringDecoder>

#include <algorithm>
#include <iterator>
#include <optional>

namespace {

using Id = ScpiCommand::Id;

// What a command takes after its header.
enum class Params {
    None,
    Number,          // one number 0..255
    Number16,        // one number 0..65535
    Inputs,          // a channel list of inputs s01..s04
    DistinctInputs,  // the same, at most one input per switch (Close)
    Leads,           // a channel list of s00..s04
    Commons,         // a channel list of s00
    TextLeads,       // "text",(@s00..s04)
    TextCommons,     // "text",(@s00)
    Name,            // "configuration name"
    SwitchFault,     // a SwitchFault's word,(@s00)
    CardFault,       // a CardFault's word
    OptionalCommons, // nothing, or a channel list of s00
    Milliseconds,    // one number 0..Simulation::MaxSwitchingTimeMs
};

// The name follows the same capitals rule as Node, because mnemonicMatches compares both. The kind
// is the enumerator's value, which ends up in ScpiCommand::number.
struct FaultWord {
    const char *name;
    int kind;
};
// These names also make up the list of choices in the -224 text, so a word added here is offered
// to the client too.
constexpr FaultWord SwitchFaultWords[] = {
    {"STUCk", int(SwitchFault::Stuck)},
    {"NOCOntact", int(SwitchFault::NoContact)},
    {"TWOContacts", int(SwitchFault::TwoContacts)},
    {"WRONg", int(SwitchFault::WrongInput)},
};
constexpr FaultWord CardFaultWords[] = {
    {"UNPLugged", int(CardFault::Unplugged)},
    {"READfail", int(CardFault::ReadFails)},
    {"CONFigfail", int(CardFault::ConfigureFails)},
};

struct Node {
    const char *name; // long form; its capitals are the short form
    // may be left out by the client; it is then missing from the matched path as well
    bool optional;
};

struct CommandShape {
    Id id;
    Node nodes[4]; // unused nodes have a null name
    bool query;
    Params params;
    unsigned traits = 0; // ScpiCommand::Trait
};

// Common commands (starting with '*') are matched as a whole, apart from this table.
struct CommonShape {
    const char *name;
    Id id;
    bool query;
    Params params;
    unsigned traits = 0; // ScpiCommand::Trait
};

// The traits as the table's rows give them: a change is logged too.
constexpr unsigned ChangesUnit = ScpiCommand::Changes | ScpiCommand::Logged;
constexpr unsigned LoggedLine = ScpiCommand::Logged;
constexpr unsigned RunsDuringMoves = ScpiCommand::DuringMoves;
constexpr unsigned SimulateCommand = ScpiCommand::Simulation;

constexpr CommonShape CommonCommands[] = {
    {"*IDN", Id::Idn, true, Params::None, RunsDuringMoves},
    {"*RST", Id::Rst, false, Params::None},
    {"*CLS", Id::Cls, false, Params::None},
    {"*ESE", Id::Ese, false, Params::Number},
    {"*ESE", Id::EseQuery, true, Params::None},
    {"*ESR", Id::EsrQuery, true, Params::None},
    {"*SRE", Id::Sre, false, Params::Number},
    {"*SRE", Id::SreQuery, true, Params::None},
    {"*STB", Id::StbQuery, true, Params::None},
    {"*OPC", Id::Opc, false, Params::None},
    {"*OPC", Id::OpcQuery, true, Params::None},
    {"*WAI", Id::Wai, false, Params::None},
    {"*TST", Id::TstQuery, true, Params::None},
};

// Being optional, it lets "CLOS (@101)" and "ROUT:CLOS (@101)" find the same entry.
constexpr Node Route{"ROUTe", true};
// Closes a shape of fewer than four nodes. Entries that list three nodes without it end the same
// way, since the fourth is then zero-initialized and has a null name.
constexpr Node End{nullptr, false};
constexpr Node Diagnostic{"DIAGnostic", false};
constexpr Node Relay{"RELay", false};
constexpr Node Status{"STATus", false};
constexpr Node Questionable{"QUEStionable", false};
constexpr Node Operation{"OPERation", false};
constexpr Node Simulate{"SIMulate", false};
constexpr Node Fault{"FAULt", false};

constexpr CommandShape Commands[] = {
    {Id::Close, {Route, {"CLOSe", false}, End}, false, Params::DistinctInputs, ChangesUnit},
    {Id::CloseQuery, {Route, {"CLOSe", false}, End}, true, Params::Inputs},
    {Id::CloseStateQuery, {Route, {"CLOSe", false}, {"STATe", false}}, true, Params::None},
    {Id::OpenQuery, {Route, {"OPEN", false}, End}, true, Params::Inputs},
    {Id::ChannelLabel, {Route, {"CHANnel", false}, {"LABel", false}}, false, Params::TextLeads, ChangesUnit},
    {Id::ChannelLabelQuery,
     {Route, {"CHANnel", false}, {"LABel", false}},
     true,
     Params::Leads,
     RunsDuringMoves},
    {Id::BankName, {Route, {"BANK", false}, {"NAME", false}}, false, Params::TextCommons, ChangesUnit},
    {Id::BankNameQuery, {Route, {"BANK", false}, {"NAME", false}}, true, Params::Commons, RunsDuringMoves},
    {Id::SwitchName, {Route, {"SWITch", false}, {"NAME", false}}, false, Params::TextCommons, ChangesUnit},
    {Id::SwitchNameQuery,
     {Route, {"SWITch", false}, {"NAME", false}},
     true,
     Params::Commons,
     RunsDuringMoves},
    {Id::OutputName, {Route, {"OUTPut", false}, {"NAME", false}}, false, Params::TextCommons, ChangesUnit},
    {Id::OutputNameQuery,
     {Route, {"OUTPut", false}, {"NAME", false}},
     true,
     Params::Commons,
     RunsDuringMoves},
    {Id::Store, {{"MMEMory", false}, {"STORe", false}, {"STATe", false}}, false, Params::Name, LoggedLine},
    {Id::Load, {{"MMEMory", false}, {"LOAD", false}, {"STATe", false}}, false, Params::Name, ChangesUnit},
    {Id::CatalogQuery, {{"MMEMory", false}, {"CATalog", false}, {"STATe", true}}, true, Params::None},
    {Id::ErrorQuery, {{"SYSTem", false}, {"ERRor", false}, {"NEXT", true}}, true, Params::None},
    {Id::ErrorCountQuery, {{"SYSTem", false}, {"ERRor", false}, {"COUNt", false}}, true, Params::None},
    {Id::ErrorAllQuery, {{"SYSTem", false}, {"ERRor", false}, {"ALL", false}}, true, Params::None},
    {Id::VersionQuery, {{"SYSTem", false}, {"VERSion", false}, End}, true, Params::None, RunsDuringMoves},
    {Id::Remote, {{"SYSTem", false}, {"REMote", false}, End}, false, Params::None, LoggedLine},
    {Id::RwLock, {{"SYSTem", false}, {"RWLock", false}, End}, false, Params::None, LoggedLine},
    {Id::Local, {{"SYSTem", false}, {"LOCal", false}, End}, false, Params::None, LoggedLine},
    {Id::CyclesQuery, {Diagnostic, Relay, {"CYCLes", false}, End}, true, Params::Leads},
    {Id::CyclesClear,
     {Diagnostic, Relay, {"CYCLes", false}, {"CLEar", false}},
     false,
     Params::Commons,
     ChangesUnit},
    {Id::FeedbackErrorsQuery, {Diagnostic, Relay, {"FERRors", false}, End}, true, Params::Leads},
    {Id::QuesEventQuery, {Status, Questionable, {"EVENt", true}, End}, true, Params::None},
    {Id::QuesConditionQuery, {Status, Questionable, {"CONDition", false}, End}, true, Params::None},
    {Id::QuesEnable, {Status, Questionable, {"ENABle", false}, End}, false, Params::Number16},
    {Id::QuesEnableQuery, {Status, Questionable, {"ENABle", false}, End}, true, Params::None},
    {Id::OperEventQuery, {Status, Operation, {"EVENt", true}, End}, true, Params::None},
    {Id::OperConditionQuery,
     {Status, Operation, {"CONDition", false}, End},
     true,
     Params::None,
     RunsDuringMoves},
    {Id::OperEnable, {Status, Operation, {"ENABle", false}, End}, false, Params::Number16},
    {Id::OperEnableQuery, {Status, Operation, {"ENABle", false}, End}, true, Params::None},
    {Id::StatusPreset, {Status, {"PRESet", false}, End}, false, Params::None},
    {Id::SimFault, {Simulate, Fault, End}, false, Params::SwitchFault, LoggedLine | SimulateCommand},
    {Id::SimCardFault,
     {Simulate, Fault, {"CARD", false}, End},
     false,
     Params::CardFault,
     LoggedLine | SimulateCommand},
    {Id::SimFaultClear,
     {Simulate, Fault, {"CLEar", false}, End},
     false,
     Params::OptionalCommons,
     LoggedLine | SimulateCommand},
    {Id::SimFaultQuery, {Simulate, Fault, End}, true, Params::None, SimulateCommand},
    {Id::SimSwitchingTime,
     {Simulate, {"TIME", false}, {"SWITch", false}, End},
     false,
     Params::Milliseconds,
     LoggedLine | SimulateCommand},
    {Id::SimSwitchingTimeQuery,
     {Simulate, {"TIME", false}, {"SWITch", false}, End},
     true,
     Params::None,
     SimulateCommand},
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

// Plain ASCII ranges rather than isalpha(): the result does not depend on the locale, and a byte
// above 127, negative where char is signed, is simply no letter.
bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// A mnemonic as typed matches a node in its short form or its long form, any letter case.
bool mnemonicMatches(QByteArrayView typed, const char *longForm)
{
    // Both forms come from the one name: "STATus" gives "STAT" and "STATUS". Nothing in between is
    // accepted, so "STATU" does not match.
    QByteArray shortForm;
    QByteArray longUpper;
    for (const char *p = longForm; *p; ++p) {
        if (*p >= 'A' && *p <= 'Z')
            shortForm += *p;
        longUpper += upper(*p);
    }
    QByteArray typedUpper;
    for (const char c : typed)
        typedUpper += upper(c);
    return typedUpper == shortForm || typedUpper == longUpper;
}

// Matches mnemonics[from..] against the shape's nodes[node..]; optional nodes may be skipped. The
// canonical path matched is appended to path (long forms), for the compound rule.
bool matchNodes(const QList<QByteArrayView> &mnemonics, qsizetype from, const CommandShape &shape,
                size_t node, QList<const char *> &path)
{
    // A shape ends at a null name or, when all four nodes are used, at the end of the array; the
    // size is tested first so that nodes[4] is never read. It matches only if the typed mnemonics
    // are used up as well.
    if (node == std::size(shape.nodes) || shape.nodes[node].name == nullptr)
        return from == mnemonics.size();
    const Node &n = shape.nodes[node];
    if (from < mnemonics.size() && mnemonicMatches(mnemonics[from], n.name)) {
        path.append(n.name);
        if (matchNodes(mnemonics, from + 1, shape, node + 1, path))
            return true;
        // The rest did not fit, so this node is taken back. A failed match thus leaves path as it
        // found it.
        path.removeLast();
    }
    // Leaving out the node keeps the same mnemonic for the next one: "CLOS" is no "ROUTe", which
    // is optional, so it is tried again against "CLOSe".
    return n.optional && matchNodes(mnemonics, from, shape, node + 1, path);
}

// Returns an entry of the static table, or null when none fits. On success path holds the long
// forms of the nodes that were typed, which parseLine needs for the next command.
const CommandShape *findCommand(const QList<QByteArrayView> &mnemonics, bool query, QList<const char *> &path)
{
    for (const CommandShape &shape : Commands) {
        if (shape.query != query)
            continue;
        path.clear();
        if (matchNodes(mnemonics, 0, shape, 0, path))
            return &shape;
    }
    return nullptr;
}

ScpiError error(int code, const QString &detail = QString())
{
    return ScpiError{code, detail};
}

// Splits a parameter section at the commas outside strings and channel lists. Strings were
// checked to be closed when the line was cut into commands.
QList<QByteArrayView> splitParameters(QByteArrayView text)
{
    // For "a,b",(@101,203) the commas inside the quotes and the parentheses do not count, which
    // leaves two parts. The parts are views into the line, not copies.
    QList<QByteArrayView> parts;
    char quote = 0;
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0; // a doubled quote closes and opens again: the same in effect
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == ',' && depth <= 0) {
            parts.append(text.sliced(start, i - start).trimmed());
            start = i + 1;
        }
    }
    // The piece after the last comma is added even when empty: "1," gives "1" and an empty part,
    // which parseParameters then refuses.
    parts.append(text.sliced(start).trimmed());
    return parts;
}

// <NRf> as an integer: 12, +12, 12.0, 1.2E1; rounded to the nearest integer.
std::optional<double> parseNumber(QByteArrayView text)
{
    qsizetype i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const qsizetype digitsStart = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    qsizetype digits = i - digitsStart;
    if (i < text.size() && text[i] == '.') {
        ++i;
        const qsizetype fractionStart = i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        digits += i - fractionStart;
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, while "+" and "." do not.
    if (digits == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        const qsizetype exponentStart = i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        // An exponent sign or letter needs digits after it: "1E" and "1E+" are refused.
        if (i == exponentStart)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    bool ok = false;
    const double value = text.toByteArray().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

ScpiError parseNumberParameter(QByteArrayView text, int &number, int max = 255)
{
    const std::optional<double> value = parseNumber(text);
    if (!value)
        return error(ScpiError::DataTypeError, QStringLiteral("a number is expected"));
    // The limits are those of the rounded value: for a max of 255, 255.4 passes and becomes 255,
    // while 255.5 would round to 256 and is refused. At the lower end -0.5 still becomes 0. The
    // test is made before the cast, since converting a double that does not fit an int is
    // undefined.
    if (!(*value >= -0.5 && *value < max + 0.5))
        return error(ScpiError::DataOutOfRange, QStringLiteral("0 to %1").arg(max));
    number = int(*value + 0.5);
    return {};
}

// A quoted string: "..." or '...' with the quote doubled inside; UTF-8. Control characters are
// refused: a label or a file name is one line of plain text.
ScpiError parseString(QByteArrayView text, QString &out, qsizetype maxLength)
{
    // The limit counts characters after decoding, not bytes. On an error out may already hold
    // text, so callers must look at the returned code first.
    if (text.isEmpty() || (text[0] != '"' && text[0] != '\''))
        return error(ScpiError::DataTypeError, QStringLiteral("a quoted string is expected"));
    const char quote = text[0];
    QByteArray bytes;
    qsizetype i = 1;
    for (;;) {
        if (i >= text.size())
            return error(ScpiError::InvalidStringData, QStringLiteral("the string is not closed"));
        const char c = text[i];
        if (c == quote) {
            // Two quotes in a row stand for one: "a""b" gives a"b. A single one ends the string.
            // The other kind of quote needs no doubling.
            if (i + 1 < text.size() && text[i + 1] == quote) {
                bytes += quote;
                i += 2;
                continue;
            }
            ++i;
            break;
        }
        bytes += c;
        ++i;
    }
    // The string has to fill the whole parameter: "ab"c stops after the second quote with a letter
    // left over.
    if (i != text.size())
        return error(ScpiError::SyntaxError, QStringLiteral("text after the string"));
    // Stateless: a sequence cut off at the end of the string is an error too, not a state kept
    // for more bytes that never come.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a proxy, and the conversion runs when it is assigned to the QString.
    // hasError() therefore means something only after this line.
    out = decoder.decode(bytes);
    if (decoder.hasError())
        return error(ScpiError::InvalidStringData, QStringLiteral("not UTF-8"));
    qsizetype characters = 0;
    for (const QChar c : std::as_const(out)) {
        if (isControlCharacter(c, Controls::C0C1))
            return error(ScpiError::InvalidStringData, QStringLiteral("a control character"));
        if (!c.isLowSurrogate()) // a character outside the BMP is two UTF-16 units, one character
            ++characters;
    }
    if (characters > maxLength)
        return error(ScpiError::TooMuchData, QStringLiteral("over %1 characters").arg(maxLength));
    return {};
}

// A label is saved in a Windows-1252 configuration file: a character that file cannot hold would
// come back as '?'. Named by its code point: "\u03A9" -> character U+03A9 (Ω)
ScpiError checkLabelText(const QString &text)
{
    // A configuration file trims its values as it reads them: a label kept there loses blanks at
    // its ends, and the next load would show another text than the one taken.
    if (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()))
        return error(ScpiError::IllegalParameterValue,
                     QStringLiteral("blanks at the start or end: a configuration file does not keep them"));
    const qsizetype at = Cp1252::firstUnencodable(text);
    if (at < 0)
        return {};
    const char32_t c = QStringView(text).sliced(at).toUcs4().constFirst();
    const QString name = QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    return error(ScpiError::IllegalParameterValue,
                 QStringLiteral("character %1 (%2): a configuration file cannot hold it")
                     .arg(name, QString::fromUcs4(&c, 1)));
}

bool channelAllowed(int channel, Params params)
{
    // 203 splits into switch 2, middle digit 0 and position 3. Position 0 is the common, so 200 is
    // allowed for Commons and Leads but not for Inputs; 113 fails on its middle digit and 105 on
    // its position.
    const int s = channel / 100;
    const int zero = (channel / 10) % 10;
    const int i = channel % 10;
    if (s < 1 || s > 5 || zero != 0 || channel >= 1000)
        return false;
    switch (params) {
    case Params::Inputs:
    case Params::DistinctInputs: return i >= 1 && i <= 4;
    case Params::Leads:
    case Params::TextLeads: return i <= 4;
    case Params::Commons:
    case Params::TextCommons:
    case Params::SwitchFault:
    case Params::OptionalCommons: return i == 0;
    // The remaining kinds take no channels. A new kind with a channel list needs a case above, or
    // each of its channels is refused.
    default: return false;
    }
}

// One channel number as typed: 1 to 6 digits. Longer numbers are named by their first digits.
ScpiError parseChannel(QByteArrayView text, Params params, int &channel)
{
    // Reached with nothing typed between two commas, after a trailing comma, or on one side of a
    // ':'.
    if (text.isEmpty())
        return error(ScpiError::SyntaxError, QStringLiteral("a channel is missing"));
    for (const char c : text) {
        if (!isDigit(c))
            return error(ScpiError::SyntaxError, QStringLiteral("a channel is a number"));
    }
    // Checked before toInt(), so the conversion cannot overflow. Cutting the number also keeps the
    // error text short.
    if (text.size() > 6)
        return error(ScpiError::IllegalParameterValue,
                     QStringLiteral("channel ") + QString::fromLatin1(text.first(6)) + QStringLiteral("..."));
    channel = text.toInt();
    if (!channelAllowed(channel, params))
        return error(ScpiError::IllegalParameterValue, QStringLiteral("channel ") + QString::number(channel));
    return {};
}

// (@101,203) and (@101:104); a range runs over the allowed channels between its ends, either way.
ScpiError parseChannelList(QByteArrayView text, Params params, QList<int> &channels)
{
    if (!text.startsWith("(@"))
        return error(ScpiError::DataTypeError, QStringLiteral("a channel list (@...) is expected"));
    if (!text.endsWith(")"))
        return error(ScpiError::SyntaxError, QStringLiteral("the channel list is not closed"));
    // Drops the two characters "(@" and the closing ")", three in all: "(@101,203)" leaves
    // "101,203".
    const QByteArrayView inner = text.sliced(2, text.size() - 3).trimmed();
    if (inner.isEmpty())
        return error(ScpiError::MissingParameter, QStringLiteral("the channel list is empty"));
    qsizetype start = 0;
    // The test is <= so that a trailing comma is noticed: in "101," the next item starts at the
    // end of the text, comes out empty and is refused by parseChannel.
    while (start <= inner.size()) {
        qsizetype comma = inner.indexOf(',', start);
        if (comma < 0)
            comma = inner.size();
        const QByteArrayView item = inner.sliced(start, comma - start).trimmed();
        start = comma + 1;
        const qsizetype colon = item.indexOf(':');
        int first = 0;
        // Without a colon the item is a single channel, and last stays equal to first, so the loop
        // below runs once.
        ScpiError e = parseChannel(colon < 0 ? item : item.first(colon).trimmed(), params, first);
        if (e.code)
            return e;
        int last = first;
        if (colon >= 0) {
            e = parseChannel(item.sliced(colon + 1).trimmed(), params, last);
            if (e.code)
                return e;
        }
        // A range may be written downwards, and the channels keep that order: for inputs, 103:201
        // gives 103, 104, 201 and 201:103 gives 201, 104, 103.
        const int step = last >= first ? 1 : -1;
        for (int c = first;; c += step) {
            // Numbers between the ends that are no channels of this kind are passed over without
            // an error, such as 105 to 200 in 103:201. Both ends went through parseChannel, which
            // keeps the loop within three-digit numbers.
            if (channelAllowed(c, params)) {
                // Counted for the whole list, not per range, and a channel named twice counts
                // twice.
                if (channels.size() == ScpiParser::MaxListChannels)
                    return error(ScpiError::TooMuchData,
                                 QStringLiteral("over %1 channels").arg(ScpiParser::MaxListChannels));
                channels.append(c);
            }
            // Tested after the append, so that the last channel is included in either direction.
            if (c == last)
                break;
        }
        if (comma == inner.size())
            break;
    }
    // Two channels with the same hundreds digit sit on one switch: 101 and 103 both give 1 and are
    // refused, 101 and 203 are not. Naming the same input twice is refused too. Comparing every
    // pair is cheap, as the list is bounded by MaxListChannels.
    if (params == Params::DistinctInputs) {
        for (qsizetype a = 0; a < channels.size(); ++a) {
            for (qsizetype b = a + 1; b < channels.size(); ++b) {
                if (channels[a] / 100 == channels[b] / 100)
                    return error(ScpiError::SettingsConflict,
                                 QStringLiteral("channels %1 and %2 are on one switch")
                                     .arg(channels[a])
                                     .arg(channels[b]));
            }
        }
    }
    return {};
}

// A word out of words, in its short or long form, any letter case:
//   "stuc" -> Stuck, "TwoContacts" -> TwoContacts, "STUCKY" -> -224
template <size_t N> ScpiError parseFaultWord(QByteArrayView text, const FaultWord (&words)[N], int &kind)
{
    // Something that does not start with a letter, such as a number, is the wrong type of data
    // (-104); a word that is not in the list is a wrong value (-224).
    if (text.isEmpty() || !isLetter(text[0]))
        return error(ScpiError::DataTypeError, QStringLiteral("a fault kind is expected"));
    for (const FaultWord &word : words) {
        if (mnemonicMatches(text, word.name)) {
            kind = word.kind;
            return {};
        }
    }
    // The names go out in their mixed case, so the message also shows the short form of each word.
    QStringList names;
    for (const FaultWord &word : words)
        names.append(QLatin1String(word.name));
    // The typed word is cut to 20 characters to bound the message. Both texts go into one arg()
    // call, so a "%2" typed by the client is not replaced in turn.
    return error(ScpiError::IllegalParameterValue,
                 QStringLiteral("fault %1: one of %2")
                     .arg(QString::fromLatin1(text.first(std::min<qsizetype>(text.size(), 20))),
                          names.join(QLatin1String(", "))));
}

// Fills number, channels or text of the command, depending on params. After an error the command
// may be half filled; parseLine then drops it.
ScpiError parseParameters(QByteArrayView text, Params params, ScpiCommand &command)
{
    const bool none = text.trimmed().isEmpty();
    // With OptionalCommons and nothing typed, channels stays empty, which is how the command says
    // that no switch was named.
    if (params == Params::None || (params == Params::OptionalCommons && none))
        return none ? ScpiError{} : error(ScpiError::ParameterNotAllowed);
    if (none)
        return error(ScpiError::MissingParameter);
    const QList<QByteArrayView> parts = splitParameters(text);
    // Empty parts are looked for before the parts are counted, so "1," is reported as a syntax
    // error and not as one parameter too many.
    for (const QByteArrayView part : parts) {
        if (part.isEmpty())
            return error(ScpiError::SyntaxError, QStringLiteral("an empty parameter"));
    }
    // Only the kinds that put a text or a word in front of a channel list take two parameters. A
    // new kind of that sort must be added here, as the switch below reads parts[1] for them.
    const qsizetype wanted =
        (params == Params::TextLeads || params == Params::TextCommons || params == Params::SwitchFault) ? 2
                                                                                                        : 1;
    if (parts.size() < wanted)
        return error(ScpiError::MissingParameter);
    if (parts.size() > wanted)
        return error(ScpiError::ParameterNotAllowed);

    // There is no default, so that a compiler can warn when a new Params value has no case.
    switch (params) {
    case Params::Number: return parseNumberParameter(parts[0], command.number);
    case Params::Number16: return parseNumberParameter(parts[0], command.number, 65535);
    case Params::Inputs:
    case Params::DistinctInputs:
    case Params::Leads:
    case Params::Commons:
    case Params::OptionalCommons: return parseChannelList(parts[0], params, command.channels);
    case Params::Milliseconds:
        return parseNumberParameter(parts[0], command.number, Simulation::MaxSwitchingTimeMs);
    case Params::CardFault: return parseFaultWord(parts[0], CardFaultWords, command.number);
    case Params::SwitchFault: {
        const ScpiError e = parseFaultWord(parts[0], SwitchFaultWords, command.number);
        if (e.code)
            return e;
        return parseChannelList(parts[1], params, command.channels);
    }
    case Params::TextLeads:
    case Params::TextCommons: {
        // The text is checked before the channel list, so if both are wrong the client hears about
        // the text.
        ScpiError e = parseString(parts[0], command.text, ScpiParser::MaxTextLength);
        if (!e.code)
            e = checkLabelText(command.text);
        if (e.code)
            return e;
        return parseChannelList(parts[1], params, command.channels);
    }
    case Params::Name: {
        QString name;
        // This limit counts characters and only bounds the raw name; configFileName then measures
        // the full name in UTF-8 bytes, extension included.
        const ScpiError e = parseString(parts[0], name, ScpiParser::MaxFileNameBytes);
        // In a file name a control character is a wrong value (-224) rather than bad string data
        // (-151). The case is recognised by the exact detail text set in parseString, so the two
        // texts must be changed together.
        if (e.code == ScpiError::InvalidStringData && e.detail == QLatin1String("a control character"))
            return error(ScpiError::IllegalParameterValue, QStringLiteral("a control character in the name"));
        if (e.code)
            return e;
        return ScpiParser::configFileName(name, command.text);
    }
    case Params::None: break;
    }
    return {};
}

// Checks a header's characters and cuts it into mnemonics. Returns an error for a malformed one.
ScpiError splitHeader(QByteArrayView header, QList<QByteArrayView> &mnemonics, bool &absolute, bool &query)
{
    // The leading ':' and the trailing '?' are taken off and reported apart, which leaves only the
    // mnemonics: ":ROUT:CLOS?" becomes ROUT and CLOS with both flags set.
    absolute = header.startsWith(':');
    if (absolute)
        header = header.sliced(1);
    query = header.endsWith('?');
    if (query)
        header.chop(1);
    if (header.isEmpty())
        return error(ScpiError::SyntaxError, QStringLiteral("no header"));
    qsizetype start = 0;
    // The index runs one past the end so that the last mnemonic, which has no ':' after it, is
    // closed by the same code. The size is tested before header[i] is read.
    for (qsizetype i = 0; i <= header.size(); ++i) {
        if (i < header.size() && header[i] != ':')
            continue;
        const QByteArrayView m = header.sliced(start, i - start);
        // Found for "ROUT::CLOS" and for a ':' at the end of the header.
        if (m.isEmpty())
            return error(ScpiError::SyntaxError, QStringLiteral("an empty header node"));
        if (!isLetter(m[0]))
            return error(ScpiError::UndefinedHeader);
        for (const char c : m) {
            // A '*' or '?' in the middle of a mnemonic ends up here: the header scan in parseLine
            // lets both through.
            if (!isLetter(c) && !isDigit(c) && c != '_')
                return error(ScpiError::InvalidCharacter);
        }
        mnemonics.append(m);
        start = i + 1;
    }
    return {};
}

bool isHeaderChar(char c)
{
    return isLetter(c) || isDigit(c) || c == '_' || c == ':' || c == '*' || c == '?';
}

} // namespace

bool ScpiCommand::isQuery() const
{
    for (const CommonShape &c : CommonCommands)
        if (c.id == id)
            return c.query;
    for (const CommandShape &c : Commands)
        if (c.id == id)
            return c.query;
    return false;
}

unsigned ScpiCommand::traitsOf(Id id)
{
    for (const CommonShape &c : CommonCommands)
        if (c.id == id)
            return c.traits;
    for (const CommandShape &c : Commands)
        if (c.id == id)
            return c.traits;
    return 0;
}

namespace ScpiParser {

ScpiParseResult parseLine(QByteArrayView line)
{
    ScpiParseResult result;
    QList<const char *> previousPath; // long forms of the previous command's nodes
    qsizetype i = 0;
    const qsizetype n = line.size();
    for (;;) {
        while (i < n && isSpace(line[i]))
            ++i;
        if (i >= n)
            break;
        if (line[i] == ';') { // an empty command: nothing to do
            ++i;
            continue;
        }

        // The header: up to white space, ';' or the end.
        const qsizetype headerStart = i;
        while (i < n && isHeaderChar(line[i]))
            ++i;
        const QByteArrayView header = line.sliced(headerStart, i - headerStart);
        if (i < n && !isSpace(line[i]) && line[i] != ';') {
            const char c = line[i];
            const bool separatorLike = c == '(' || c == ',' || c == '"' || c == '\'';
            result.error = error(separatorLike ? ScpiError::InvalidSeparator : ScpiError::InvalidCharacter);
            return result;
        }
        if (header.isEmpty()) {
            result.error = error(ScpiError::SyntaxError, QStringLiteral("no header"));
            return result;
        }

        // The parameters: up to a ';' outside a string.
        const qsizetype paramsStart = i;
        char quote = 0;
        while (i < n && (quote || line[i] != ';')) {
            const char c = line[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            }
            ++i;
        }
        if (quote) {
            result.error = error(ScpiError::InvalidStringData, QStringLiteral("the string is not closed"));
            return result;
        }
        const QByteArrayView params = line.sliced(paramsStart, i - paramsStart);
        if (i < n)
            ++i; // the ';'

        ScpiCommand command;
        Params wanted = Params::None;
        if (header.startsWith('*')) {
            const bool query = header.endsWith('?');
            const QByteArrayView name = query ? header.chopped(1) : header;
            bool wellFormed = name.size() > 1;
            for (const char c : name.sliced(1))
                wellFormed = wellFormed && isLetter(c);
            if (!wellFormed) {
                result.error =
                    error(ScpiError::CommandError, QStringLiteral("a common command is '*' and letters"));
                return result;
            }
            const CommonShape *found = nullptr;
            for (const CommonShape &shape : CommonCommands) {
                if (shape.query == query && mnemonicMatches(name, shape.name))
                    found = &shape;
            }
            if (!found) {
                result.error = error(ScpiError::UndefinedHeader);
                return result;
            }
            command.id = found->id;
            wanted = found->params;
        } else {
            QList<QByteArrayView> mnemonics;
            bool absolute = false;
            bool query = false;
            ScpiError e = splitHeader(header, mnemonics, absolute, query);
            if (e.code) {
                result.error = e;
                return result;
            }
            QList<const char *> path;
            const CommandShape *shape = nullptr;
            if (!absolute && previousPath.size() > 1) {
                QList<QByteArrayView> relative;
                for (qsizetype p = 0; p + 1 < previousPath.size(); ++p)
                    relative.append(QByteArrayView(previousPath[p]));
                relative.append(mnemonics);
                shape = findCommand(relative, query, path);
            }
            if (!shape)
                shape = findCommand(mnemonics, query, path);
            if (!shape) {
                // A numeric suffix on a node we know ("CLOSe2") is a suffix out of range.
                QList<QByteArrayView> stripped;
                bool hadSuffix = false;
                for (QByteArrayView m : std::as_const(mnemonics)) {
                    while (m.size() > 1 && isDigit(m.back())) {
                        m.chop(1);
                        hadSuffix = true;
                    }
                    stripped.append(m);
                }
                QList<const char *> ignored;
                const bool suffix = hadSuffix && findCommand(stripped, query, ignored);
                result.error = error(suffix ? ScpiError::HeaderSuffixOutOfRange : ScpiError::UndefinedHeader);
                return result;
            }
            previousPath = path;
            command.id = shape->id;
            wanted = shape->params;
        }

        const ScpiError e = parseParameters(params, wanted, command);
        if (e.code) {
            result.error = e;
            return result;
        }
        result.commands.append(command);
    }
    return result;
}

ScpiError labelTextError(const QString &text)
{
    qsizetype characters = 0;
    for (const QChar c : text) {
        if (isControlCharacter(c, Controls::C0C1))
            return error(ScpiError::InvalidStringData, QStringLiteral("a control character"));
        if (!c.isLowSurrogate())
            ++characters;
    }
    if (characters > MaxTextLength)
        return error(ScpiError::TooMuchData, QStringLiteral("over %1 characters").arg(MaxTextLength));
    return checkLabelText(text);
}

// Gives the file name with its extension: "bench" becomes "bench.RFSwitchConfig", and
// "bench.rfswitchconfig" stays as typed. The name must be a plain one without any folder, and both
// kinds of slash are refused on every platform. fileName is written only on success.
ScpiError configFileName(const QString &name, QString &fileName)
{
    const auto refuse = [](const QString &why) { return ScpiError{ScpiError::IllegalParameterValue, why}; };
    if (name.trimmed().isEmpty())
        return refuse(QStringLiteral("an empty name"));
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return refuse(QStringLiteral("a folder in the name"));
    if (name.contains(QLatin1String("..")) || name.startsWith(QLatin1Char('.')))
        return refuse(QStringLiteral("a name starting with '.' or holding \"..\""));
    for (const QChar c : name) {
        if (isControlCharacter(c, Controls::C0C1))
            return refuse(QStringLiteral("a control character in the name"));
    }
    static const QString extension = QStringLiteral(".RFSwitchConfig");
    const QString full = name.endsWith(extension, Qt::CaseInsensitive) ? name : name + extension;
    if (full.contains(QLatin1String(".."))) // "bench." would become "bench..RFSwitchConfig"
        return refuse(QStringLiteral("a name starting with '.' or holding \"..\""));
    // Measured in UTF-8 bytes, where one character can take up to four, and with the extension
    // counted.
    if (full.toUtf8().size() > MaxFileNameBytes)
        return ScpiError{ScpiError::TooMuchData,
                         QStringLiteral("a file name over %1 bytes").arg(MaxFileNameBytes)};
    fileName = full;
    return {};
}

// The counterpart of parseString for double quotes: a"b becomes "a""b", which parseString reads
// back as a"b.
QByteArray quoted(const QString &text)
{
    QByteArray out = text.toUtf8();
    out.replace('"', "\"\"");
    return '"' + out + '"';
}

// A true result cannot hit a valid command: none has a HOST node, and no parameter starts with
// '/'.
bool looksLikeHttp(QByteArrayView line)
{
    // "Host:" in any letter case, at the start of the line.
    if (line.size() >= 5) {
        QByteArray start;
        for (const char c : line.first(5))
            start += upper(c);
        if (start == "HOST:")
            return true;
    }
    // A request line: a method in capitals, one space, a target starting with '/'.
    qsizetype i = 0;
    while (i < line.size() && line[i] >= 'A' && line[i] <= 'Z')
        ++i;
    // At least three capitals, as in "GET /" or "PUT /x"; "get /" does not count, since HTTP
    // methods are case-sensitive. The size test comes before both reads, so a line ending after
    // the method is no match.
    return i >= 3 && i + 1 < line.size() && line[i] == ' ' && line[i + 1] == '/';
}

} // namespace ScpiParser
