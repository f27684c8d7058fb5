// Host services of the allocation tests.
#ifndef _TESTS_UFS_FFS_FFS_CHECK_HOST_H_
#define _TESTS_UFS_FFS_FFS_CHECK_HOST_H_

#include <stddef.h>
#include <stdint.h>

// An image of that kind with ncg groups of ipg inodes (the writer's test
// tree, or an empty root) into buf; its length, or -1.
long	ffs_host_mkimage(const char *kind, int ncg, bool tree, uint8_t *buf, size_t buflen,
	    int ipg = 64);
// Our consistency checker and fsstat over the image: 0 when both are
// content; the checker's report in out.
int	ffs_host_check(const uint8_t *data, size_t len, char *out, size_t outlen);
// "tool IMAGE args" of The Sleuth Kit (fls, icat, istat, fsstat): its
// output in out (nul-terminated) and its length, or -1 when it failed.
long	ffs_host_tsk(const uint8_t *data, size_t len, const char *tool, const char *args,
	    char *out, size_t outlen);

#endif
