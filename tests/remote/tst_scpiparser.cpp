#include "remote/scpiparser.h"

#include <QMetaEnum>
#include <QTest>

class TstScpiParser final : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its table by name: parse_data fills the rows, then parse runs once
    // for each of them. Renaming one of a pair without the other breaks the link.
    void parse_data();
    void parse();
    void names_data();
    void names();
    void http_data();
    void http();
    // Has no _data partner, so it runs once.
    void errorAnswer();
};

namespace {

// A parse result as one line, so a table row states the whole outcome:
//   Close 101,203 | OpcQuery ! -224 channel 105
QString describe(const ScpiParseResult &result)
{
    // The names in the expected strings are the enumerators' own spelling, read from the
    // meta-object. Renaming an enumerator therefore means changing the rows that expect it.
    const QMetaEnum ids = QMetaEnum::fromType<ScpiCommand::Id>();
    QStringList parts;
    for (const ScpiCommand &c : result.commands) {
        QString part = QString::fromLatin1(ids.valueToKey(int(c.id)));
        // The number is printed just for commands that carry one, and printed even when 0, as in
        // "SimFault 0 100,300". A new command with a number has to join this list, or its rows
        // pass whatever number was parsed.
        if (c.id == ScpiCommand::Id::Ese || c.id == ScpiCommand::Id::Sre ||
            c.id == ScpiCommand::Id::QuesEnable || c.id == ScpiCommand::Id::OperEnable ||
            c.id == ScpiCommand::Id::SimFault || c.id == ScpiCommand::Id::SimCardFault ||
            c.id == ScpiCommand::Id::SimSwitchingTime)
            part += QLatin1Char(' ') + QString::number(c.number);
        // The text is wrapped in quotes but not escaped: the label a'b"c;d shows as "a'b"c;d". An
        // empty text leaves no trace in the result.
        if (!c.text.isEmpty())
            part += QStringLiteral(" \"") + c.text + QLatin1Char('"');
        // An omitted list prints nothing, which is how "SimFaultClear" for all switches differs
        // from "SimFaultClear 100,200".
        if (!c.channels.isEmpty()) {
            QStringList channels;
            for (const int ch : c.channels)
                channels += QString::number(ch);
            // Channels stay in the order the parser gave them, so a downward range can be told
            // from an upward one.
            part += QLatin1Char(' ') + channels.join(QLatin1Char(','));
        }
        parts += part;
    }
    QString out = parts.join(QStringLiteral(" | "));
    // Code 0 means no error. The commands parsed before an error are already in the string, so a
    // row can expect both.
    if (result.error.code) {
        out += QStringLiteral(" ! ") + QString::number(result.error.code);
        if (!result.error.detail.isEmpty())
            out += QLatin1Char(' ') + result.error.detail;
    }
    // With no command parsed the string starts as " ! -113"; trimming makes it "! -113". Blanks
    // inside a label survive, as its closing quote stands after them.
    return out.trimmed();
}

} // namespace

