// Media must not see discovery, the layer beside it: this does not compile.
#include "discovery/broadcast_discovery.h"
