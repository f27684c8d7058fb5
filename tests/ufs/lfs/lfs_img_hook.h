// Requests to the host side of the LFS page tests: a volume made by the
// python image writer, and the python checker run over what the kernel
// wrote.
#ifndef _TESTS_UFS_LFS_LFS_IMG_HOOK_H_
#define _TESTS_UFS_LFS_LFS_IMG_HOOK_H_

#include <stdint.h>

struct lfs_img_req {
	const char *args;	// the writer's key=value arguments
	uint8_t	*image;
	uint64_t imagelen;
	uint64_t volsize;	// the volume's bytes at the image's start (made)
	char	*out;		// the checker's report
	uint64_t outlen;
};

#endif