void TstScpiParser::parse_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("expected");

    // Headers: short and long forms, letter case, optional nodes, the compound rule.
    QTest::newRow("idn") << QByteArray("*IDN?") << "Idn";
    QTest::newRow("common in lower case") << QByteArray("*idn?;*opc?") << "Idn | OpcQuery";
    QTest::newRow("short form") << QByteArray("ROUT:CLOS (@101)") << "Close 101";
    QTest::newRow("long form, mixed case, leading colon") << QByteArray(":Route:Close (@101)") << "Close 101";
    QTest::newRow("optional root left out") << QByteArray("CLOS? (@101)") << "CloseQuery 101";
    QTest::newRow("half a long form") << QByteArray("ROUT:CLOSE_ (@101)") << "! -113";
    QTest::newRow("neither form") << QByteArray("ROUT:CLO (@101)") << "! -113";
    QTest::newRow("compound: relative to the path")
        << QByteArray("SYST:ERR?;ERR:COUN?;NEXT?") << "ErrorQuery | ErrorCountQuery | ErrorQuery";
    QTest::newRow("compound: a sibling of an upper node needs the root")
        << QByteArray("SYST:ERR:COUN?;VERS?") << "ErrorCountQuery ! -113";
    QTest::newRow("status registers")
        << QByteArray("STAT:QUES:EVEN?;COND?;:status:operation:enable 256;ENAB?;:STAT:PRES")
        << "QuesEventQuery | QuesConditionQuery | OperEnable 256 | OperEnableQuery | StatusPreset";
    QTest::newRow("status enable is 16 bits") << QByteArray("STAT:QUES:ENAB 65536") << "! -222 0 to 65535";
    QTest::newRow("all errors") << QByteArray("SYST:ERR:ALL?;COUN?") << "ErrorAllQuery | ErrorCountQuery";
    QTest::newRow("compound: absolute after the path")
        << QByteArray("ROUT:CLOS (@101);:SYST:ERR:NEXT?") << "Close 101 | ErrorQuery";
    QTest::newRow("state query") << QByteArray("rout:clos:stat?") << "CloseStateQuery";
    QTest::newRow("catalog with and without its node")
        << QByteArray("MMEM:CAT?;:MMEM:CAT:STAT?") << "CatalogQuery | CatalogQuery";
    QTest::newRow("remote states") << QByteArray("SYST:REM;:SYST:RWL;:SYST:LOC") << "Remote | RwLock | Local";
    QTest::newRow("switch health, four nodes deep")
        << QByteArray(
               "DIAG:REL:CYCL? (@100:102);:diagnostic:relay:cycles:clear (@100,500);:DIAG:REL:FERR? (@503)")
        << "CyclesQuery 100,101,102 | CyclesClear 100,500 | FeedbackErrorsQuery 503";
    QTest::newRow("switch health: clearing takes whole switches")
        << QByteArray("DIAG:REL:CYCL:CLE (@101)") << "! -224 channel 101";
    QTest::newRow("switch health: a count is only queried") << QByteArray("DIAG:REL:CYCL (@100)") << "! -113";
    QTest::newRow("empty commands and blanks") << QByteArray("  ;*CLS ; ; *WAI  ") << "Cls | Wai";
    QTest::newRow("empty line") << QByteArray("") << "";
    QTest::newRow("query of a command only") << QByteArray("*RST?") << "! -113";
    QTest::newRow("malformed common command")
        << QByteArray("*IDN:X?") << "! -100 a common command is '*' and letters";
    QTest::newRow("star alone") << QByteArray("*") << "! -100 a common command is '*' and letters";
    QTest::newRow("command of a query only") << QByteArray("SYST:VERS") << "! -113";
    QTest::newRow("numeric suffix") << QByteArray("ROUT:CLOS2 (@101)") << "! -114";
    QTest::newRow("invalid character in header") << QByteArray("ROUT:CL#S (@101)") << "! -101";
    QTest::newRow("byte above ascii in header") << QByteArray("ROUT:CL\xc3\xa9S") << "! -101";
    QTest::newRow("no space before parameters") << QByteArray("ROUT:CLOS(@101)") << "! -103";
    QTest::newRow("empty node") << QByteArray("ROUT::CLOS (@101)") << "! -102 an empty header node";
    QTest::newRow("lone colon") << QByteArray(":") << "! -102 no header";

    // Parameters: counts and types.
    QTest::newRow("parameter not allowed") << QByteArray("*IDN? 1") << "! -108";
    QTest::newRow("missing list") << QByteArray("ROUT:CLOS") << "! -109";
    QTest::newRow("one parameter too many") << QByteArray("ROUT:CLOS (@101),(@102)") << "! -108";
    QTest::newRow("empty parameter") << QByteArray("ROUT:CHAN:LAB ,(@101)") << "! -102 an empty parameter";
    QTest::newRow("list expected") << QByteArray("ROUT:CLOS 101")
                                   << "! -104 a channel list (@...) is expected";
    QTest::newRow("ese") << QByteArray("*ESE 36;*ESE?") << "Ese 36 | EseQuery";
    QTest::newRow("ese as a real, rounded") << QByteArray("*SRE 3.6E1") << "Sre 36";
    QTest::newRow("ese out of range") << QByteArray("*ESE 256") << "! -222 0 to 255";
    QTest::newRow("ese negative") << QByteArray("*ESE -1") << "! -222 0 to 255";
    QTest::newRow("ese not a number") << QByteArray("*ESE ON") << "! -104 a number is expected";

    // Channel lists: ranges either way, the channels each command allows, the first error kept.
    QTest::newRow("list") << QByteArray("ROUT:CLOS (@101,203, 304 ,401,503)") << "Close 101,203,304,401,503";
    QTest::newRow("range") << QByteArray("ROUT:CLOS? (@101:104)") << "CloseQuery 101,102,103,104";
    QTest::newRow("range downwards over switches")
        << QByteArray("ROUT:CLOS? (@202:103)") << "CloseQuery 202,201,104,103";
    QTest::newRow("range of leads") << QByteArray("CHAN:LAB? (@100:101)") << "ChannelLabelQuery 100,101";
    QTest::newRow("unknown input") << QByteArray("ROUT:CLOS (@105)") << "! -224 channel 105";
    QTest::newRow("common is no input") << QByteArray("ROUT:CLOS (@100)") << "! -224 channel 100";
    QTest::newRow("switch 6") << QByteArray("ROUT:CLOS? (@601)") << "! -224 channel 601";
    QTest::newRow("four digits") << QByteArray("ROUT:CLOS? (@1001)") << "! -224 channel 1001";
    QTest::newRow("huge number") << QByteArray("ROUT:CLOS? (@99999999999)") << "! -224 channel 999999...";
    QTest::newRow("range end unknown") << QByteArray("ROUT:CLOS? (@101:109)") << "! -224 channel 109";
    QTest::newRow("not a number") << QByteArray("ROUT:CLOS (@1a1)") << "! -102 a channel is a number";
    QTest::newRow("unclosed list") << QByteArray("ROUT:CLOS (@101")
                                   << "! -102 the channel list is not closed";
    QTest::newRow("empty list") << QByteArray("ROUT:CLOS (@)") << "! -109 the channel list is empty";
    QTest::newRow("trailing comma in list")
        << QByteArray("ROUT:CLOS (@101,)") << "! -102 a channel is missing";
    QTest::newRow("two inputs of one switch")
        << QByteArray("ROUT:CLOS (@101,203,102)") << "! -221 channels 101 and 102 are on one switch";
    QTest::newRow("the same input twice")
        << QByteArray("ROUT:CLOS (@101,101)") << "! -221 channels 101 and 101 are on one switch";
    QTest::newRow("a query may name an input twice")
        << QByteArray("ROUT:CLOS? (@101,101)") << "CloseQuery 101,101";
    QTest::newRow("too many channels")
        << QByteArray("ROUT:CLOS? (@101:504,101:504,101:504,101:504,101:504,101)")
        << "! -223 over 100 channels";
    QTest::newRow("commands before the error run")
        << QByteArray("ROUT:CLOS (@101);ROUT:CLOS (@105);*IDN?") << "Close 101 ! -224 channel 105";

    // Strings.
    QTest::newRow("label") << QByteArray("ROUT:CHAN:LAB \"DUT A\",(@101,102)")
                           << "ChannelLabel \"DUT A\" 101,102";
    QTest::newRow("label in single quotes, doubled quotes, ';' inside")
        << QByteArray("ROUT:CHAN:LAB 'a''b\"c;d',(@100);*OPC") << "ChannelLabel \"a'b\"c;d\" 100 | Opc";
    QTest::newRow("utf-8 label") << QByteArray("CHAN:LAB \"\xc2\xb5W \xe2\x82\xac\",(@100)")
                                 << QString::fromUtf8("ChannelLabel \"\xc2\xb5W \xe2\x82\xac\" 100");
    QTest::newRow("bank name on the common")
        << QByteArray("ROUT:BANK:NAME \"Bank A\",(@100,200)") << "BankName \"Bank A\" 100,200";
    QTest::newRow("switch name needs the common")
        << QByteArray("ROUT:SWIT:NAME \"K1\",(@101)") << "! -224 channel 101";
    QTest::newRow("output name query") << QByteArray("OUTP:NAME? (@300)") << "OutputNameQuery 300";
    QTest::newRow("string not closed")
        << QByteArray("ROUT:CHAN:LAB \"abc,(@101)") << "! -151 the string is not closed";
    QTest::newRow("text after the string")
        << QByteArray("ROUT:CHAN:LAB \"a\"b,(@101)") << "! -102 text after the string";
    QTest::newRow("not utf-8") << QByteArray("ROUT:CHAN:LAB \"\xff\",(@101)") << "! -151 not UTF-8";
    QTest::newRow("control character")
        << QByteArray("ROUT:CHAN:LAB \"a\tb\",(@101)") << "! -151 a control character";
    QTest::newRow("longest label") << "CHAN:LAB \"" + QByteArray(255, 'x') + "\",(@100)"
                                   << "ChannelLabel \"" + QString(255, QLatin1Char('x')) + "\" 100";
    QTest::newRow("label too long") << "CHAN:LAB \"" + QByteArray(256, 'x') + "\",(@100)"
                                    << "! -223 over 255 characters";
    // What a Windows-1252 configuration file cannot hold is refused by name, not saved as '?'.
    QTest::newRow("greek") << QByteArray("CHAN:LAB \"R \xce\xa9\",(@100)")
                           << QString::fromUtf8("! -224 character U+03A9 (\xce\xa9): a configuration file "
                                                "cannot hold it");
    QTest::newRow("japanese") << QByteArray("CHAN:LAB \"\xe6\x97\xa5\",(@100)")
                              << QString::fromUtf8("! -224 character U+65E5 (\xe6\x97\xa5): a configuration "
                                                   "file cannot hold it");
    QTest::newRow("emoji, 200 of them")
        << "CHAN:LAB \"" + QByteArray("\xf0\x9f\x98\x80").repeated(200) + "\",(@100)"
        << QString::fromUtf8("! -224 character U+1F600 (\xf0\x9f\x98\x80): a "
                             "configuration file cannot hold it");
    QTest::newRow("typographic characters and blanks kept")
        << QByteArray("CHAN:LAB \"\xe2\x80\x9e"
                      "20  \xe2\x82\xac\xe2\x80\x9c ?\",(@100)")
        << QString::fromUtf8("ChannelLabel \"\xe2\x80\x9e"
                             "20  \xe2\x82\xac\xe2\x80\x9c ?\" 100");
    // A configuration file trims what it reads: a label with blanks at its ends would come back
    // without them after a store and a load, so it is refused rather than changed later.
    QTest::newRow("blanks at the start")
        << QByteArray("CHAN:LAB \"  DUT\",(@100)")
        << "! -224 blanks at the start or end: a configuration file does not keep them";
    QTest::newRow("a blank at the end")
        << QByteArray("CHAN:LAB \"DUT \",(@101)")
        << "! -224 blanks at the start or end: a configuration file does not keep them";
    QTest::newRow("255 characters of two bytes")
        << "CHAN:LAB \"" + QByteArray("\xc3\xa9").repeated(255) + "\",(@100)"
        << "ChannelLabel \"" + QString(255, QChar(0xE9)) + "\" 100";
    QTest::newRow("a sequence cut off at the end")
        << QByteArray("CHAN:LAB \"ab\xe2\x82\",(@100)") << "! -151 not UTF-8";
    QTest::newRow("string where a list is due")
        << QByteArray("ROUT:CHAN:LAB \"a\",\"b\"") << "! -104 a channel list (@...) is expected";
    QTest::newRow("list where a string is due")
        << QByteArray("ROUT:CHAN:LAB (@101),(@101)") << "! -104 a quoted string is expected";
    QTest::newRow("store") << QByteArray("MMEM:STOR:STAT \"bench 3\"") << "Store \"bench 3.RFSwitchConfig\"";
    QTest::newRow("load keeps a given extension")
        << QByteArray("MMEM:LOAD:STAT 'a.rfswitchconfig'") << "Load \"a.rfswitchconfig\"";

    // The simulated card's faults: a kind word in either form, switches by their common channel.
    QTest::newRow("fault kinds") << QByteArray("SIM:FAUL STUC,(@100,300);FAUL nocontact,(@200);"
                                               "FAUL TwoC,(@400);FAUL WRONG,(@500)")
                                 << "SimFault 0 100,300 | SimFault 1 200 | SimFault 2 400 | SimFault 3 500";
    QTest::newRow("card faults") << QByteArray("SIMULATE:FAULT:CARD UNPL;CARD READFAIL;CARD conf")
                                 << "SimCardFault 0 | SimCardFault 1 | SimCardFault 2";
    QTest::newRow("unknown fault") << QByteArray("SIM:FAUL STICKY,(@100)")
                                   << "! -224 fault STICKY: one of STUCk, NOCOntact, TWOContacts, WRONg";
    QTest::newRow("a switch fault is no card fault")
        << QByteArray("SIM:FAUL:CARD STUC") << "! -224 fault STUC: one of UNPLugged, READfail, CONFigfail";
    QTest::newRow("fault without switches") << QByteArray("SIM:FAUL STUC") << "! -109";
    QTest::newRow("fault on an input") << QByteArray("SIM:FAUL STUC,(@101)") << "! -224 channel 101";
    QTest::newRow("list where the kind is due")
        << QByteArray("SIM:FAUL (@100),STUC") << "! -104 a fault kind is expected";
    QTest::newRow("clear all, clear some")
        << QByteArray("SIM:FAUL:CLE;CLE (@100:500);:SIM:FAUL?")
        << "SimFaultClear | SimFaultClear 100,200,300,400,500 | SimFaultQuery";
    QTest::newRow("switching time") << QByteArray("SIM:TIME:SWIT 250;SWIT?")
                                    << "SimSwitchingTime 250 | SimSwitchingTimeQuery";
    QTest::newRow("switching time out of range") << QByteArray("SIM:TIME:SWIT 60001") << "! -222 0 to 60000";
}

