// Requests to the host side of the NTFS tests: a shell script run in an
// empty directory (mkntfs, ntfscp ... on ./img), and the image it left.
#ifndef _TESTS_FS_NTFS_NTFS_IMG_H_
#define _TESTS_FS_NTFS_NTFS_IMG_H_

#include <stdint.h>

struct ntfs_img_req {
	const char *script;
	uint8_t	*image;
	uint64_t imagelen;
	uint64_t size;		// the image's length, returned
};

#endif
