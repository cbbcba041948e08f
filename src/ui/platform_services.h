#pragma once
// The platform services the program registers at start, each in its own guard: a service that
// fails is reported with one warning line, and the program starts regardless.
#include <QList>
#include <QString>
#include <QTextStream>
#include <functional>
#include <memory>

namespace quenvar {

struct ServiceRegistration {
    QString name;
    std::function<void()> registerService; // throws std::exception on failure
};

// Runs the registrations in order; returns how many failed.
int registerPlatformServices(const QList<ServiceRegistration> &services, QTextStream &out);

// The program's own: the per-user application-data folder, the per-user preference store and the
// URL opener of the home screen.
QList<ServiceRegistration> systemServices();

class PreferenceStore;

// The one per-user preference store of the run, shared by the window's theme and the controller, so
// both see the same values (and the same set-aside file). Made on first use when none is registered.
std::shared_ptr<PreferenceStore> sharedPreferenceStore();

} // namespace quenvar
