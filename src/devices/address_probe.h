#pragma once
// Asks the phone at an address who it is, for networks that drop broadcast and multicast: a control
// channel to address:port, and the "deviceInfo" the phone sends when a channel opens. Nothing is
// sent to the phone. The probe reports once, an answer or a failure, whichever comes first, and
// closes its channel: the phone is connected afterwards on a channel of its own.
//
// The peer may be anyone the user typed: it gets the probe's time and no more (the give-up runs on
// the clock's timer), a message of at most ControlChannel::kMaxIncomingMessageBytes, and a few
// messages before its "deviceInfo".
//
// Lifetime: whoever makes it owns it; inside its own report it goes by deleteLater() only (the
// report may come from its own timer's firing). Its channel finishes its closing handshake after
// the probe is gone; it is a child of the probe's parent, which deletes it at the latest.
#include "platform/clock.h"
#include "protocol/device_info.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>

namespace quenvar {

class ControlChannel;

class AddressProbe : public QObject {
    Q_OBJECT
public:
    // The phone sends its "deviceInfo" first; a peer that sends this many other messages before it
    // is not a phone.
    static constexpr int kMaxMessagesBeforeInfo = 8;
    // Phones' ids are a few dozen characters; a longer one (or none) is not a phone's answer.
    static constexpr qsizetype kMaxDeviceIdLength = 256;

    enum class Failure {
        noAnswer,      // no "deviceInfo" within the probe's time
        refused,       // the connection could not be made, or it broke
        ended,         // the peer closed the channel before it answered
        invalidAnswer, // a message that is not the phone's, too large, or too many before the answer
        notReady,      // the phone says it is idle or offline
    };
    Q_ENUM(Failure)

    AddressProbe(std::shared_ptr<Clock> clock, QString ip, quint16 port, std::chrono::milliseconds timeout,
                 QObject *parent = nullptr);
    ~AddressProbe() override;

    // Opens the channel and starts the time; once only.
    void start();
    QString ip() const { return _ip; }
    quint16 port() const { return _port; }
    // It has reported.
    bool isDone() const { return _done; }

signals:
    // The phone's own record; its control port is the one it was reached at, whatever it reports.
    void answered(const quenvar::DeviceInfo &info);
    void failed(quenvar::AddressProbe::Failure failure);

private:
    void _received(const QString &text);
    void _counted(); // a message that is not the answer
    void _fail(Failure failure);
    // Stops the time and closes the channel; false when it had reported already.
    bool _finish();

    std::shared_ptr<Clock> _clock;
    const QString _ip;
    const quint16 _port;
    const std::chrono::milliseconds _timeout;
    std::unique_ptr<ClockTimer> _giveUp;
    std::shared_ptr<ControlChannel> _channel; // the one owning handle, dropped when the probe ends
    QPointer<ControlChannel> _channelAlive;   // the parent may have deleted it first
    int _messagesBeforeInfo = 0;
    bool _started = false;
    bool _done = false;
};

} // namespace quenvar
