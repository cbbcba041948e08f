#pragma once
// One WebSocket control channel to a phone. The connection is made in the background; text handed
// over before it is open waits and goes out in order once it opens. The receiving side reports
// incoming messages, an error (a connection that cannot be made or that breaks) and, exactly once,
// the end. After the end, or after close(), text handed over is dropped without an error.
//
// Lifetime: created by open(), which returns the one owning handle. When the last handle goes away
// the channel lives on until its end (so a closing handshake can finish) and then deletes itself
// later on the event loop; the QObject parent deletes it at the latest.
#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <chrono>
#include <memory>

namespace quenvar {

class ControlChannel : public QObject {
    Q_OBJECT
public:
    // The phone's messages are a few hundred bytes. A larger message or frame is refused before it
    // is buffered whole: the channel closes (code 1009) and reports messageTooLarge before its end.
    static constexpr quint64 kMaxIncomingMessageBytes = 1024 * 1024;

    // A peer that accepts the connection but never completes the WebSocket handshake must not leave
    // the phone "connected" for ever: past this time the opening fails like a refused connection.
    static constexpr std::chrono::milliseconds kHandshakeTimeout{10'000};

    static std::shared_ptr<ControlChannel> open(const QUrl &url, QObject *parent,
                                                std::chrono::milliseconds handshakeTimeout = kHandshakeTimeout);
    ~ControlChannel() override;

    void sendText(const QString &text);
    // Starts the closing handshake (no code, no reason); a connection still being made is dropped.
    void close();
    bool hasEnded() const { return m_state == State::ended; }
    bool isOpen() const { return m_state == State::open; }
    // The address the connection is made to (null before the connection is made).
    QHostAddress peerAddress() const { return m_socket.peerAddress(); }
    quint16 peerPort() const { return m_socket.peerPort(); }
    // Where the channel was opened to.
    QUrl url() const { return m_socket.requestUrl(); }

signals:
    void opened(); // the handshake completed
    void textReceived(const QString &text);
    void binaryReceived(const QByteArray &data);
    void errorOccurred(QAbstractSocket::SocketError error);
    void messageTooLarge();
    void ended();

private:
    enum class State { connecting, open, closing, ended };

    ControlChannel(const QUrl &url, QObject *parent, std::chrono::milliseconds handshakeTimeout);
    void onConnected();
    void onHandshakeTimeout();
    void onError(QAbstractSocket::SocketError error);
    void onAboutToClose();
    void finishLater();
    void finish();
    void release(); // the last owning handle went away

    QWebSocket m_socket;
    QTimer m_handshakeTimer;
    State m_state = State::connecting;
    QStringList m_pending;      // text handed over while connecting
    bool m_finishQueued = false;
    bool m_released = false;
};

} // namespace quenvar
