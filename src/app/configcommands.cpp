/*
 * Runs the save, load and close exchanges between the prompts and the switch unit. A
 * ConfigFileError thrown by the unit ends here as a shown message. Both ways of loading share one
 * question and one loading routine, and the close query reuses save, so a cancelled or failed save
 * also stops the close.
 */
#include "app/configcommands.h"

#include "app/commandprompts.h"
#include "config/configfileerror.h"
#include "config/configpaths.h"
#include "unit/switchunit.h"

using Answer = CommandPrompts::Answer;

ConfigCommands::ConfigCommands(SwitchUnit &unit, CommandPrompts &prompts)
    : m_unit(unit)
    , m_prompts(&prompts)
{
}

bool ConfigCommands::save()
{
    const QString chosen = m_prompts->saveFileName(
        m_unit.configFolder(), ConfigPaths::fileNameWithoutExtension(m_unit.currentConfigFilePath()));
    if (chosen.isEmpty())
        return false;
    const QString path = ConfigPaths::changeExtension(chosen, QLatin1String(ConfigPaths::Extension));
    try {
        m_unit.saveConfig(path);
        return true;
    } catch (const ConfigFileError &error) {
        m_prompts->showFileError(error.message());
    }
    return false;
}

bool ConfigCommands::askBeforeLoad()
{
    // Unchanged labels skip the question. It is asked without Cancel, so No is the answer that
    // stops the load.
    return !m_unit.labelsChanged() ||
           m_prompts->ask(
               QStringLiteral("You have unsaved changes to the names of your signals. Do you wish to load a "
                              "config file and lose your changes?"),
               false) != Answer::No;
}

void ConfigCommands::load()
{
    if (!askBeforeLoad())
        return;
    const QString chosen = m_prompts->openFileName(
        m_unit.configFolder(), ConfigPaths::fileNameWithoutExtension(m_unit.currentConfigFilePath()));
    if (chosen.isEmpty())
        return;
    LoadConfig(chosen, false);
}

void ConfigCommands::open(const QString &path)
{
    if (askBeforeLoad())
        LoadConfig(path, true);
}

void ConfigCommands::LoadConfig(const QString &path, bool named)
{
    try {
        // The unit puts its own questions through this callback while it loads, and these do offer
        // Cancel.
        m_unit.loadConfig(
            path, [this](const QString &text) { return m_prompts->ask(text, true); },
            named ? SwitchUnit::FileOrigin::Named : SwitchUnit::FileOrigin::Chosen);
    } catch (const ConfigFileError &error) {
        m_prompts->showFileError(error.message());
    }
}

// CanClose is written only when a question is asked, so with nothing unsaved the caller's value
// stands.
void ConfigCommands::closeQuery(bool &CanClose)
{
    const auto ask = [this, &CanClose](const QString &question) {
        switch (m_prompts->ask(question, true)) {
        case Answer::Yes: CanClose = true; break;
        case Answer::No: CanClose = save(); break;
        case Answer::Cancel: CanClose = false; break;
        }
    };
    if (m_unit.labelsChanged()) {
        ask(QStringLiteral(
            "You have unsaved changes to the names of your signals. Do you wish to exit and lose your "
            "changes?"));
        if (!CanClose)
            return;
    }
    // The unit is asked only now, after any save made above. This answer overwrites the earlier
    // one: Yes for the labels and then Cancel here leaves CanClose false.
    if (m_unit.signalsChanged()) {
        ask(QStringLiteral(
            "You have unsaved changes to the positions of your RF switches. Do you wish to exit and "
            "lose your changes?"));
    }
}
