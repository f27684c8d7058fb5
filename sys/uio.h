#ifndef _SYS_UIO_H_
#define _SYS_UIO_H_

// The description of an I/O request: a vector of segments and where the
// transfer stands. Only the record and its direction for now; the copy
// routines come with the I/O system calls.

#include "sys/types.h"

struct vmspace;

struct iovec {
	void	*iov_base;
	size_t	iov_len;
};

enum uio_rw : int {
	UIO_READ = 0,
	UIO_WRITE = 1,
};

struct uio {
	struct iovec *uio_iov;
	int	uio_iovcnt;
	off_t	uio_offset;
	int	uio_resid;
	enum uio_rw uio_rw;
	struct vmspace *uio_vmspace;
};

constexpr int UIO_SMALLIOV = 8;
constexpr int IOV_MAX = 1024;

#endif
