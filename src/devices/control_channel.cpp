#include "devices/control_channel.h"

#include <QPointer>

namespace quenvar {

std::shared_ptr<ControlChannel> ControlChannel::open(const QUrl &url, QObject *parent,
                                                     std::chrono::milliseconds handshakeTimeout)
{
    auto *channel = new ControlChannel(url, parent, handshakeTimeout);
    // The parent may have deleted the channel before the last handle goes: check through a guard.
    return std::shared_ptr<ControlChannel>(channel, [guard = QPointer<ControlChannel>(channel)](ControlChannel *) {
        if (guard) guard->release();
    });
}

ControlChannel::ControlChannel(const QUrl &url, QObject *parent, std::chrono::milliseconds handshakeTimeout)
    : QObject(parent)
{
    m_socket.setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
    m_socket.setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);
    m_handshakeTimer.setSingleShot(true);
    connect(&m_handshakeTimer, &QTimer::timeout, this, &ControlChannel::onHandshakeTimeout);
    m_handshakeTimer.start(handshakeTimeout);
    connect(&m_socket, &QWebSocket::connected, this, &ControlChannel::onConnected);
    connect(&m_socket, &QWebSocket::aboutToClose, this, &ControlChannel::onAboutToClose);
    connect(&m_socket, &QWebSocket::disconnected, this, &ControlChannel::finishLater);
    connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &ControlChannel::onError);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        if (m_state != State::ended) emit textReceived(text);
    });
    connect(&m_socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &data) {
        if (m_state != State::ended) emit binaryReceived(data);
    });
    m_socket.open(url);
}

ControlChannel::~ControlChannel()
{
    // Going away with the parent: no signal may reach a half-destroyed owner.
    m_socket.disconnect(this);
    m_socket.abort();
}

void ControlChannel::sendText(const QString &text)
{
    if (m_state == State::connecting)
        m_pending.append(text);
    else if (m_state == State::open)
        m_socket.sendTextMessage(text);
}

void ControlChannel::close()
{
    if (m_state == State::open) {
        m_state = State::closing;
        m_socket.close();
    } else if (m_state == State::connecting) {
        m_handshakeTimer.stop();
        m_state = State::closing;
        m_pending.clear();
        m_socket.abort();
        finishLater();
    }
}

void ControlChannel::onConnected()
{
    if (m_state != State::connecting) return;
    m_handshakeTimer.stop();
    m_state = State::open;
    const QStringList pending = std::exchange(m_pending, {});
    for (const QString &text : pending) m_socket.sendTextMessage(text);
    emit opened();
}

void ControlChannel::onHandshakeTimeout()
{
    if (m_state != State::connecting) return;
    m_state = State::closing;
    m_pending.clear();
    emit errorOccurred(QAbstractSocket::SocketTimeoutError);
    {
        const QSignalBlocker quiet(m_socket); // the abort's own error and end are not reported again
        m_socket.abort();
    }
    finishLater();
}

void ControlChannel::onError(QAbstractSocket::SocketError error)
{
    if (m_state == State::ended) return;
    m_handshakeTimer.stop();
    emit errorOccurred(error);
    // Some failures (an unusable URL, a refused handshake) end the socket without "disconnected".
    if (m_socket.state() == QAbstractSocket::UnconnectedState) finishLater();
}

// The socket closes by itself when the phone sends too much; it says so only through the close code.
void ControlChannel::onAboutToClose()
{
    if (m_state != State::open || m_socket.closeCode() != QWebSocketProtocol::CloseCodeTooMuchData) return;
    m_state = State::closing; // the socket may announce the same close again when the phone answers it
    emit messageTooLarge();
}

// The socket can report its end inside the same call that reports the error: the end goes out on
// the next turn of the event loop, so that the receiving side always sees the error first.
void ControlChannel::finishLater()
{
    if (m_finishQueued || m_state == State::ended) return;
    m_finishQueued = true;
    QMetaObject::invokeMethod(this, &ControlChannel::finish, Qt::QueuedConnection);
}

void ControlChannel::finish()
{
    if (m_state == State::ended) return;
    m_state = State::ended;
    m_pending.clear();
    emit ended();
    if (m_released) deleteLater();
}

void ControlChannel::release()
{
    m_released = true;
    if (m_state == State::ended) deleteLater();
}

} // namespace quenvar
