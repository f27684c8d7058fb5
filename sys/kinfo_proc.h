/*
 * Defines the byte layouts in which process state is handed to programs, together with the
 * selector numbers of those queries. Two formats exist side by side: kinfo_proc2 is a single flat
 * record with 64-bit address fields, while kinfo_proc32 joins a proc32 to an eproc32 whose address
 * fields are 32 bits wide. Size and offset assertions tie both formats to fixed positions, so an
 * edit that shifts a checked field stops the build.
 */
#ifndef _SYS_KINFO_PROC_H_
#define _SYS_KINFO_PROC_H_

// The records of the process-table queries (kern.proc, kern.proc2): fixed
// little-endian layouts that programs read, pointers widened to 64 bits.

#include "sys/types.h"
#include "sys/proc.h"

// Several separate number spaces share this enum, so values repeat: 1 is both KERN_PROC_PID and
// KERN_PROC_ARGV, and only the position in the query tells them apart. The KI_ values are array
// lengths inside kinfo_proc2, so changing one moves each later field.
enum : int {
	KERN_PROC = 14,
	KERN_PROC2 = 47,
	KERN_PROC_ARGS = 48,
	KERN_PROC_ALL = 0,
	KERN_PROC_PID = 1,
	KERN_PROC_PGRP = 2,
	KERN_PROC_SESSION = 3,
	KERN_PROC_TTY = 4,
	KERN_PROC_UID = 5,
	KERN_PROC_RUID = 6,
	KERN_PROC_GID = 7,
	KERN_PROC_RGID = 8,
	KERN_PROC_TTY_NODEV = -1,
	KERN_PROC_TTY_REVOKE = -2,
	KERN_PROC_ARGV = 1,
	KERN_PROC_NARGV = 2,
	KERN_PROC_ENV = 3,
	KERN_PROC_NENV = 4,
	KI_NGROUPS = 16,
	KI_MAXCOMLEN = 24,
	KI_WMESGLEN = 8,
	KI_MAXLOGNAME = 24,
	KI_MAXEMULLEN = 16,
};

struct kinfo_proc2 {
	uint64_t p_forw, p_back, p_paddr, p_addr;
	uint64_t p_fd, p_cwdi, p_stats, p_limit, p_vmspace, p_sigacts;
	uint64_t p_sess, p_tsess, p_ru;
	int32_t p_eflag, p_exitsig, p_flag, p_pid, p_ppid, p_sid, p__pgid, p_tpgid;
	uint32_t p_uid, p_ruid, p_gid, p_rgid;
	// Sixteen 4-byte slots fill offsets 152 to 216, whatever count p_ngroups gives.
	uint32_t p_groups[KI_NGROUPS];
	int16_t p_ngroups, p_jobc;
	uint32_t p_tdev;
	uint32_t p_estcpu, p_rtime_sec, p_rtime_usec;
	int32_t p_cpticks;
	uint32_t p_pctcpu, p_swtime, p_slptime;
	int32_t p_schedflags;
	uint64_t p_uticks, p_sticks, p_iticks;
	uint64_t p_tracep;
	int32_t p_traceflag, p_holdcnt;
	// Each set is four 32-bit words, room for 128 signals.
	uint32_t p_siglist[4], p_sigmask[4], p_sigignore[4], p_sigcatch[4];
	// Four single bytes and two 16-bit fields fill 360 to 368, so p_comm follows without a gap.
	int8_t p_stat;
	uint8_t p_priority, p_usrpri, p_nice;
	uint16_t p_xstat, p_acflag;
	char p_comm[KI_MAXCOMLEN];
	char p_wmesg[KI_WMESGLEN];
	uint64_t p_wchan;
	char p_login[KI_MAXLOGNAME];
	int32_t p_vm_rssize, p_vm_tsize, p_vm_dsize, p_vm_ssize;
	int64_t p_uvalid;
	uint32_t p_ustart_sec, p_ustart_usec;
	uint32_t p_uutime_sec, p_uutime_usec;
	uint32_t p_ustime_sec, p_ustime_usec;
	uint64_t p_uru_maxrss, p_uru_ixrss, p_uru_idrss, p_uru_isrss, p_uru_minflt, p_uru_majflt,
	    p_uru_nswap, p_uru_inblock, p_uru_oublock, p_uru_msgsnd, p_uru_msgrcv, p_uru_nsignals;
	uint64_t p_uru_nvcsw, p_uru_nivcsw;
	uint32_t p_uctime_sec, p_uctime_usec;
	uint64_t p_cpuid;
	uint64_t p_realflag;
	uint64_t p_nlwps, p_nrlwps, p_realstat;
	uint32_t p_svuid, p_svgid;
	char p_ename[KI_MAXEMULLEN];
	int64_t p_vm_vsize, p_vm_msize;
} __attribute__((packed, aligned(8)));
static_assert(sizeof(struct kinfo_proc2) == 680);
// The size alone would miss two fields trading places, hence the offsets. A swap of equal-sized
// neighbours between checked fields, such as p_uid and p_ruid, still compiles but changes what
// programs read.
static_assert(offsetof(struct kinfo_proc2, p_eflag) == 104);
static_assert(offsetof(struct kinfo_proc2, p_pid) == 116);
static_assert(offsetof(struct kinfo_proc2, p_groups) == 152);
static_assert(offsetof(struct kinfo_proc2, p_ngroups) == 216);
static_assert(offsetof(struct kinfo_proc2, p_tdev) == 220);
static_assert(offsetof(struct kinfo_proc2, p_uticks) == 256);
static_assert(offsetof(struct kinfo_proc2, p_tracep) == 280);
static_assert(offsetof(struct kinfo_proc2, p_siglist) == 296);
static_assert(offsetof(struct kinfo_proc2, p_stat) == 360);
static_assert(offsetof(struct kinfo_proc2, p_comm) == 368);
static_assert(offsetof(struct kinfo_proc2, p_wmesg) == 392);
static_assert(offsetof(struct kinfo_proc2, p_login) == 408);
static_assert(offsetof(struct kinfo_proc2, p_vm_rssize) == 432);
static_assert(offsetof(struct kinfo_proc2, p_uvalid) == 448);
static_assert(offsetof(struct kinfo_proc2, p_uru_maxrss) == 480);
static_assert(offsetof(struct kinfo_proc2, p_uru_nvcsw) == 576);
static_assert(offsetof(struct kinfo_proc2, p_uctime_sec) == 592);
static_assert(offsetof(struct kinfo_proc2, p_cpuid) == 600);
static_assert(offsetof(struct kinfo_proc2, p_realstat) == 632);
static_assert(offsetof(struct kinfo_proc2, p_svuid) == 640);
static_assert(offsetof(struct kinfo_proc2, p_ename) == 648);
static_assert(offsetof(struct kinfo_proc2, p_vm_vsize) == 664);

