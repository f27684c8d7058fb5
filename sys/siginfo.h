#ifndef _SYS_SIGINFO_H_
#define _SYS_SIGINFO_H_

// What a signal carries: the user-visible record and the kernel's queued
// form of it.

#include "sys/types.h"
#include "sys/queue.h"

// The information part (32 bytes on the board).
struct _ksiginfo {
	int32_t	 _signo;
	int32_t	 _code;
	int32_t	 _errno;
	union {
		struct {
			int32_t	 _pid;
			uint32_t _uid;
			int32_t	 _value;
		} _rt;
		struct {
			int32_t	 _pid;
			uint32_t _uid;
			int32_t	 _status;
			int32_t	 _utime;
			int32_t	 _stime;
		} _child;
		struct {
			uint32_t _addr;	// the faulting address
			int32_t	 _trap;	// machine trap value
			int32_t	 _trap2;
			int32_t	 _trap3;
		} _fault;
		struct {
			int32_t	 _band;
			int32_t	 _fd;
		} _poll;
		int32_t	 _pad[5];
	} _reason;
};
static_assert(sizeof(struct _ksiginfo) == 32);
static_assert(offsetof(struct _ksiginfo, _reason) == 12);

typedef union {
	char		 si_pad[128];
	struct _ksiginfo _info;
} siginfo_t;
static_assert(sizeof(siginfo_t) == 128);

// A signal as the kernel queues it.
typedef struct ksiginfo {
	uint32_t	 ksi_flags;	// KSI_*
	TAILQ_ENTRY(ksiginfo) ksi_list;
	struct _ksiginfo ksi_info;
	lwpid_t		 ksi_lid;	// the target LWP, or 0
} ksiginfo_t;

typedef TAILQ_HEAD(ksiginfoq, ksiginfo) ksiginfoq_t;

enum : uint32_t {
	KSI_TRAP = 0x1,		// caused by a trap
	KSI_EMPTY = 0x2,	// no information beyond the number
	KSI_QUEUED = 0x4,	// on a pending queue
	KSI_FROMPOOL = 0x8,	// from the pool; only these are freed
};

#define ksi_signo	ksi_info._signo
#define ksi_code	ksi_info._code
#define ksi_errno	ksi_info._errno
#define ksi_addr	ksi_info._reason._fault._addr
#define ksi_trap	ksi_info._reason._fault._trap
#define ksi_pid		ksi_info._reason._rt._pid
#define ksi_uid		ksi_info._reason._rt._uid
#define ksi_value	ksi_info._reason._rt._value
#define ksi_status	ksi_info._reason._child._status
#define ksi_utime	ksi_info._reason._child._utime
#define ksi_stime	ksi_info._reason._child._stime
#define ksi_band	ksi_info._reason._poll._band
#define ksi_fd		ksi_info._reason._poll._fd

inline void
KSI_INIT(ksiginfo_t *ksi)
{
	*ksi = ksiginfo_t{};
}

inline void
KSI_INIT_EMPTY(ksiginfo_t *ksi)
{
	*ksi = ksiginfo_t{};
	ksi->ksi_flags = KSI_EMPTY;
}

inline void
KSI_INIT_TRAP(ksiginfo_t *ksi)
{
	*ksi = ksiginfo_t{};
	ksi->ksi_flags = KSI_TRAP;
}

inline bool
KSI_EMPTY_P(const ksiginfo_t *ksi)
{
	return (ksi->ksi_flags & KSI_EMPTY) != 0;
}

inline bool
KSI_TRAP_P(const ksiginfo_t *ksi)
{
	return (ksi->ksi_flags & KSI_TRAP) != 0;
}

// si_code values.
enum : int {
	SI_USER = 0,		// kill
	SI_QUEUE = -1,		// sigqueueinfo
	SI_LWP = -5,		// _lwp_kill
	ILL_ILLOPC = 1,		// illegal opcode
	ILL_ILLTRP = 4,		// illegal trap
	SEGV_MAPERR = 1,	// address not mapped
	SEGV_ACCERR = 2,	// invalid permissions
	BUS_ADRALN = 1,		// invalid alignment
	BUS_ADRERR = 2,		// non-existent address
	TRAP_BRKPT = 1,		// breakpoint
	CLD_EXITED = 1,
	CLD_KILLED = 2,
	CLD_DUMPED = 3,
	CLD_STOPPED = 5,
	CLD_CONTINUED = 6,
	SI_NOINFO = 32767,
};

#endif
