#pragma once
// How the process's memory allocator treats large blocks.

namespace platform {

// Freed blocks of up to some tens of megabytes stay with the process for reuse instead of going
// back to the system at once. Work that allocates and frees buffers of megabytes in a row (one
// per picture) otherwise pays a page fault for every page of every buffer. Process-wide, set
// once; nothing where the allocator has no such settings.
void keepLargeFreedBlocks();

} // namespace platform
