#pragma once
// What screen readers learn about the window's controls (buttons, switches, chips, sliders, lists).
// Qt Quick 6.4 reports every control as enabled on the accessibility bus, greyed out or not; the
// controls get an accessibility interface of their own here that says when one is disabled (and
// tells the bus when that changes), with the same name, role, states and actions as Qt's.
namespace quenvar {

// Once per process, before the window's controls are first asked about; safe to call again.
void installControlAccessibility();

} // namespace quenvar
