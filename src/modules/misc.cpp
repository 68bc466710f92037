#include "misc.h"

// ---- File utilities ----

// ---- Disk cleaners ----
