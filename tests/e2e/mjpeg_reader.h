#pragma once
// An MJPEG reader on 127.0.0.1:port, as ffmpeg or OBS holds one: one GET of the plain form, then
// parts for as long as the server sends them. It keeps every frame with the monotonic time its last
// byte arrived, and whether its connection ended.
#include "sent_frames.h"

#include <QObject>
#include <QTcpSocket>
#include <chrono>

namespace quenvar::test {

class MjpegReader : public QObject {
public:
    struct Part {
        QByteArray frame;
        std::chrono::steady_clock::time_point at;
    };

    explicit MjpegReader(quint16 port)
    {
        connect(&m_socket, &QTcpSocket::connected, this, [this, port] {
            m_socket.write("GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n");
        });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { read(); });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] { m_ended = true; });
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }

    const QList<Part> &parts() const { return m_parts; }
    // Parts from index `from` on whose bytes the phone simulator whose lines these are sent.
    int partsSentBy(const QStringList &simulatorLines, qsizetype from = 0) const
    {
        int n = 0;
        for (qsizetype i = from; i < m_parts.size(); ++i) n += sentFrameNumber(simulatorLines, m_parts[i].frame) > 0;
        return n;
    }
    bool answered() const { return m_answered; } // the response head came
    bool ended() const { return m_ended || m_socket.state() == QAbstractSocket::UnconnectedState; }

private:
    void read()
    {
        m_buffer += m_socket.readAll();
        const auto now = std::chrono::steady_clock::now();
        if (!m_answered) {
            const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
            if (headEnd < 0) return;
            m_answered = m_buffer.startsWith("HTTP/1.1 200");
            m_buffer.remove(0, headEnd + 4);
        }
        while (true) {
            const qsizetype lengthAt = m_buffer.indexOf("Content-Length: ");
            if (lengthAt < 0) return;
            const qsizetype blockEnd = m_buffer.indexOf("\r\n\r\n", lengthAt);
            if (blockEnd < 0) return;
            const qsizetype n = m_buffer.mid(lengthAt + 16, blockEnd - lengthAt - 16).toLongLong();
            if (blockEnd + 4 + n + 2 > m_buffer.size()) return;
            m_parts.append({m_buffer.mid(blockEnd + 4, n), now});
            m_buffer.remove(0, blockEnd + 4 + n + 2);
        }
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
    QList<Part> m_parts;
    bool m_answered = false;
    bool m_ended = false;
};

} // namespace quenvar::test
