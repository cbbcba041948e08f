#pragma once
// The phone over a USB cable: adb carries both directions over the cable, the desktop's connection
// to the phone's control port ("adb forward") and the phone's connection to our frame port
// ("adb reverse"). Nothing else in the app runs adb.
#include "platform/process_runner.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>

namespace quenvar {

class UsbBridge {
public:
    enum class Outcome {
        ready,      // both forwards are in place
        adbFailed,  // adb ran and reported a failure (no phone, not authorised, ...)
        adbMissing, // adb is not installed or not on the search path
        error,      // adb could not be run for another reason: see Result::error
    };
    struct Result {
        Outcome outcome = Outcome::error;
        QString error; // the system's words, for Outcome::error
    };

    explicit UsbBridge(std::shared_ptr<ProcessRunner> processes) : _processes(std::move(processes)) {}

    // Forwards the phone's control port and reverses our frame port over the cable.
    QCoro::Task<Result> prepare(quint16 controlPort, quint16 framePort);

private:
    std::shared_ptr<ProcessRunner> _processes;
};

} // namespace quenvar
