#include "devices/address_probe.h"

#include "devices/control_channel.h"
#include "protocol/control_message.h"

#include <QUrl>

namespace quenvar {

AddressProbe::AddressProbe(std::shared_ptr<Clock> clock, QString ip, quint16 port, std::chrono::milliseconds timeout,
                           QObject *parent)
    : QObject(parent), _clock(std::move(clock)), _ip(std::move(ip)), _port(port), _timeout(timeout)
{
}

AddressProbe::~AddressProbe()
{
    _finish();
}

void AddressProbe::start()
{
    if (_started) return;
    _started = true;
    _giveUp = _clock->timer(false, [this] { _fail(Failure::noAnswer); });
    // The channel's own handshake guard gets the same time: a peer that accepts and never completes
    // the handshake is refused by then at the latest.
    _channel = ControlChannel::open(QUrl(QStringLiteral("ws://%1:%2").arg(_ip).arg(_port)), parent(), _timeout);
    ControlChannel *raw = _channel.get();
    _channelAlive = raw;
    connect(raw, &ControlChannel::errorOccurred, this, [this] { _fail(Failure::refused); });
    connect(raw, &ControlChannel::messageTooLarge, this, [this] { _fail(Failure::invalidAnswer); });
    connect(raw, &ControlChannel::ended, this, [this] { _fail(Failure::ended); });
    connect(raw, &ControlChannel::textReceived, this, &AddressProbe::_received);
    connect(raw, &ControlChannel::binaryReceived, this, &AddressProbe::_counted); // the phone speaks text only
    _giveUp->start(_timeout);
}

void AddressProbe::_received(const QString &text)
{
    if (_done) return;
    DeviceInfo info;
    try {
        const ControlMessage message = ControlMessage::fromJson(parseJson(text.toUtf8()));
        if (message.type != ControlCommandType::deviceInfo) return _counted(); // not yet: wait for it
        info = DeviceInfo::fromDeviceInfoPayload(message.payload);
    } catch (const std::exception &) {
        return _fail(Failure::invalidAnswer);
    }
    if (info.deviceId.isEmpty() || info.deviceId.size() > kMaxDeviceIdLength) return _fail(Failure::invalidAnswer);
    if (info.status == DeviceStatus::idle || info.status == DeviceStatus::offline) return _fail(Failure::notReady);
    // The phone's port is where we reached it, whatever it reports.
    info.controlPort = _port;
    if (!_finish()) return;
    emit answered(info);
}

void AddressProbe::_counted()
{
    if (!_done && ++_messagesBeforeInfo > kMaxMessagesBeforeInfo) _fail(Failure::invalidAnswer);
}

void AddressProbe::_fail(Failure failure)
{
    if (!_finish()) return;
    emit failed(failure);
}

bool AddressProbe::_finish()
{
    if (_done) return false;
    _done = true;
    if (_giveUp) _giveUp->stop(); // kept until the probe goes: this may run inside its firing
    if (_channel && _channelAlive) {
        // Nothing more of it reaches the probe; it closes and goes by itself once the handle is dropped.
        _channel->disconnect(this);
        _channel->close();
    }
    _channel.reset();
    return true;
}

} // namespace quenvar
