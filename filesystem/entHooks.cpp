// Stand-ins for the services that neighbouring units of this layer own.
// Each section goes when its owner's unit defines the function.
#include "entEntries.h"
#include "entStreams.h"


