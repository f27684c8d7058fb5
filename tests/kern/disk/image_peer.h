// sfdisk, sgdisk and python's zlib as peers for the disk tests: they make
// the images and say what their tables hold. Builtin types only: this
// header is read by both worlds.
#ifndef _TESTS_KERN_DISK_IMAGE_PEER_H_
#define _TESTS_KERN_DISK_IMAGE_PEER_H_

// Makes a zeroed image file of len bytes, runs the shell command on it
// (each "%s" in cmd is the image's path) and reads the image into buf.
// 1 on success.
int	imagepeer_make(const char *cmd, unsigned char *buf, unsigned long len);

// One partition as "sgdisk -p" and "sgdisk -i" show it.
struct imagepeer_part {
	unsigned number;
	unsigned long long first, last;
	char name[80];
	char type_guid[40];	// lower case
	char unique_guid[40];
};

// The partitions of the image in buf; their number, or -1.
int	imagepeer_sgdisk_list(const unsigned char *buf, unsigned long len,
	    struct imagepeer_part *out, int max);

// Rewrites the primary GPT header's entry size and count (0 keeps a
// field) and recomputes with zlib's crc32 the array CRC over crc_entries
// entries of crc_stride bytes, then the header CRC. 1 on success.
int	imagepeer_gpt_patch(unsigned char *buf, unsigned long len, unsigned entsz,
	    unsigned nentries, unsigned crc_entries, unsigned crc_stride);

#endif
