#pragma once
// State of the home screen (QuenvarDesktopHome): owns the one DesktopController of the run, starts
// it, listens to it and disposes of it. Controller notifications are coalesced: however many arrive
// in one event-loop turn, the window refreshes once.
#include "controller/desktop_controller.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

namespace quenvar {

class HomeState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString startupError READ startupError NOTIFY refreshed)
public:
    explicit HomeState(QObject *parent = nullptr);
    // Tests hand in a controller built on doubles; the state takes ownership.
    explicit HomeState(DesktopController *controller, QObject *parent = nullptr);
    ~HomeState() override;

    DesktopController *controller() const { return _controller; }
    QString startupError() const { return _controller->startupError(); }

    void classBegin() override {}
    void componentComplete() override { start(); }

    // initialize without waiting, then listen (initialize runs to its first wait before that).
    void start();
    // Stop listening, then dispose of the controller. Also run by the destructor.
    void shutdown();

signals:
    // One per event-loop turn in which the controller notified.
    void refreshed();

private:
    void _onControllerChanged();

    DesktopController *_controller;
    int _listener = 0;
    bool _refreshPending = false;
    bool _started = false;
    bool _shutDown = false;
};

} // namespace quenvar