void TstScpiParser::parse()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, expected);
    QCOMPARE(describe(ScpiParser::parseLine(line)), expected);
}

// A configuration name never reaches outside the configuration folder.
void TstScpiParser::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    // For a refused name the expected file name is empty, so a caller can never be handed a partly
    // built one.
    QTest::addColumn<QString>("fileName");

    QTest::newRow("plain") << "bench" << 0 << "bench.RFSwitchConfig";
    // The part after an inner dot is not taken for an extension, so the real one is still
    // appended.
    QTest::newRow("dots inside") << "v1.2" << 0 << "v1.2.RFSwitchConfig";
    QTest::newRow("empty") << "" << -224 << "";
    QTest::newRow("blank") << "  " << -224 << "";
    QTest::newRow("parent") << ".." << -224 << "";
    QTest::newRow("parent in a path") << "../etc/passwd" << -224 << "";
    QTest::newRow("absolute") << "/etc/passwd" << -224 << "";
    QTest::newRow("subfolder") << "a/b" << -224 << "";
    QTest::newRow("backslash") << "a\\b" << -224 << "";
    QTest::newRow("hidden") << ".hidden" << -224 << "";
    QTest::newRow("two dots inside") << "a..b" << -224 << "";
    QTest::newRow("a dot before the extension") << "bench." << -224 << "";
    QTest::newRow("control") << QStringLiteral("a\x01") << -224 << "";
    // 248 bytes with the extension: the most a save can write (its temporary file is 7 longer).
    QTest::newRow("248 bytes") << QString(233, QLatin1Char('n')) << 0
                               << QString(233, QLatin1Char('n')) + ".RFSwitchConfig";
    // 234 bytes and the 15 of ".RFSwitchConfig" make 249, one over the limit.
    QTest::newRow("249 bytes") << QString(234, QLatin1Char('n')) << -223 << "";
    // 117 characters of two bytes are 234 bytes, so 249 with the extension. The limit counts bytes
    // here, unlike that of labels.
    QTest::newRow("249 bytes, two-byte characters") << QString(117, QChar(0xE9)) << -223 << "";
}