// The extension record after the process record in kern.proc.
struct eproc32 {
	uint32_t e_paddr;
	uint32_t e_sess;
	uint32_t e_pcred[6];
	uint32_t e_ucred[20];
	uint8_t e_vm[216];
	int32_t e_ppid;
	int32_t e_pgid;
	int16_t e_jobc;
	// Keeps e_tdev 4-byte aligned: e_jobc ends at 338, and these two bytes bring the offset to
	// 340.
	int16_t e_pad0;
	uint32_t e_tdev;
	int32_t e_tpgid;
	uint32_t e_tsess;
	char e_wmesg[8];
	int32_t e_xsize;
	int16_t e_xrssize, e_xccount, e_xswrss;
	// Three 16-bit fields from 364 end at 370, so this fills up to e_flag at 372.
	int16_t e_pad1;
	int32_t e_flag;
	// Shorter than p_login: 16 bytes here against KI_MAXLOGNAME's 24.
	char e_login[16];
	int32_t e_sid;
	uint32_t e_spare[3];
};
static_assert(sizeof(struct eproc32) == 408);
static_assert(offsetof(struct eproc32, e_vm) == 112);
static_assert(offsetof(struct eproc32, e_ppid) == 328);
static_assert(offsetof(struct eproc32, e_tdev) == 340);
static_assert(offsetof(struct eproc32, e_wmesg) == 352);
static_assert(offsetof(struct eproc32, e_flag) == 372);
static_assert(offsetof(struct eproc32, e_login) == 376);
static_assert(offsetof(struct eproc32, e_sid) == 392);

struct kinfo_proc32 {
	struct proc32 kp_proc;
	struct eproc32 kp_eproc;
};
// With eproc32 at 408 bytes, kp_eproc starts at 440, so a change in proc32's size breaks this
// check too.
static_assert(sizeof(struct kinfo_proc32) == 848);

// A process can have several LWPs, each with its own wait message and CPU, while a record has room
// for one of each.
struct lwp *proc_active_lwp(struct proc *);
int	copy_procargs(struct proc *, int, size_t *,
	    int (*)(void *, const void *, size_t, size_t), void *);
void	procinit_sysctl(void);

#endif
