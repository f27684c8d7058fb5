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
			uint32_t _addr;	// the faulting address
			int32_t	 _trap;	// machine trap value
			int32_t	 _trap2;
			int32_t	 _trap3;
		} _fault;
		int32_t	 _pad[5];
	} _reason;
};
static_assert(sizeof(struct _ksiginfo) == 32);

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

enum : uint32_t {
	KSI_TRAP = 0x1,		// caused by a trap
};

#define ksi_signo	ksi_info._signo
#define ksi_code	ksi_info._code
#define ksi_errno	ksi_info._errno
#define ksi_addr	ksi_info._reason._fault._addr
#define ksi_trap	ksi_info._reason._fault._trap

inline void
KSI_INIT_TRAP(ksiginfo_t *ksi)
{
	*ksi = ksiginfo_t{};
	ksi->ksi_flags = KSI_TRAP;
}

// si_code values of the machine signals.
enum : int {
	ILL_ILLOPC = 1,		// illegal opcode
	ILL_ILLTRP = 4,		// illegal trap
	SEGV_MAPERR = 1,	// address not mapped
	SEGV_ACCERR = 2,	// invalid permissions
	BUS_ADRALN = 1,		// invalid alignment
	BUS_ADRERR = 2,		// non-existent address
	TRAP_BRKPT = 1,		// breakpoint
	SI_NOINFO = 32767,
};

#endif
