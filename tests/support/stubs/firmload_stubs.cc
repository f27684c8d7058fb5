// The firmware loader for a test that takes an image's device tree over
// stand-ins without the file system under the loader: no file is found.
// Strong, and linked only through the image tables of such tests.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/firmload.h"

int
firmware_open(const char *, const char *, firmware_handle_t *)
{
	return ENOENT;
}

int
firmware_close(firmware_handle_t)
{
	return 0;
}

uint64_t
firmware_get_size(firmware_handle_t)
{
	return 0;
}

int
firmware_read(firmware_handle_t, uint64_t, void *, size_t)
{
	return EIO;
}

void *
firmware_malloc(size_t)
{
	return nullptr;
}

void
firmware_free(void *, size_t)
{
}
