#include "media/usb_bridge.h"

#include <QStandardPaths>

namespace quenvar {

QCoro::Task<UsbBridge::Result> UsbBridge::prepare(quint16 controlPort, quint16 framePort)
{
    const QString adb = QStringLiteral("adb");
    const QString control = QStringLiteral("tcp:%1").arg(controlPort);
    const QString frames = QStringLiteral("tcp:%1").arg(framePort);
    const QStringList forwardArgs{QStringLiteral("forward"), control, control};
    const QStringList reverseArgs{QStringLiteral("reverse"), frames, frames};
    // Held for the whole run: the caller may go away while adb runs.
    const std::shared_ptr<ProcessRunner> processes = _processes;
    try {
        const int forward = co_await processes->run(adb, forwardArgs);
        const int reverse = co_await processes->run(adb, reverseArgs);
        Result result;
        result.outcome = forward == 0 && reverse == 0 ? Outcome::ready : Outcome::adbFailed;
        co_return result;
    } catch (const std::exception &e) {
        // The system's words for a missing program ("execvp: No such file or directory") tell no user
        // what to do.
        Result result;
        result.outcome = QStandardPaths::findExecutable(adb).isEmpty() ? Outcome::adbMissing : Outcome::error;
        result.error = QString::fromStdString(e.what());
        co_return result;
    }
}

} // namespace quenvar
