#pragma once

#include <QString>

class CommandPrompts;
class SwitchUnit;

// The Save and Load commands and the question before the window closes, on a unit, asking
// through prompts. Whether the window takes a command at all (a remote client's lock-out) is
// the window's decision, made before it calls these.
class ConfigCommands final {
public:
    // unit and prompts must outlive the commands.
    ConfigCommands(SwitchUnit &unit, CommandPrompts &prompts);
    ConfigCommands(const ConfigCommands &) = delete;
    ConfigCommands &operator=(const ConfigCommands &) = delete;

    CommandPrompts &prompts() const { return *m_prompts; }
    void setPrompts(CommandPrompts &prompts) { m_prompts = &prompts; }

    // Save: the file choice opens in the configuration folder with the current file's name; the
    // chosen name gets the extension .RFSwitchConfig. Returns whether the configuration was
    // written (false when the choice was cancelled or the save failed, its error shown).
    bool save();
    // Load: with unsaved label texts, asks first (No ends it); then the file choice as for Save,
    // and the file is loaded as chosen, no extension forced.
    void load();
    // Loads path, named on the command line or by a second start, as Load loads a chosen file:
    // the same question first, the same loading; but a file that is not there or holds no
    // configuration is an error shown as such, and moves nothing.
    void open(const QString &path);
    // Before the window closes: unsaved label texts, then unsaved switch positions. Yes closes
    // without saving, No runs Save and closes only when it saved, Cancel keeps the window open;
    // an answer that keeps the window open ends the query.
    void closeQuery(bool &CanClose);

private:
    bool askBeforeLoad();
    void LoadConfig(const QString &path, bool named);

    SwitchUnit &m_unit;
    CommandPrompts *m_prompts;
};
