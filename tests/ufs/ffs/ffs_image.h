// The image writer's images, read by the host side of the tests.
#ifndef _TESTS_UFS_FFS_FFS_IMAGE_H_
#define _TESTS_UFS_FFS_FFS_IMAGE_H_

#include <stddef.h>
#include <stdint.h>

// A fresh writable copy of the image of that kind ("ufs1", "ufs1old",
// "ufs2"), or null; *len receives its size.
uint8_t	*ffs_host_image(const char *kind, size_t *len);
void	ffs_host_image_free(uint8_t *);
// 1 when The Sleuth Kit lists the written image as it lists the original
// of that kind and fsstat reads it, 0 when not, -1 when it cannot tell.
int	ffs_host_sleuthkit_same(const uint8_t *data, size_t len, const char *kind);

// `fsstat` of an image in memory into out (terminated); the byte count or -1.
long	ffs_host_fsstat(const uint8_t *data, size_t len, char *out, size_t outlen);

// Host memory for large test buffers (the kernel world's data area is small).
void	*ffs_host_alloc(size_t len);

// The Sleuth Kit over the original image of that kind: `fls -r -p` into
// out (terminated), `icat` of inode ino into out; the byte count or -1.
long	ffs_host_fls(const char *kind, char *out, size_t len);
long	ffs_host_icat(const char *kind, uint64_t ino, uint8_t *out, size_t len);

#endif
