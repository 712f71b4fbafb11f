// How the C library's allocator is told to keep the memory that streamed
// bodies pass through.
#pragma once

// glibc gives a thread's free heap top back to the system as soon as it
// passes a small threshold, and serves every piece above another small one
// with a fresh mapping. Qt's network thread reads a body in pieces of up to
// the reply's read buffer, which the window's thread frees once taken in:
// with the digest done beside the transfer that taking-in is quick enough
// for the network thread's heap to be empty, and given back, at nearly every
// piece, so that each read first faults in fresh pages (a third of the time
// of a loopback transfer). Raised thresholds keep those few megabytes
// mapped. Called once at the start of a program, before any thread; nothing
// on other C libraries, whose allocators keep such memory anyway.
void keepStreamingBuffersMapped();
