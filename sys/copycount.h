#ifndef _SYS_COPYCOUNT_H_
#define _SYS_COPYCOUNT_H_

// Bytes moved by the copies on the data paths, counted for a benchmark:
// only a benchmark links the counter (kern_copycount), every other image
// leaves copy_counted null and pays one test per copy.

#include "sys/types.h"

enum copy_site : int {
	COPY_UIO,	// between a kernel buffer and an I/O request
	COPY_CLIST,	// into and out of a character queue
	COPY_UCOM,	// the serial layer's output queue into a transfer buffer
	COPY_USBD,	// between a transfer's buffer and its DMA buffer
	COPY_UGEN,	// ugen's own buffers
	COPY_SITES
};

void copy_counted(int site, size_t n);
#pragma weak copy_counted
// The bytes counted so far, COPY_SITES of them in OUT.
void copy_counts(uint64_t *out);

static inline void
copy_count(int site, size_t n)
{
	if (copy_counted != nullptr)
		copy_counted(site, n);
}

#endif
