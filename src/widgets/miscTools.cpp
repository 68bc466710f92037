#include "miscTools.h"

// ---- Disk cleaning ----

// ---- File utilities ----

void loadMiscTools(ToolCatalogue &catalogue)
{
    // Disk cleaning
    // File utilities
    (void)catalogue;
}
