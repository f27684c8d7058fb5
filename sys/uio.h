#ifndef _SYS_UIO_H_
#define _SYS_UIO_H_

// The description of an I/O request: a vector of segments and where the
// transfer stands, and the routines that move data between it and a
// kernel buffer.

#include "sys/types.h"

struct vmspace;
struct proc;

// A segment inside the kernel: host-word base and length.
struct iovec {
	void	*iov_base;
	size_t	iov_len;
};

// A segment as user programs lay it out.
struct iovec32 {
	uint32_t iov_base;
	uint32_t iov_len;
};
static_assert(sizeof(struct iovec32) == 8);

enum uio_rw : int {
	UIO_READ = 0,
	UIO_WRITE = 1,
};

// Where the buffer of vn_rdwr and the path helpers lives.
enum uio_seg : int {
	UIO_USERSPACE = 0,
	UIO_SYSSPACE = 1,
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

// File-operation flags of fo_read and fo_write.
constexpr int FOF_UPDATE_OFFSET = 0x1, FOF_IOV_SYSSPACE = 0x100;

// The kernel's own address space is process 0's.
bool	vmspace_is_kernel(const struct vmspace *);

int	uiomove(void *, size_t, struct uio *);
int	uiomove_frombuf(void *, size_t, struct uio *);
int	ureadc(int, struct uio *);
void	uio_setup_sysspace(struct uio *);
int	copyin_vmspace(struct vmspace *, const void *, void *, size_t);
int	copyout_vmspace(struct vmspace *, const void *, void *, size_t);
int	copyin_proc(struct proc *, const void *, void *, size_t);
int	copyout_proc(struct proc *, const void *, void *, size_t);
int	ioctl_copyin(int, const void *, void *, size_t);
int	ioctl_copyout(int, const void *, void *, size_t);

#endif
