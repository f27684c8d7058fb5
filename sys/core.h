#ifndef _SYS_CORE_H_
#define _SYS_CORE_H_

// Core files: the name rules and the writer state shared by the
// executable formats' core writers.

#include "sys/types.h"
#include "sys/uio.h"

struct lwp;
struct vnode;
struct kauth_cred;

// What a format's writer gets: where the core goes and how far it is.
struct coredump_iostate {
	struct lwp *io_lwp;
	struct vnode *io_vp;
	struct kauth_cred *io_cred;
	off_t io_offset;
};

// The process-information note's descriptor (type 1, "Zorvex-CORE").
struct zorvex_elfcore_procinfo {
	int32_t cpi_version;
	int32_t cpi_cpisize;
	int32_t cpi_signo;
	int32_t cpi_sigcode;
	uint32_t cpi_sigpend[4];
	uint32_t cpi_sigmask[4];
	uint32_t cpi_sigignore[4];
	uint32_t cpi_sigcatch[4];
	int32_t cpi_pid;
	int32_t cpi_ppid;
	int32_t cpi_pgrp;
	int32_t cpi_sid;
	uint32_t cpi_ruid, cpi_euid, cpi_svuid;
	uint32_t cpi_rgid, cpi_egid, cpi_svgid;
	int32_t cpi_nlwps;
	char cpi_name[32];
	int32_t cpi_siglwp;
};
static_assert(sizeof(struct zorvex_elfcore_procinfo) == 160);
static_assert(offsetof(struct zorvex_elfcore_procinfo, cpi_pid) == 80);
static_assert(offsetof(struct zorvex_elfcore_procinfo, cpi_ruid) == 96);
static_assert(offsetof(struct zorvex_elfcore_procinfo, cpi_rgid) == 108);
static_assert(offsetof(struct zorvex_elfcore_procinfo, cpi_name) == 124);
static_assert(offsetof(struct zorvex_elfcore_procinfo, cpi_siglwp) == 156);

#define ELF_NOTE_ZORVEX_CORE_NAME "Zorvex-CORE"
enum : uint32_t {
	ET_CORE = 4,
	PT_NOTE = 4,
	ELF_NOTE_ZORVEX_CORE_PROCINFO = 1,
	ELF_NOTE_ZORVEX_REGS = 33,
	ELF_NOTE_ZORVEX_FPREGS = 35,
};

// The hook sigexit and ptrace dump through; ENOSYS until the core-dump
// code is initialised.
extern int (*coredump_vec)(struct lwp *, const char *);
int	coredump(struct lwp *, const char *);
int	coredump_modcmd(int, void *);
int	coredump_write(struct coredump_iostate *, enum uio_seg, const void *, size_t);
off_t	coredump_offset(const struct coredump_iostate *);
int	coredump_elf32(struct lwp *, void *);

// The native core file: a header, then segments, each a header and its
// bytes. The magic words are in network order, the rest in the machine's.
enum : uint32_t {
	CORE_MID_ARM6 = 0x8F,
	COREMAGIC = 0x0147,
	CORESEGMAGIC = 0x0148,
	CORE_CPU = 1,
	CORE_DATA = 2,
	CORE_STACK = 4,
	CORE_MAXCOMLEN = 16,
};

struct core {
	uint32_t c_midmag;	// flags, machine, COREMAGIC
	uint16_t c_hdrsize;
	uint16_t c_seghdrsize;
	uint32_t c_nseg;	// the CPU segment and the memory regions
	char c_name[CORE_MAXCOMLEN + 1];
	uint8_t c_pad[3];
	uint32_t c_signo;
	uint32_t c_ucode;
	uint32_t c_cpusize;
	uint32_t c_tsize;
	uint32_t c_dsize;
	uint32_t c_ssize;
};
static_assert(sizeof(struct core) == 56);
static_assert(offsetof(struct core, c_name) == 12);
static_assert(offsetof(struct core, c_signo) == 32);
static_assert(offsetof(struct core, c_cpusize) == 40);
static_assert(offsetof(struct core, c_ssize) == 52);

struct coreseg {
	uint32_t c_midmag;	// flag << 26 | machine << 16 | CORESEGMAGIC
	uint32_t c_addr;
	uint32_t c_size;
};
static_assert(sizeof(struct coreseg) == 12);
static_assert(offsetof(struct coreseg, c_size) == 8);

inline constexpr uint32_t
core_midmag(uint32_t flags, uint32_t mid, uint32_t magic)
{
	const uint32_t v = flags << 26 | mid << 16 | magic;
	return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}

// Without a cookie: the header's machine fields and one more segment;
// with one: the CPU segment written.
int	cpu_coredump(struct lwp *, struct coredump_iostate *, struct core *);
int	coredump_zorvex(struct lwp *, void *);
struct proc;
struct coredump_segment;
// The map walk's callbacks; their cookie is the writer's state.
int	coredump_countsegs_zorvex(struct proc *, void *, struct coredump_segment *);
int	coredump_writesegs_zorvex(struct proc *, void *, struct coredump_segment *);

#endif
