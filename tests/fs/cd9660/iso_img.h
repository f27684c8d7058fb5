// Requests to the host side of the ISO 9660 tests: an image xorriso made
// from a tree the host laid out, with the tree's listing.
#ifndef _TESTS_FS_CD9660_ISO_IMG_H_
#define _TESTS_FS_CD9660_ISO_IMG_H_

#include <stdint.h>

struct iso_img_req {
	const char *kind;	// which tree: "plain", "names", "joliet", "rr"
	const char *opts;	// xorriso -as mkisofs options
	uint8_t	*image;		// written at image + at
	uint64_t imagelen;
	uint64_t at;
	char	*out;		// the source tree's listing
	uint64_t outlen;
	uint64_t size;		// the image's length, returned
};

constexpr int ISO_IMG_LISTMAX = 16384;

#endif
