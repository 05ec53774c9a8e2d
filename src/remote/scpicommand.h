#pragma once

#include "remote/scpierror.h"

#include <QList>
#include <QObject>
#include <QString>

// One command of a line, as the parser understood it: which command, and its parameters already
// checked (channels known and allowed for that command, numbers in range, names safe).
struct ScpiCommand {
    Q_GADGET

public:
    enum class Id {
        Idn,             // *IDN?
        Rst,             // *RST
        Cls,             // *CLS
        Ese,             // *ESE <0..255>
        EseQuery,        // *ESE?
        EsrQuery,        // *ESR?
        Sre,             // *SRE <0..255>
        SreQuery,        // *SRE?
        StbQuery,        // *STB?
        Opc,             // *OPC
        OpcQuery,        // *OPC?
        Wai,             // *WAI
        TstQuery,        // *TST?
        Close,           // [ROUTe]:CLOSe (@inputs), at most one input per switch
        CloseQuery,      // [ROUTe]:CLOSe? (@inputs)
        CloseStateQuery, // [ROUTe]:CLOSe:STATe?
        OpenQuery,       // [ROUTe]:OPEN? (@inputs)
        ChannelLabel,    // [ROUTe]:CHANnel:LABel "text",(@leads)
        ChannelLabelQuery,
        BankName, // [ROUTe]:BANK:NAME "text",(@commons)
        BankNameQuery,
        SwitchName, // [ROUTe]:SWITch:NAME "text",(@commons)
        SwitchNameQuery,
        OutputName, // [ROUTe]:OUTPut:NAME "text",(@commons)
        OutputNameQuery,
        Store,               // MMEMory:STORe:STATe "name"
        Load,                // MMEMory:LOAD:STATe "name"
        CatalogQuery,        // MMEMory:CATalog[:STATe]?
        ErrorQuery,          // SYSTem:ERRor[:NEXT]?
        ErrorCountQuery,     // SYSTem:ERRor:COUNt?
        ErrorAllQuery,       // SYSTem:ERRor:ALL?
        VersionQuery,        // SYSTem:VERSion?
        Remote,              // SYSTem:REMote
        RwLock,              // SYSTem:RWLock
        Local,               // SYSTem:LOCal
        CyclesQuery,         // DIAGnostic:RELay:CYCLes? (@leads): operations, s00 the switch's total
        CyclesClear,         // DIAGnostic:RELay:CYCLes:CLEar (@commons): a switch's counters to zero
        FeedbackErrorsQuery, // DIAGnostic:RELay:FERRors? (@leads): feedback errors, s00 the total
        QuesEventQuery,      // STATus:QUEStionable[:EVENt]?
        QuesConditionQuery,  // STATus:QUEStionable:CONDition?
        QuesEnable,          // STATus:QUEStionable:ENABle <0..65535>
        QuesEnableQuery,     // STATus:QUEStionable:ENABle?
        OperEventQuery,      // STATus:OPERation[:EVENt]?
        OperConditionQuery,  // STATus:OPERation:CONDition?
        OperEnable,          // STATus:OPERation:ENABle <0..65535>
        OperEnableQuery,     // STATus:OPERation:ENABle?
        StatusPreset,        // STATus:PRESet
        // The simulated card only (-200 on any other):
        SimFault,              // SIMulate:FAULt <kind>,(@commons): number is the SwitchFault
        SimCardFault,          // SIMulate:FAULt:CARD <kind>: number is the CardFault
        SimFaultClear,         // SIMulate:FAULt:CLEar [(@commons)]: no channels clears every fault
        SimFaultQuery,         // SIMulate:FAULt?
        SimSwitchingTime,      // SIMulate:TIME:SWITch <0..60000 ms>
        SimSwitchingTimeQuery, // SIMulate:TIME:SWITch?
    };
    Q_ENUM(Id)

    Id id = Id::Idn;
    int number = 0;      // *ESE, *SRE (0..255); STAT:...:ENAB (0..65535); a fault kind; ms
    QList<int> channels; // channel numbers s0i (switch s 1..5, i 0..4) in the order given
    QString text;        // a label's text, or a configuration's file name with its extension

    // What the unit's remote control needs to know of a command, kept in its row of the parser's
    // table: it changes the unit (turns LOCAL into REMOTE), its line is logged with the client's
    // address, it may run while another client's move is under way (no move changes its answer),
    // it is a SIMulate command.
    enum Trait : unsigned { Changes = 1, Logged = 2, DuringMoves = 4, Simulation = 8 };
    static unsigned traitsOf(Id id);
    bool has(Trait trait) const { return (traitsOf(id) & trait) != 0; }
    bool isQuery() const;

    friend bool operator==(const ScpiCommand &, const ScpiCommand &) = default;
};

// A line's commands up to the first that could not be parsed; error is that one's error (code
// NoError when the whole line parsed). The commands before it still run, as SCPI asks.
struct ScpiParseResult {
    QList<ScpiCommand> commands;
    ScpiError error;
};
