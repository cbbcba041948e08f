#pragma once
// Doubles for the window's tests: the home screen's clipboard and URL opener, a process runner,
// and the controller's edges in one bundle.
#include "controller/desktop_controller.h"
#include "doubles/fixed_network_interfaces.h"
#include "doubles/held_port.h"
#include "doubles/manual_clock.h"
#include "doubles/memory_preference_store.h"
#include "doubles/memory_secret_store.h"
#include "platform/process_runner.h"
#include "ui/clipboard.h"
#include "ui/url_opener.h"

#include <QHash>
#include <QStringList>
#include <QCoro/QCoroTimer>

namespace quenvar::test {

// Records every run; a program ends with its code in `exitCodes` (0 when not listed), and one in
// `missing` cannot be started.
class RecordingProcesses final : public ProcessRunner {
public:
    QCoro::Task<int> run(const QString &program, const QStringList &arguments) override
    {
        calls.append(QStringList{program} + arguments);
        if (missing.contains(program)) throw ProcessError("No such file or directory");
        co_return exitCodes.value(program, 0);
    }
    QList<QStringList> calls;
    QHash<QString, int> exitCodes;
    QStringList missing;
};

// Records every copy; can fail, and can hold the write until `release()`.
class RecordingClipboard final : public Clipboard {
public:
    QCoro::Task<bool> setText(QString text) override
    {
        while (hold) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (fail) co_return false;
        texts.append(text);
        co_return true;
    }
    void release() { hold = false; }
    QStringList texts;
    bool fail = false;
    bool hold = false;
};

class FakeUrlOpener final : public UrlOpener {
public:
    QCoro::Task<bool> open(QUrl url) override
    {
        opened.append(url);
        if (throws) throw std::runtime_error("no handler");
        co_return succeed;
    }
    QList<QUrl> opened;
    bool succeed = true;
    bool throws = false;
};

// All of the controller's edges, kept by the test so it can look at them after the controller.
struct ControllerDoubles {
    std::shared_ptr<MemoryPreferenceStore> prefs = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FixedNetworkInterfaces> network = std::make_shared<FixedNetworkInterfaces>();
    std::shared_ptr<RecordingProcesses> processes = std::make_shared<RecordingProcesses>();

    Platform platform() const { return Platform{prefs, secrets, clock, network, processes}; }
    // The controller's ports: free ones for the frames and the MJPEG server, not the app's usual
    // ones, which tests running beside this one use; the probe's port only when a test sets one.
    quint16 framePort = freeTcpPort();
    quint16 previewPort = freeTcpPort();
    quint16 discoveryPort = 0;
    // The controller's ports and time-outs; a test may change them before the controller is made.
    ControllerOptions options() const
    {
        ControllerOptions o = extraOptions;
        o.framePort = framePort;
        o.previewHttpPort = previewPort;
        if (discoveryPort) o.discoveryPort = discoveryPort;
        return o;
    }
    ControllerOptions extraOptions;
};

} // namespace quenvar::test
