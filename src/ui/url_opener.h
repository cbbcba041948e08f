#pragma once
// Opening a web address in the user's default browser, behind an interface so tests can make it fail.
#include <QCoro/QCoroTask>
#include <QUrl>

namespace quenvar {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Hands `url` to the system's handler for web addresses (never this window); true on success.
    virtual QCoro::Task<bool> open(QUrl url) = 0;
};

class DesktopUrlOpener final : public UrlOpener {
public:
    QCoro::Task<bool> open(QUrl url) override;
};

} // namespace quenvar
