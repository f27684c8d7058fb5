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

#endif