void TstScpiParser::names()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(QString, fileName);
    // Starts empty, so the comparison below also shows that a refusal leaves nothing in it.
    QString got;
    const ScpiError e = ScpiParser::configFileName(name, got);
    QCOMPARE(e.code, code);
    QCOMPARE(got, fileName);

    // Through the wire the same, control characters included.
    QByteArray line = "MMEM:STOR:STAT \"" + name.toUtf8() + "\"";
    // The name goes into the quotes unescaped, so a row's name must hold no double quote. A
    // control character gives -224 here, where the same in a label gives -151.
    QCOMPARE(ScpiParser::parseLine(line).error.code, code);
}

void TstScpiParser::http_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("http");
    QTest::newRow("get") << QByteArray("GET / HTTP/1.1") << true;
    QTest::newRow("post") << QByteArray("POST /api HTTP/1.1") << true;
    QTest::newRow("host header") << QByteArray("Host: 127.0.0.1:5025") << true;
    QTest::newRow("host lower case") << QByteArray("host:x") << true;
    QTest::newRow("scpi") << QByteArray("ROUT:CLOS (@101)") << false;
    QTest::newRow("scpi query") << QByteArray("*IDN?") << false;
    // The word GET by itself is not enough; the rows that count as requests have a target after
    // the method.
    QTest::newRow("method alone") << QByteArray("GET") << false;
}

void TstScpiParser::http()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, http);
    QCOMPARE(ScpiParser::looksLikeHttp(line), http);
}

void TstScpiParser::errorAnswer()
{
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    QCOMPARE((ScpiError{ScpiError::IllegalParameterValue, QStringLiteral("channel 105")}).answer(),
             QByteArray("-224,\"Illegal parameter value;channel 105\""));
    // A default-constructed error means no error, and with an empty detail no semicolon follows
    // the text.
    QCOMPARE(ScpiError{}.answer(), QByteArray("0,\"No error\""));
    // Inner quotes are doubled, the same rule the parser applies when it reads a string.
    QCOMPARE(ScpiParser::quoted(QStringLiteral("say \"hi\"")), QByteArray("\"say \"\"hi\"\"\""));
}

// Runs on a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TstScpiParser)
#include "tst_scpiparser.moc"
