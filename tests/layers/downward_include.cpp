// Media sees its own layer and the layers below it.
#include "media/frame_stream_parser.h"
#include "platform/clock.h"
#include "protocol/device_info.h"
