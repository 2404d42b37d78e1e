// The image cache lives in its header (see there); this unit makes the widgets library check
// that the header compiles on its own.
#include "platform/ui/image_cache.h"
