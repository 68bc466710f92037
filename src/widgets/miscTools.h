#pragma once
// File-utility and disk-cleaning tool pages.
#include "tools.h"

// Adds the module's tool classes to the catalogue in definition order.
void loadMiscTools(ToolCatalogue &catalogue);

// ---- Disk cleaning ----

// ---- File utilities ----
