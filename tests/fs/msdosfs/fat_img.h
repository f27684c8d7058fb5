// Requests to the host side of the FAT tests: an image made by mkfs.fat,
// and fsck.fat -n run over an image the kernel wrote.
#ifndef _TESTS_FS_MSDOSFS_FAT_IMG_H_
#define _TESTS_FS_MSDOSFS_FAT_IMG_H_

#include <stdint.h>

struct fat_img_req {
	const char *opts;	// mkfs.fat options
	uint8_t	*image;
	uint64_t imagelen;
	char	*out;		// fsck.fat's output
	uint64_t outlen;
};

#endif
