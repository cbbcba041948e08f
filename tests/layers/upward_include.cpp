// Media must not see the controller, the layer above it: this does not compile.
#include "controller/desktop_controller.h"
