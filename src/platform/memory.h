#pragma once
// How the process's memory allocator treats large blocks.

namespace platform {

// Freed blocks of up to some tens of megabytes stay with the process for reuse instead of going
// back to the system at once. Work that allocates and frees buffers of megabytes in a row (one
// per picture) otherwise pays a page fault for every page of every buffer. Process-wide, set
// once; nothing where the allocator has no such settings.
void keepLargeFreedBlocks();

// Gives the free memory of every allocator pool (the per-thread ones too) back to the system,
// after a thread freed large blocks that the pools would otherwise keep. Nothing where the
// allocator has no such call.
void releaseFreedMemory();

} // namespace platform
