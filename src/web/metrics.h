#pragma once

#include <QByteArray>

class RemoteServer;
class SwitchUnit;
class Vxi11Server;

// The unit in the Prometheus text exposition format (version 0.0.4), for /metrics: what the unit
// holds now, read from its state and its counters (no card call, no file read). remote and vxi11
// may be null (no remote control).
namespace Metrics {

constexpr char ContentType[] = "text/plain; version=0.0.4; charset=utf-8";

QByteArray text(const SwitchUnit &unit, const RemoteServer *remote, const Vxi11Server *vxi11);

} // namespace Metrics
