#pragma once
// The system clipboard behind an interface, so tests can read what was copied and make a copy fail.
#include <QCoro/QCoroTask>
#include <QString>

namespace quenvar {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Puts `text` on the clipboard as plain text; true once it is there, false when it could not be.
    virtual QCoro::Task<bool> setText(QString text) = 0;
};

class SystemClipboard final : public Clipboard {
public:
    QCoro::Task<bool> setText(QString text) override;
};

} // namespace quenvar
