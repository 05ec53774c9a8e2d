#include "web/metrics.h"

#include "base/buildversion.h"
#include "health/switchhealth.h"
#include "remote/remoteserver.h"
#include "remote/vxi11server.h"
#include "unit/eventwriter.h"
#include "unit/switchunit.h"

#include <algorithm>
#include <functional>

namespace {

// One metric family: its HELP and TYPE lines, then its samples.
class Family {
public:
    Family(QByteArray &out, const char *name, const char *type, const char *help)
        : m_out(out)
        , m_name(name)
    {
        m_out += "# HELP " + m_name + ' ' + help + "\n# TYPE " + m_name + ' ' + type + '\n';
    }
    // labels as they stand between the braces: switch="1",input="2"
    void sample(const QByteArray &labels, double value)
    {
        m_out += m_name;
        if (!labels.isEmpty())
            m_out += '{' + labels + '}';
        m_out += ' ' + QByteArray::number(value, 'g', 17) + '\n';
    }

private:
    QByteArray &m_out;
    QByteArray m_name;
};

QByteArray switchLabel(int relayIndex)
{
    return "switch=\"" + QByteArray::number(relayIndex + 1) + '"';
}

QByteArray inputLabels(int relayIndex, int input)
{
    return switchLabel(relayIndex) + ",input=\"" + QByteArray::number(input) + '"';
}

// The number of the input a switch stands at or is selected to, 0 when it is none of the four.
double inputNumber(TLine line)
{
    return isInput(line) ? double(line) : 0;
}

} // namespace

namespace Metrics {

QByteArray text(const SwitchUnit &unit, const RemoteServer *remote, const Vxi11Server *vxi11)
{
    QByteArray out;
    out.reserve(8 * 1024);
    const SwitchHealth &health = unit.health();
    {
        Family f(out, "tqm540_build_info", "gauge", "The program's version and card kind; always 1.");
        f.sample("version=\"" + BuildVersion::current().text().toLatin1() + "\",card=\"" +
                     (unit.simulated() ? "simulated" : "library") + '"',
                 1);
    }
    {
        Family f(out, "tqm540_card_ready", "gauge",
                 "1 while the card is ready, as the status bar and the log say it, 0 while it is not.");
        f.sample({}, EventWriter::cardState(unit).startsWith(QLatin1String("Ready")) ? 1 : 0);
    }
    const struct {
        const char *name;
        const char *help;
        quint64 InputCounters::*field;
    } perInput[] = {
        {"tqm540_switch_operations_total", "Drives that moved a switch to the input from another position.",
         &InputCounters::operations},
        {"tqm540_switch_redrives_total",
         "Drives of the input already selected (the coil pulses, nothing moves).", &InputCounters::reDrives},
        {"tqm540_switch_confirmed_operations_total", "Operations that a later readback confirmed.",
         &InputCounters::confirmed},
        {"tqm540_switch_feedback_errors_total",
         "Readbacks that disagreed with the input while it was selected.", &InputCounters::feedbackErrors},
    };
    for (const auto &m : perInput) {
        Family f(out, m.name, "counter", m.help);
        for (int r = 0; r < RelayCount; ++r) {
            const SwitchCounters &counters = health.switchCounters(r);
            for (int i = 0; i < 4; ++i)
                f.sample(inputLabels(r, i + 1), double(counters.inputs[size_t(i)].*m.field));
        }
    }
    // One sample per switch.
    const auto perSwitch = [&out](const char *name, const char *type, const char *help,
                                  const std::function<double(int relayIndex)> &value) {
        Family f(out, name, type, help);
        for (int r = 0; r < RelayCount; ++r)
            f.sample(switchLabel(r), value(r));
    };
    perSwitch("tqm540_switch_communication_errors_total", "counter",
              "Drives and readbacks of the switch that could not reach the card.",
              [&health](int r) { return double(health.switchCounters(r).communicationErrors); });
    perSwitch("tqm540_switch_rated_life_used_ratio", "gauge",
              "The switch's operations as a fraction of its rated life.", [&health](int r) {
                  const SwitchCounters &counters = health.switchCounters(r);
                  return counters.ratedLife ? double(counters.operations()) / double(counters.ratedLife)
                                            : 0.0;
              });
    perSwitch("tqm540_switch_selected_input", "gauge", "The input selected (1 to 4; 0: none).",
              [&unit](int r) { return inputNumber(unit.relay(r).SelPosition); });
    perSwitch("tqm540_switch_reported_input", "gauge",
              "The input the feedback reports (1 to 4; 0: none, or not one input).",
              [&unit](int r) { return inputNumber(unit.relay(r).ActualPosition); });
    perSwitch("tqm540_switch_confirmed", "gauge",
              "1 while the feedback confirms the selected input, 0 otherwise.",
              [&unit](int r) { return unit.relay(r).bReadbackCorrectly ? 1.0 : 0.0; });
    {
        Family f(out, "tqm540_remote_clients", "gauge", "Remote control's clients now, by protocol.");
        const int links = vxi11 ? vxi11->linkCount() : 0;
        const int all = remote ? remote->clientCount() : 0;
        f.sample("protocol=\"scpi-raw\"", std::max(0, all - links));
        f.sample("protocol=\"vxi-11\"", links);
    }
    return out;
}

} // namespace Metrics
