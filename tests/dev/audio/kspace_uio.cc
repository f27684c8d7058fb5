// The descriptor layer's copy for tests whose transfers are all in kernel
// space, without its address spaces.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "lib/libkern/libkern.h"

int
uiomove(void *buf, size_t n, struct uio *uio)
{
	while (n > 0 && uio->uio_resid > 0) {
		struct iovec *iov = uio->uio_iov;
		size_t cnt = iov->iov_len;
		if (cnt == 0) {
			uio->uio_iov++;
			uio->uio_iovcnt--;
			continue;
		}
		if (cnt > n)
			cnt = n;
		if (uio->uio_rw == UIO_READ)
			memcpy(iov->iov_base, buf, cnt);
		else
			memcpy(buf, iov->iov_base, cnt);
		iov->iov_base = (char *)iov->iov_base + cnt;
		iov->iov_len -= cnt;
		uio->uio_resid -= (int)cnt;
		uio->uio_offset += (off_t)cnt;
		buf = (char *)buf + cnt;
		n -= cnt;
	}
	return 0;
}
