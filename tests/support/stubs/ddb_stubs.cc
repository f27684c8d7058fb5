// What the debugger asks of the kernel it inspects, for a test that links
// the debugger alone: no processes, no message buffer, no symbol table, no
// kernel map; the owners' printers and "whatis" searches print nothing.

#include "sys/types.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/signalvar.h"
#include "sys/msgbuf.h"
#include "sys/evcnt.h"
#include "sys/buf.h"
#include "sys/namei.h"
#include "sys/pool.h"
#include "sys/vmem.h"
#include "sys/mbuf.h"
#include "sys/lock.h"
#include "sys/module.h"
#include "sys/mqueue.h"
#include "sys/callout.h"
#include "sys/sched.h"
#include "sys/aio.h"
#include "sys/ksyms.h"
#include "sys/sysctl.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"
#include "uvm/uvm_meter.h"
#include "uvm/uvm_pmap.h"

using db_pr_t = void (*)(const char *, ...);

// Weak, so a test that also links a strong definition of one of these names gets that one without
// a duplicate-symbol error. With no initializer, static storage is zeroed.
__attribute__((weak)) struct proclist allproc;
__attribute__((weak)) struct lwplist alllwp;
__attribute__((weak)) kmutex_t *proc_lock;
__attribute__((weak)) struct kern_msgbuf *msgbufp;
__attribute__((weak)) int msgbufenabled;
// An empty tail queue is not all zeroes: its tail pointer must hold the address of the head's own
// first field, or the first insertion at the tail would write through null.
__attribute__((weak)) struct evcntlist allevents = TAILQ_HEAD_INITIALIZER(allevents);
__attribute__((weak)) struct vm_map *kernel_map;

// Misses for every pid, 0 included, which agrees with an allproc that starts empty.
__attribute__((weak)) struct proc *
proc_find_raw(pid_t)
{
	return nullptr;
}

__attribute__((weak)) struct proc *
proc_find(pid_t)
{
	return nullptr;
}

// The signal is dropped, and with no return value the caller cannot tell.
__attribute__((weak)) void
kpsignal2(struct proc *, ksiginfo_t *)
{
}

// The value pointer is not written, so a caller has to test for the non-zero return before it
// reads the result.
__attribute__((weak)) int
ksyms_getval_unlocked(const char *, const char *, unsigned long *, int)
{
	return ENOENT;
}

// Neither name pointer is set on this failure.
__attribute__((weak)) int
ksyms_getname(const char **, const char **, vaddr_t, int)
{
	return ENOENT;
}

__attribute__((weak)) struct ksyms_symtab *
ksyms_get_mod(const char *)
{
	return nullptr;
}

__attribute__((weak)) int
ksyms_sift(char *, char *, int)
{
	return ENOENT;
}

// Fails without storing a node through either output pointer, and the variable arguments are not
// read.
__attribute__((weak)) int
sysctl_createv(struct sysctllog **, int, const struct sysctlnode **, const struct sysctlnode **,
    int, int, const char *, const char *, sysctlfn, uint64_t, void *, size_t, ...)
{
	return EOPNOTSUPP;
}

// Permissions stay as they were, so a caller asking for write access before it patches memory
// gains none here.
__attribute__((weak)) void
pmap_protect(pmap_t, vaddr_t, vaddr_t, vm_prot_t)
{
}

__attribute__((weak)) void
pmap_update(pmap_t)
{
}

// The print callback is never called, so even a null one would do. Parameter types have to match
// the headers': under C++ linkage a differing list defines an overload, and the debugger's call
// stays unresolved.
__attribute__((weak)) void vfs_buf_print(struct buf *, bool, db_pr_t) {}
__attribute__((weak)) void vfs_vnode_print(struct vnode *, bool, db_pr_t) {}
__attribute__((weak)) void vfs_mount_print(struct mount *, bool, db_pr_t) {}
__attribute__((weak)) void namecache_print(struct vnode *, db_pr_t) {}
__attribute__((weak)) void uvm_map_printit(struct vm_map *, bool, db_pr_t) {}
__attribute__((weak)) void uvm_object_printit(struct uvm_object *, bool, db_pr_t) {}
__attribute__((weak)) void uvm_page_printit(struct vm_page *, bool, db_pr_t) {}
__attribute__((weak)) void uvm_page_printall(db_pr_t) {}
__attribute__((weak)) void uvmexp_print(db_pr_t) {}
__attribute__((weak)) void uvm_whatis(uintptr_t, db_pr_t) {}
__attribute__((weak)) void pool_printit(struct pool *, const char *, db_pr_t) {}
__attribute__((weak)) void pool_printall(const char *, db_pr_t) {}
__attribute__((weak)) void pool_whatis(uintptr_t, db_pr_t) {}
__attribute__((weak)) void vmem_print(uintptr_t, const char *, db_pr_t) {}
__attribute__((weak)) void vmem_printall(const char *, db_pr_t) {}
__attribute__((weak)) void vmem_whatis(uintptr_t, db_pr_t) {}
__attribute__((weak)) void m_print(const struct mbuf *, const char *, db_pr_t) {}
__attribute__((weak)) void lockdebug_lock_print(void *, db_pr_t) {}
__attribute__((weak)) void mqueue_print_list(db_pr_t) {}
__attribute__((weak)) void module_print_list(db_pr_t) {}
__attribute__((weak)) void module_whatis(uintptr_t, db_pr_t) {}
__attribute__((weak)) void db_show_callout(db_pr_t) {}
__attribute__((weak)) void sched_print_runqueue(db_pr_t) {}
__attribute__((weak)) void aio_print_jobs(db_pr_t) {}
