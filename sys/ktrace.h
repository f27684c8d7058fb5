#ifndef _SYS_KTRACE_H_
#define _SYS_KTRACE_H_

// Kernel tracing: the trace-file records, the facility bits and the
// recording points.

#include "sys/types.h"
#include "sys/signal.h"

struct lwp;
struct proc;
struct file;
struct uio;
struct iovec;
struct ktr_desc;
typedef struct ksiginfo ksiginfo_t;

// Operations word of ktrace and fktrace.
enum : int {
	KTROP_SET = 0,
	KTROP_CLEAR = 1,
	KTROP_CLEARFILE = 2,
	KTROP_MASK = 0x3,
	KTRFLAG_DESCEND = 4,
};

// Record types; facility n is bit 1 << n.
enum : int {
	KTR_SYSCALL = 1,
	KTR_SYSRET = 2,
	KTR_NAMEI = 3,
	KTR_GENIO = 4,
	KTR_PSIG = 5,
	KTR_CSW = 6,
	KTR_EMUL = 7,
	KTR_USER = 8,
	KTR_EXEC_ARG = 10,
	KTR_EXEC_ENV = 11,
	KTR_SAUPCALL = 13,
	KTR_MIB = 14,
	KTR_EXEC_FD = 15,
};
#define KTRFAC(t) (1 << (t))

enum : int {
	KTRFAC_VER_MASK = 0x0f000000,
	KTRFAC_VER_SHIFT = 24,
	KTRFAC_TRC_EMUL = 0x10000000,
	KTRFAC_INHERIT = 0x40000000,
	KTRFAC_PERSISTENT = (int)0x80000000,
	KTRFAC_FACS = 0x00ffffff,
	KTRFAC_VERSION_CURRENT = 2,
};

enum : int { KTR_USER_MAXIDLEN = 20, KTR_USER_MAXLEN = 2048 };

// The header as the trace file holds it, version 2 (48 bytes).
struct ktr_header {
	int32_t ktr_len;
	int16_t ktr_type;
	int16_t ktr_version;
	int32_t ktr_pid;
	char ktr_comm[17];
	char ktr_pad[3];
	int64_t ktr_sec;
	int32_t ktr_nsec;
	int32_t ktr_lid;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct ktr_header) == 48);
static_assert(offsetof(struct ktr_header, ktr_sec) == 32);
static_assert(offsetof(struct ktr_header, ktr_lid) == 44);

// Versions 0 and 1 (44 bytes): 32-bit seconds, then microseconds and a
// zero word (0) or nanoseconds and the LWP id (1).
struct ktr_header_v01 {
	int32_t ktr_len;
	int16_t ktr_type;
	int16_t ktr_version;
	int32_t ktr_pid;
	char ktr_comm[17];
	char ktr_pad[3];
	int32_t ktr_sec;
	int32_t ktr_frac;
	int32_t ktr_lid;
};
static_assert(sizeof(struct ktr_header_v01) == 44);

struct ktr_genio {
	int32_t ktr_fd;
	int32_t ktr_rw;
};
static_assert(sizeof(struct ktr_genio) == 8);

extern u_int ktrace_on;

void	ktrinit(void);
void	ktrderef(struct proc *);
void	ktradref(struct proc *);
int	ktrderefall(struct ktr_desc *, int);
void	ktrace_fork(struct proc *, struct proc *);
bool	ktr_point(int);

void	ktr_syscall(register_t, const register_t *, int);
void	ktr_sysret(register_t, int, register_t *);
void	ktr_namei(const char *, size_t);
void	ktr_namei2(const char *, size_t, const char *, size_t);
void	ktr_genio(int, int, const void *, size_t, int);
void	ktr_geniov(int, int, struct iovec *, size_t, int);
void	ktr_mibio(int, int, const void *, size_t, int);
void	ktr_psig(int, uint32_t, const sigset_t *, const ksiginfo_t *);
void	ktr_csw(int, int);
// An upcall: type, events, interrupted, the pointer array's and the
// argument's user addresses, then 1 + events + interrupted activation slots.
void	ktr_saupcall(struct lwp *, int, int, int, uint32_t, uint32_t, const void *);
void	ktr_emul(void);
int	ktruser(const char *, const void *, size_t, int);
void	ktr_kuser(const char *, const void *, size_t);
void	ktr_execarg(const void *, size_t);
void	ktr_execenv(const void *, size_t);
void	ktr_mib(const int *, u_int);
void	ktr_execfd(int, u_int);

#endif
