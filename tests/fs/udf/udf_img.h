// Requests to the host side of the UDF tests: an image mkudffs made and
// the test writer filled, with its manifest.
#ifndef _TESTS_FS_UDF_UDF_IMG_H_
#define _TESTS_FS_UDF_UDF_IMG_H_

#include <stdint.h>

struct udf_img_req {
	const char *args;	// udf_img.py's arguments after the output path
	uint8_t	*image;
	uint64_t imagelen;
	char	*out;		// the manifest
	uint64_t outlen;
	uint64_t size;		// the image's length, returned
	char	*info;		// udfinfo's output
	uint64_t infolen;
};

constexpr int UDF_IMG_LISTMAX = 16384;

#endif
