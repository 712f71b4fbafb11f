// Whether a file is the one a signed manifest names: exactly its size and
// its SHA-256, read in one pass that stops as soon as the file is longer.
#pragma once

#include "core/ByteSource.h"
#include "core/SignedManifest.h"

// False when the bytes differ in size or digest, or cannot all be read.
bool BytesMatchSignedMembers(ByteSource& source, const SignedManifestMembers& members);
