// What the host layer needs from the stub's code when it is tested on its own.
#include "image/stubrecord.h"

StubRecord TheStubRecord;
