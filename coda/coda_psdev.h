#pragma once
// The vcoda device: four units, each a channel to one user-level cache
// manager, with a queue of requests not yet read and one awaiting replies.

#include "sys/types.h"
#include "sys/queue.h"
#include "sys/select.h"
#include "sys/condvar.h"

struct mount;
struct vnode;

inline constexpr int NVCODA = 4;
inline constexpr int CODA_KERNEL_VERSION = 3;
inline constexpr size_t CODA_DOWNCALL_SIZE = 128;

// Message heads (little-endian words).
struct coda_in_hdr {
	uint32_t opcode;
	uint32_t unique;
	int32_t	pid;
	int32_t	pgid;
	uint32_t uid;
};
static_assert(sizeof(struct coda_in_hdr) == 20);

struct coda_out_hdr {
	uint32_t opcode;
	uint32_t unique;
	int32_t	result;
};
static_assert(sizeof(struct coda_out_hdr) == 12);

struct coda_fid {
	uint32_t opaque[4];
};
static_assert(sizeof(struct coda_fid) == 16);

enum : uint32_t {
	CODA_ROOT = 2, CODA_OPEN = 4, CODA_CLOSE = 5, CODA_IOCTL = 6, CODA_GETATTR = 7,
	CODA_SETATTR = 8, CODA_ACCESS = 9, CODA_LOOKUP = 10, CODA_CREATE = 11, CODA_REMOVE = 12,
	CODA_LINK = 13, CODA_RENAME = 14, CODA_MKDIR = 15, CODA_RMDIR = 16, CODA_SYMLINK = 18,
	CODA_READLINK = 19, CODA_FSYNC = 20, CODA_SIGNAL = 23, CODA_REPLACE = 24,
	CODA_FLUSH = 25, CODA_PURGEUSER = 26, CODA_ZAPFILE = 27, CODA_ZAPDIR = 28,
	CODA_PURGEFID = 30, CODA_STATFS = 34, CODA_NCALLS = 35,
};

enum : u_long {
	CODA_IOC_RESIZE = 0x80086301, CODA_IOC_STATS = 0x20006302, CODA_IOC_PRINT = 0x20006303,
	CODA_IOC_KERNEL_VERSION = 0xc004630a,
};

enum : uint16_t { VM_READ = 0x1, VM_REPLIED = 0x2 };

struct coda_pending_msg {
	TAILQ_ENTRY(coda_pending_msg) vm_chain;
	uint8_t	*vm_data;
	uint16_t vm_flags;
	uint16_t vm_inSize;
	uint16_t vm_outSize;
	uint16_t vm_opcode;
	uint32_t vm_unique;
	kcondvar_t vm_cv;
};
TAILQ_HEAD(coda_msgq, coda_pending_msg);

struct coda_channel {
	uint32_t vc_seq;
	int	vc_open;
	struct selinfo vc_selproc;
	struct coda_msgq vc_requests;
	struct coda_msgq vc_replies;
};

struct coda_mount_info {
	struct vnode *mi_rootvp;
	struct mount *mi_vfsp;
	struct coda_channel mi_vcomm;
	int	mi_started;
};

extern struct coda_mount_info coda_mnttbl[NVCODA];
extern const struct cdevsw vcoda_cdevsw;

struct coda_clstat_t {
	int	ncalls;
	int	reqs[CODA_NCALLS];
};
extern struct coda_clstat_t coda_clstat;

void	vcodaattach(int);
int	coda_call(struct coda_mount_info *, int, int *, void *);
// A downcall's record (opcode, unique, body) once the device has it; the
// node table and name cache forget what it names.
int	handleDownCall(int, uint8_t *);
