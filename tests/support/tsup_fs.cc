#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/lwp.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "tests/support/tsup_fs.h"

int
tsup_readdir(struct vnode *dvp, void *buf, size_t len, off_t *off, size_t *got, int *eof,
    off_t **cookies, int *ncookies)
{
	struct iovec iov = {buf, len};
	struct uio uio;
	memset(&uio, 0, sizeof(uio));
	uio.uio_iov = &iov;
	uio.uio_iovcnt = 1;
	uio.uio_offset = *off;
	uio.uio_resid = (int)len;
	uio.uio_rw = UIO_READ;
	uio_setup_sysspace(&uio);
	int seen = 0;
	const int error = VOP_READDIR(dvp, &uio, curlwp->l_cred, eof != nullptr ? eof : &seen,
	    cookies, ncookies);
	*off = uio.uio_offset;
	if (got != nullptr)
		*got = len - (size_t)uio.uio_resid;
	return error;
}

uint32_t
tsup_fnv(const void *p, size_t n)
{
	const uint8_t *b = (const uint8_t *)p;
	uint32_t h = 2166136261u;
	for (size_t i = 0; i < n; i++)
		h = (h ^ b[i]) * 16777619u;
	return h;
}
