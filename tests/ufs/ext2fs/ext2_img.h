// Requests to the host side of the ext2 tests: images made by mke2fs
// (from a source tree the host lays out, whose listing it returns), and
// e2fsck and debugfs run over an image the kernel wrote.
#ifndef _TESTS_UFS_EXT2FS_EXT2_IMG_H_
#define _TESTS_UFS_EXT2FS_EXT2_IMG_H_

#include <stdint.h>

struct ext2_img_req {
	const char *opts;	// mke2fs options, or the debugfs request
	uint8_t	*image;
	uint64_t imagelen;
	int	fill;		// lay out the source tree and pass it with -d
	char	*out;		// the listing, or debugfs's output
	uint64_t outlen;
};

// Line per object of a tree, sorted by path:
// "path mode-octal size checksum-or-target\n" (directories size 0).
constexpr int EXT2_IMG_LISTMAX = 16384;

#endif
