// What the kernel's core asks of its neighbours, for a test that links the
// core without them: no user memory (EFAULT), no clock (time 0), and no
// per-CPU parts of the pools, select and the name cache to set up; no
// event notes, no symbol table, no idle-time page
// zeroing, no profiling.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/pool.h"
#include "sys/select.h"
#include "sys/namei.h"
#include "sys/event.h"
#include "sys/ksyms.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "uvm/uvm_extern.h"

__attribute__((weak)) volatile time_t time_second;

__attribute__((weak)) int
copyin(const void *, void *, size_t)
{
	return EFAULT;
}

__attribute__((weak)) int
copyout(const void *, void *, size_t)
{
	return EFAULT;
}

__attribute__((weak)) void
pool_cache_cpu_init(struct cpu_info *)
{
}

__attribute__((weak)) void
selsysinit(struct cpu_info *)
{
}

__attribute__((weak)) void
cache_cpu_init(struct cpu_info *)
{
}

__attribute__((weak)) void
knote_fdclose(int)
{
}

__attribute__((weak)) int
ksyms_getval(const char *, const char *, unsigned long *, int)
{
	return ENOENT;
}

__attribute__((weak)) void
uvm_pageidlezero(void)
{
}

__attribute__((weak)) void
addupc_intr(struct lwp *, vaddr_t)
{
}
