// A file's byte counts on a progress bar, whose range is an int: a file of
// 2 GiB or more does not fit it byte for byte.
#pragma once

#include <QtGlobal>

struct ProgressRange {
    int maximum;
    int value;
};

// The bar's maximum and value for bytesReceived of bytesTotal: both counts
// halved together until the total fits an int, so the bar's fill and its
// percentage stay those of the byte counts for any size. A total of -1 (no
// length announced) stays -1 as the maximum: the bar then shows no
// percentage rather than a made-up one.
ProgressRange progressRange(qint64 bytesReceived, qint64 bytesTotal);

// The total of a body that starts bodyStart bytes into its file, for a reply
// that announced bodyTotal bytes (-1: none, which stays -1). A length that a
// server may set at will cannot make the sum overflow: it stops at the
// largest count.
qint64 progressTotal(qint64 bodyStart, qint64 bodyTotal);
