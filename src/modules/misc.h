#pragma once
// File utilities and disk cleaners.

// ---- File utilities: checksums, split and merge, .enca encryption, context-menu switch ----

// ---- Disk cleaners ----
