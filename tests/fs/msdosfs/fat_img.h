// Requests to the host side of the FAT tests: an image made by mkfs.fat,
// fsck.fat -n run over an image the kernel wrote, and a shell command
// (mtools) over an image.
#ifndef _TESTS_FS_MSDOSFS_FAT_IMG_H_
#define _TESTS_FS_MSDOSFS_FAT_IMG_H_

#include <stdint.h>

struct fat_img_req {
	const char *opts;	// mkfs.fat options; the shell command
	uint8_t	*image;
	uint64_t imagelen;
	char	*out;		// fsck.fat's output
	uint64_t outlen;
};

#endif
