// Host services of the second quota format's tests.
#ifndef _TESTS_UFS_UFS_QUOTA2_HOST_H_
#define _TESTS_UFS_UFS_QUOTA2_HOST_H_

#include <stddef.h>
#include <stdint.h>

// "mkquota2.py ARGS OUT" (a header block or an image) into buf; its
// length, or -1.
long	quota2_host_make(const char *args, uint8_t *buf, size_t buflen);
// The reader's listing of a quota file's entries ("free F size S", then
// "offset uid next blocks-cur blocks-time files-cur" lines) in out; its
// length, or -1.
long	quota2_host_entries(const uint8_t *file, size_t len, char *out, size_t outlen);

#endif
