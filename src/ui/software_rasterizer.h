#pragma once
// Without a GPU (a virtual machine, a remote session, Xvfb) Qt Quick draws through Mesa's software
// rasterizer, which splits every redraw over as many threads as there are cores. Each preview frame
// then takes every core at once for tens of milliseconds, just when the media thread, the MJPEG
// readers and OBS's encoder need one: on two cores the readers' parts waited behind it.

namespace quenvar {

// Caps the software rasterizer at half the cores (at least one), unless LP_NUM_THREADS is set
// already (the user's choice stands). To be called before the first window is shown; drivers
// with a GPU ignore it. The cap is this process's alone: programs it starts (a browser) get none.
void limitSoftwareRasterizerThreads();

} // namespace quenvar
