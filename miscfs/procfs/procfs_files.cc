// The contents of procfs's files: the native process files (status,
// cmdline, map, mem, regs, ctl, notes, emul, descriptors) and the
// Linux-compatible system and process files.

#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/conf.h"
#include "sys/cpu.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kauth.h"
#include "sys/kinfo_proc.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/ptrace.h"
#include "sys/resource.h"
#include "sys/sched.h"
#include "sys/signalvar.h"
#include "sys/syscallvar.h"
#include "sys/sysctl.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/tty.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"
#include "miscfs/procfs/procfs.h"
#include "kern/init_main.h"
#include "kern/vfs_getcwd.h"
#include "kern/vfs_syscalls.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"

namespace {

// Produces the data behind procfs files and carries out the commands written to them. As a rule a
// text file is formatted whole into a stack or kmem buffer, and uiomove_frombuf then picks out the
// part at the uio's offset, so a later read builds the text anew. Code that needs both process
// locks takes proc_lock before p_lock and drops them in reverse order, before copying to the
// reader. Control writes pass through vfs_getuserstr and a name table. Memory, registers and
// descriptors are handed on to the process and file layers.
constexpr size_t LBFSZ = 8192;

uint32_t
dev_major(dev_t d)
{
	// Bits 8 to 19 hold the major number: device 0x1203 gives 0x12, or 18.
	return (uint32_t)((d & 0xfff00) >> 8);
}

uint32_t
dev_minor(dev_t d)
{
	// The minor number is split: its low eight bits stay in place, and bits 20 and up move down by
	// 12 to sit above them, so 0x00101203 gives 0x103.
	return (uint32_t)((d & 0xff) | ((d & 0xfff00000) >> 12));
}

int
procfs_text(struct uio *uio, char *bf, size_t len)
{
	return uiomove_frombuf(bf, len, uio);
}

// The result is never null: a missing or unnamed emulation gets the fixed name, so the caller can
// compare and print it directly.
const char *
procfs_emul_name(struct lwp *curl)
{
	const struct emul *e = curl->l_proc->p_emul;
	return e != nullptr && e->e_name != nullptr ? e->e_name : "zorvex";
}

// The Linux view's times are in hundredths of a second.
unsigned long
hundredths(const struct rutimeval &t)
{
	// Microseconds are cut, not rounded: 2 s and 345678 us give 200 + 34 = 234.
	return (unsigned long)(t.tv_sec * 100 + t.tv_usec / 10000);
}

// A name and its number. Both tables end with a null name, which is where vfs_findname stops.
struct ctlname {
	const char *name;
	int	value;
};
constexpr int PFSCTL_ATTACH = 1, PFSCTL_DETACH = 2, PFSCTL_STEP = 3, PFSCTL_RUN = 4,
    PFSCTL_WAIT = 5;
const struct ctlname ctlnames[] = {
	{"attach", PFSCTL_ATTACH}, {"detach", PFSCTL_DETACH}, {"step", PFSCTL_STEP},
	{"run", PFSCTL_RUN}, {"wait", PFSCTL_WAIT}, {nullptr, 0},
};
// The lookup is exact, so names must be in lower case and without a sig prefix. Both abrt and iot
// give 6.
const struct ctlname signames[] = {
	{"hup", 1}, {"int", 2}, {"quit", 3}, {"ill", 4}, {"trap", 5}, {"abrt", 6}, {"iot", 6},
	{"emt", 7}, {"fpe", 8}, {"kill", 9}, {"bus", 10}, {"segv", 11}, {"sys", 12},
	{"pipe", 13}, {"alrm", 14}, {"term", 15}, {"urg", 16}, {"stop", 17}, {"tstp", 18},
	{"cont", 19}, {"chld", 20}, {"ttin", 21}, {"ttou", 22}, {"io", 23}, {"xcpu", 24},
	{"xfsz", 25}, {"vtalrm", 26}, {"prof", 27}, {"winch", 28}, {"info", 29},
	{"usr1", 30}, {"usr2", 31}, {nullptr, 0},
};

const struct ctlname *
vfs_findname(const struct ctlname *tbl, const char *word)
{
	for (; tbl->name != nullptr; tbl++)
		if (strcmp(tbl->name, word) == 0)
			return tbl;
	return nullptr;
}

bool
proc_gone(const struct proc *p)
{
	return p->p_stat == SZOMB || p->p_stat == SDYING || p->p_stat == SDEAD;
}

// Works in two steps under both locks: the first switch only checks the request, the second acts
// on it, so a refused command leaves the target unchanged. Both locks are released on each way
// out.
int
procfs_control(struct lwp *curl, struct lwp *l, int op, int sig, struct procfs_node *pfs)
{
	struct proc *curp = curl->l_proc;
	struct proc *p = l->l_proc;
	int error = 0;
	mutex_enter(proc_lock);
	mutex_enter(&p->p_lock);
	switch (op) {
	case PFSCTL_ATTACH:
		// A process cannot attach to itself, and one that is already traced keeps its tracer.
		// Authorization is asked only when these tests pass.
		if (p == curp)
			error = EINVAL;
		else if (p->p_slflag & PSL_TRACED)
			error = EBUSY;
		else
			error = kauth_authorize_process(curl->l_cred, KAUTH_PROCESS_PROCFS, p, pfs,
			    (void *)(intptr_t)KAUTH_REQ_PROCESS_PROCFS_CTL, nullptr);
		break;
	case PFSCTL_RUN:
	case PFSCTL_STEP:
	case PFSCTL_DETACH:
	case PFSCTL_WAIT:
		// These commands need an attachment made through procfs by this caller: an untraced target
		// gives EPERM, one traced by other means or under another parent gives EBUSY. Run and step
		// also need the target stopped and already waited for.
		if (!(p->p_slflag & PSL_TRACED))
			error = EPERM;
		else if (!(p->p_slflag & PSL_FSTRACE) || p->p_pptr != curp)
			error = EBUSY;
		else if ((op == PFSCTL_RUN || op == PFSCTL_STEP) &&
		    (p->p_stat != SSTOP || !p->p_waited))
			error = EBUSY;
		break;
	default:
		error = EINVAL;
		break;
	}
	if (error) {
		mutex_exit(&p->p_lock);
		mutex_exit(proc_lock);
		return error;
	}
	switch (op) {
	case PFSCTL_ATTACH:
		// PSL_FSTRACE marks the trace as made through procfs, which the checks above demand of
		// later commands.
		p->p_slflag |= PSL_TRACED | PSL_FSTRACE;
		// The parent is saved before proc_reparent replaces it, so that detach can hand the
		// process back.
		p->p_opptr = p->p_pptr;
		if (p->p_pptr != curp) {
			if (p->p_pptr != nullptr) {
				// The flag belongs on the old parent, so it is set while p_pptr still points
				// there.
				p->p_pptr->p_slflag |= PSL_CHTRACED;
			}
			proc_reparent(p, curp);
		}
		// Attach goes on to the common ending with a stop signal, because run accepts only a
		// stopped target.
		sig = SIGSTOP;
		break;
	case PFSCTL_DETACH:
		// The two are equal when the caller was already the parent at attach; then there is
		// nothing to hand back.
		if (p->p_opptr != p->p_pptr) {
			struct proc *pp = p->p_opptr;
			// When the former parent is null or gone, initproc takes the child.
			proc_reparent(p, pp != nullptr && !proc_gone(pp) ? pp : initproc);
		}
		p->p_opptr = nullptr;
		// With the flags cleared, a further run or detach gets EPERM until a new attach. The
		// signal is still the caller's 0, so a stopped target resumes without one.
		p->p_slflag &= ~(PSL_TRACED | PSL_FSTRACE);
		p->p_waited = 0;
		break;
	case PFSCTL_STEP:
		// No single stepping on this platform.
		mutex_exit(&p->p_lock);
		mutex_exit(proc_lock);
		return EOPNOTSUPP;
	case PFSCTL_RUN:
		break;
	case PFSCTL_WAIT: {
		// The loop below sleeps, perhaps many times, so both locks are released first; holding
		// them would stall others that need them.
		mutex_exit(&p->p_lock);
		mutex_exit(proc_lock);
		error = 0;
		while (error == 0 && l->l_stat != LSSTOP && !proc_gone(p)) {
			// Sleeps for hz ticks, one second, and then looks again. A timeout is not a failure,
			// but another error, such as an interrupting signal, ends the wait and is returned.
			error = kpause("procfsx", true, hz, nullptr);
			if (error == EWOULDBLOCK)
				error = 0;
		}
		return error;
	}
	}
	// The common ending: a stopped process resumes with the signal.
	if (p->p_stat == SSTOP || l->l_stat == LSSTOP) {
		// Stored before proc_unstop, so that the signal is in place when the process runs again.
		// For run it is 0, which resumes the target with no signal.
		p->p_xstat = sig;
		proc_unstop(p);
		mutex_exit(&p->p_lock);
	} else {
		// psignal is called with proc_lock held and p_lock released, the same state in which
		// procfs_doctl calls it.
		mutex_exit(&p->p_lock);
		if (sig != 0)
			psignal(p, sig);
	}
	mutex_exit(proc_lock);
	return 0;
}

} // namespace

// On entry *buflenp is the capacity without the terminator, so bf must be one byte longer. On
// success it becomes the length of the text: writing run and a newline with a capacity of 8 gives
// run and 3.
int
vfs_getuserstr(struct uio *uio, char *bf, int *buflenp)
{
	// A command has to start at offset 0; the tail of a split one would otherwise be taken for a
	// command of its own.
	if (uio->uio_offset != 0)
		return EINVAL;
	const int xlen = (int)uio->uio_resid;
	if (xlen > *buflenp)
		return EMSGSIZE;
	int error = uiomove(bf, (size_t)xlen, uio);
	if (error)
		return error;
	// uiomove has advanced the offset; it goes back to 0, the one value accepted above.
	uio->uio_offset = 0;
	bf[xlen] = '\0';
	int len = xlen;
	// Only one newline is removed. An empty write skips this and gives an empty string.
	if (len > 0 && bf[len - 1] == '\n')
		bf[--len] = '\0';
	*buflenp = len;
	return 0;
}

// Formats one line about the process and this thread: ids, terminal, session flags, times, wait
// message and credentials. The line is built under the locks and copied out after they are
// dropped, because the copy can fault and sleep.
int
procfs_dostatus(struct lwp *curl, struct lwp *l, struct procfs_node *pfs, struct uio *uio)
{
	struct proc *p = l->l_proc;
	if (uio->uio_rw != UIO_READ)
		return EOPNOTSUPP;
	// Allocated before the locks are taken, since KM_SLEEP may sleep.
	char *psbuf = (char *)kmem_zalloc(512, KM_SLEEP);
	const size_t sz = 512;
	size_t n = 0;
	// snprintf returns the length it wanted, not the length it stored, so n is pulled back to 511
	// after a cut. Later pieces are then dropped instead of landing past the buffer.
	auto add = [&](const char *fmt, auto... a) {
		if (n < sz - 1)
			n += (size_t)snprintf(psbuf + n, sz - n, fmt, a...);
		if (n > sz - 1)
			n = sz - 1;
	};
	mutex_enter(proc_lock);
	mutex_enter(&p->p_lock);
	char comm[MAXCOMLEN + 1];
	strlcpy(comm, p->p_comm, sizeof(comm));
	add("%s", comm);
	struct session *sess = p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
	add(" %d %d %d %d ", (int)p->p_pid, p->p_pptr != nullptr ? (int)p->p_pptr->p_pid : 0,
	    p->p_pgrp != nullptr ? (int)p->p_pgrp->pg_id : 0, sess != nullptr ? (int)sess->s_sid : 0);
	if ((p->p_lflag & PL_CONTROLT) && sess != nullptr && sess->s_ttyp != nullptr) {
		const dev_t d = sess->s_ttyp->t_dev;
		add("%llu,%llu ", (unsigned long long)dev_major(d), (unsigned long long)dev_minor(d));
	} else
		add("%d,%d ", -1, -1);
	// The separator also records whether a flag was printed: a session leader with a terminal
	// vnode shows ctty,sldr, and a process with neither shows noflags.
	const char *sep = "";
	if (sess != nullptr && sess->s_ttyvp != nullptr) {
		add("%sctty", sep);
		sep = ",";
	}
	if (sess != nullptr && sess->s_leader == p) {
		add("%ssldr", sep);
		sep = ",";
	}
	if (*sep != ',')
		add("noflags");
	add(" %lld,%ld", (long long)p->p_stats->p_start.tv_sec, (long)p->p_stats->p_start.tv_usec);
	struct timeval ut, st;
	calcru(p, &ut, &st, nullptr, nullptr);
	add(" %lld,%ld %lld,%ld", (long long)ut.tv_sec, (long)ut.tv_usec, (long long)st.tv_sec,
	    (long)st.tv_usec);
	lwp_lock(l);
	const char *wmsg = l->l_wchan != nullptr && l->l_wmesg != nullptr ? l->l_wmesg : "nochan";
	char wm[16];
	// Copied while the thread is locked, as its wait message can change once it wakes. At most 15
	// characters are kept.
	strlcpy(wm, wmsg, sizeof(wm));
	lwp_unlock(l);
	add(" %s", wm);
	kauth_cred_t cr = p->p_cred;
	add(" %d", (int)kauth_cred_geteuid(cr));
	add(" %d", (int)kauth_cred_getegid(cr));
	for (u_int i = 0; i < kauth_cred_ngroups(cr); i++)
		add(",%d", (int)kauth_cred_group(cr, i));
	add("\n");
	mutex_exit(&p->p_lock);
	mutex_exit(proc_lock);
	int error = uiomove_frombuf(psbuf, n, uio);
	kmem_free(psbuf, sz);
	return error;
}

namespace {

struct cmdline_cookie {
	struct uio *uio;
	// The offset at the start of the read, kept apart because uiomove moves uio_offset on as
	// pieces are copied.
	off_t	from;
};

// Receives a piece of the argument text, with off as its place in the whole, and drops what lies
// before the reader's offset. With from at 10, a piece at 8 of length 5 skips 2 bytes and copies
// 3.
int
procfs_cmdline_cb(void *cookie, const void *src, size_t off, size_t len)
{
	struct cmdline_cookie *c = (struct cmdline_cookie *)cookie;
	if ((off_t)(off + len) <= c->from)
		return 0;
	size_t skip = c->from > (off_t)off ? (size_t)(c->from - (off_t)off) : 0;
	return uiomove((char *)src + skip, len - skip, c->uio);
}

} // namespace

int
procfs_docmdline(struct lwp *curl, struct proc *p, struct procfs_node *pfs, struct uio *uio)
{
	if (uio->uio_rw != UIO_READ)
		return EOPNOTSUPP;
	// A process that is gone or belongs to the system has no user arguments to fetch, so its name
	// in parentheses stands in. The added 1 counts the NUL: sh gives 5 bytes.
	if (proc_gone(p) || (p->p_flag & PK_SYSTEM)) {
		char arg[MAXCOMLEN + 4];
		const int len = snprintf(arg, sizeof(arg), "(%s)", p->p_comm) + 1;
		return uiomove_frombuf(arg, (size_t)len, uio);
	}
	struct cmdline_cookie c = {uio, uio->uio_offset};
	// The limit counts from the start of the argument text, so it includes the bytes that the
	// callback skips: offset 100 with 50 bytes wanted gives 150.
	size_t limit = (size_t)uio->uio_offset + (size_t)uio->uio_resid;
	return copy_procargs(p, KERN_PROC_ARGV, &limit, procfs_cmdline_cb, &c);
}

// Lists the address space, one line for a map entry, skipping submaps. The list is built in memory
// under the map's read lock and copied out after the unlock, since a fault during the copy may
// need the same map.
int
procfs_domap(struct lwp *curl, struct proc *p, struct procfs_node *pfs, struct uio *uio,
    int linuxmode)
{
	if (uio->uio_rw != UIO_READ)
		return EOPNOTSUPP;
	// The list is delivered by the read at offset 0. A later read returns no data, which a reader
	// takes as end of file.
	if (uio->uio_offset != 0)
		return 0;
	struct vmspace *vm = p->p_vmspace;
	if (vm == nullptr)
		return 0;
	// The reference keeps the address space alive if the process exits during the walk.
	uvmspace_addref(vm);
	struct vm_map *map = &vm->vm_map;
	vm_map_lock_read(map);
	char *path = linuxmode ? (char *)kmem_alloc(4096, KM_SLEEP) : nullptr;
	size_t bufsize = 65536;
	char *buffer = nullptr;
	size_t pos = 0;
	int error = 0;
	// An attempt starts with a new buffer and walks the map from the beginning. When a line does
	// not fit, the size doubles from 64K to 128K and 256K; if that is still too small, the result
	// is ENOMEM.
	for (;;) {
		buffer = (char *)kmem_alloc(bufsize, KM_SLEEP);
		pos = 0;
		bool full = false;
		for (struct vm_map_entry *entry = map->header.next; entry != &map->header;
		     entry = entry->next) {
			if (UVM_ET_ISSUBMAP(entry))
				continue;
			int n;
			if (linuxmode) {
				unsigned long long maj = 0, mn = 0;
				unsigned long fileid = 0;
				path[0] = '\0';
				if (UVM_ET_ISOBJ(entry) && entry->object.uvm_obj != nullptr &&
				    UVM_OBJ_IS_VNODE(entry->object.uvm_obj)) {
					// The object is embedded in its vnode, so subtracting the member's offset
					// gives the vnode back.
					struct vnode *vp = (struct vnode *)((char *)entry->object.uvm_obj -
					    offsetof(struct vnode, v_uobj));
					// The vnode of this very file is skipped, since locking it during a read of it
					// could deadlock. Such an entry shows zeros and no path.
					if (vp != pfs->pn_vnode) {
						struct vattr va;
						vn_lock(vp, LK_SHARED | LK_RETRY);
						const int e = VOP_GETATTR(vp, &va, curl->l_cred);
						VOP_UNLOCK(vp);
						if (e == 0) {
							maj = dev_major(va.va_fsid);
							mn = dev_minor(va.va_fsid);
							fileid = (unsigned long)va.va_fileid;
							// A file whose path cannot be found is still listed with its device
							// and file number, only without a name.
							if (vnode_to_path(path, 4096, vp, curl, p) != 0)
								path[0] = '\0';
						}
					}
				}
				n = snprintf(buffer + pos, bufsize - pos,
				    "%#0*lx-%#0*lx %c%c%c%c %0*lx %llx:%llx %lu     %s\n", 8,
				    (unsigned long)entry->start, 8, (unsigned long)entry->end,
				    (entry->protection & 1) ? 'r' : '-', (entry->protection & 2) ? 'w' : '-',
				    (entry->protection & 4) ? 'x' : '-',
				    UVM_ET_ISCOPYONWRITE(entry) ? 'p' : 's', 8,
				    (unsigned long)(uint32_t)entry->offset, maj, mn, fileid, path);
			} else
				n = snprintf(buffer + pos, bufsize - pos,
				    "%#lx %#lx %c%c%c %c%c%c %s %s %d %d %d\n", (unsigned long)entry->start,
				    (unsigned long)entry->end, (entry->protection & 1) ? 'r' : '-',
				    (entry->protection & 2) ? 'w' : '-', (entry->protection & 4) ? 'x' : '-',
				    (entry->max_protection & 1) ? 'r' : '-',
				    (entry->max_protection & 2) ? 'w' : '-',
				    (entry->max_protection & 4) ? 'x' : '-',
				    UVM_ET_ISCOPYONWRITE(entry) ? "COW" : "NCOW",
				    UVM_ET_ISNEEDSCOPY(entry) ? "NC" : "NNC", (int)entry->inheritance,
				    entry->wired_count, entry->advice);
			// A length equal to the space left already counts as too long, because the NUL took
			// the place of the last character.
			if ((size_t)n >= bufsize - pos) {
				full = true;
				break;
			}
			pos += (size_t)n;
		}
		if (!full)
			break;
		kmem_free(buffer, bufsize);
		buffer = nullptr;
		if (bufsize >= 262144) {
			error = ENOMEM;
			break;
		}
		bufsize *= 2;
	}
	vm_map_unlock_read(map);
	uvmspace_free(vm);
	if (path != nullptr)
		kmem_free(path, 4096);
	if (buffer != nullptr) {
		if (error == 0)
			error = uiomove(buffer, pos, uio);
		kmem_free(buffer, bufsize);
	}
	return error;
}

int
procfs_domem(struct lwp *curl, struct lwp *l, struct procfs_node *pfs, struct uio *uio)
{
	if (uio->uio_resid == 0)
		return 0;
	return process_domem(curl, l, uio);
}

int
procfs_doregs(struct lwp *curl, struct lwp *l, struct procfs_node *pfs, struct uio *uio)
{
	return process_doregs(curl, l, uio);
}

int
procfs_dofpregs(struct lwp *curl, struct lwp *l, struct procfs_node *pfs, struct uio *uio)
{
	return process_dofpregs(curl, l, uio);
}

// Tries the word as a control command and then as a signal name. A word in neither table, the
// empty one included, gives EOPNOTSUPP.
int
procfs_doctl(struct lwp *curl, struct lwp *l, struct procfs_node *pfs, struct uio *uio)
{
	if (uio->uio_rw != UIO_WRITE)
		return EOPNOTSUPP;
	// Eight characters and the terminator. The longest words in the tables have six letters, which
	// leaves room for a newline.
	char msg[9];
	int xlen = 8;
	int error = vfs_getuserstr(uio, msg, &xlen);
	if (error)
		return error;
	const struct ctlname *nm = vfs_findname(ctlnames, msg);
	if (nm != nullptr)
		return procfs_control(curl, l, nm->value, 0, pfs);
	nm = vfs_findname(signames, msg);
	if (nm != nullptr) {
		mutex_enter(proc_lock);
		psignal(l->l_proc, nm->value);
		mutex_exit(proc_lock);
		return 0;
	}
	return EOPNOTSUPP;
}

int
procfs_donote(struct lwp *curl, struct proc *p, struct procfs_node *pfs, struct uio *uio)
{
	if (uio->uio_rw != UIO_WRITE)
		return EINVAL;
	char note[65];
	int xlen = 64;
	int error = vfs_getuserstr(uio, note, &xlen);
	if (error)
		return error;
	return EOPNOTSUPP;
}

int
procfs_doemul(struct lwp *curl, struct proc *p, struct procfs_node *pfs, struct uio *uio)
{
	// This is the target's emulation, whereas procfs_emul_name reports the caller's. Without one
	// the file reads as empty.
	const char *name = p->p_emul != nullptr ? p->p_emul->e_name : "";
	return uiomove_frombuf((void *)name, strlen(name), uio);
}

int
procfs_dofd(struct lwp *curl, struct proc *p, struct procfs_node *pfs, struct uio *uio)
{
	struct file *fp = procfs_getfile(p, (unsigned)pfs->pn_fd);
	if (fp == nullptr)
		return EBADF;
	// The transfer uses a copy of the offset, so it does not move the position of the target's own
	// descriptor.
	off_t offs = fp->f_offset;
	int error = uio->uio_rw == UIO_READ
	    ? fp->f_ops->fo_read(fp, &offs, uio, curl->l_cred, 0)
	    : fp->f_ops->fo_write(fp, &offs, uio, curl->l_cred, 0);
	// Gives up the file that procfs_getfile returned, whether or not the transfer worked.
	closef(fp);
	return error;
}

// The Linux-compatible files.

int
procfs_domeminfo(struct lwp *, struct proc *, struct procfs_node *, struct uio *uio)
{
	char *bf = (char *)kmem_alloc(LBFSZ, KM_SLEEP);
	const unsigned long total = (unsigned long)uvmexp.npages, fre = (unsigned long)uvmexp.free;
	const unsigned long filep = (unsigned long)uvmexp.filepages;
	const unsigned long cached = (unsigned long)(uvmexp.anonpages + uvmexp.filepages +
	    uvmexp.execpages);
	const unsigned long swp = (unsigned long)uvmexp.swpages,
	    swused = (unsigned long)uvmexp.swpginuse;
	// A page counts as 4096 bytes: the shift by 12 gives bytes and the factor 4 gives kB, so 256
	// pages print as 1048576 and 1024. The byte columns keep only the low 32 bits; the kB lines
	// carry the full figure.
	const int len = snprintf(bf, LBFSZ,
	    "        total:    used:    free:  shared: buffers: cached:\n"
	    "Mem:  %8lu %8lu %8lu %8lu %8lu %8lu\n"
	    "Swap: %8lu %8lu %8lu\n"
	    "MemTotal:  %8lu kB\nMemFree:   %8lu kB\nMemShared: %8lu kB\nBuffers:   %8lu kB\n"
	    "Cached:    %8lu kB\nSwapTotal: %8lu kB\nSwapFree:  %8lu kB\n",
	    (unsigned long)(uint32_t)(total << 12), (unsigned long)(uint32_t)((total - fre) << 12),
	    (unsigned long)(uint32_t)(fre << 12), 0ul, (unsigned long)(uint32_t)(filep << 12),
	    (unsigned long)(uint32_t)(cached << 12), (unsigned long)(uint32_t)(swp << 12),
	    (unsigned long)(uint32_t)(swused << 12), (unsigned long)(uint32_t)((swp - swused) << 12),
	    total * 4, fre * 4, 0ul, filep * 4, cached * 4, swp * 4, (swp - swused) * 4);
	int error = procfs_text(uio, bf, (size_t)len);
	kmem_free(bf, LBFSZ);
	return error;
}

int
procfs_docpuinfo(struct lwp *, struct proc *, struct procfs_node *, struct uio *)
{
	// This platform describes no CPU here: the file is empty.
	return 0;
}

int
procfs_douptime(struct lwp *, struct proc *, struct procfs_node *, struct uio *uio)
{
	char bf[128];
	struct timeval runtime;
	microuptime(&runtime);
	// Idle time is counted in ticks: with hz at 100, 12345 ticks print as 123.45.
	const uint64_t idle = curcpu()->ci_schedstate.spc_cp_time[4];
	const int len = snprintf(bf, sizeof(bf), "%lld.%02lu %llu.%02llu\n",
	    (long long)runtime.tv_sec, (unsigned long)(runtime.tv_usec / 10000),
	    (unsigned long long)(idle / (uint64_t)hz),
	    (unsigned long long)(((idle % (uint64_t)hz) * 100 / (uint64_t)hz) % 100));
	return procfs_text(uio, bf, (size_t)len);
}

int
procfs_docpustat(struct lwp *, struct proc *, struct procfs_node *, struct uio *uio)
{
	char *bf = (char *)kmem_alloc(LBFSZ, KM_SLEEP);
	const uint64_t *t = curcpu()->ci_schedstate.spc_cp_time;
	// The fourth column is t[4], the slot that procfs_douptime reads as idle time; t[3] is not
	// printed.
	int len = snprintf(bf, LBFSZ, "cpu %llu %llu %llu %llu\n", (unsigned long long)t[0],
	    (unsigned long long)t[1], (unsigned long long)t[2], (unsigned long long)t[4]);
	// The same counters again as the line for CPU 0, since one CPU's figures feed both lines.
	len += snprintf(bf + len, LBFSZ - (size_t)len, "cpu%d %llu %llu %llu %llu\n", 0,
	    (unsigned long long)t[0], (unsigned long long)t[1], (unsigned long long)t[2],
	    (unsigned long long)t[4]);
	len += snprintf(bf + len, LBFSZ - (size_t)len,
	    "disk 0 0 0 0\npage %u %u\nswap %u %u\nintr %llu\nctxt %llu\nbtime %lld\n", 0u,
	    (unsigned)uvmexp.pdpageouts, (unsigned)uvmexp.swapins, (unsigned)uvmexp.pgswapout,
	    (unsigned long long)curcpu()->ci_data.cpu_nintr,
	    (unsigned long long)curcpu()->ci_data.cpu_nswtch, (long long)boottime.tv_sec);
	// len holds the wanted length, so a cut text shows here and is refused rather than delivered
	// incomplete.
	int error = len >= (int)LBFSZ - 1 ? ENAMETOOLONG : procfs_text(uio, bf, (size_t)len);
	kmem_free(bf, LBFSZ);
	return error;
}

int
procfs_doloadavg(struct lwp *, struct proc *, struct procfs_node *, struct uio *uio)
{
	char bf[128];
	averunnable.fscale = 2048;
	const uint32_t *la = averunnable.ldavg;
	// The averages are fixed point with 11 fraction bits: 3072 prints as 1.50. Widening to 64 bits
	// keeps the multiplication by 100 from overflowing.
	const int len = snprintf(bf, sizeof(bf), "%d.%02d %d.%02d %d.%02d %d/%d %d\n",
	    (int)(la[0] >> 11), (int)(((uint64_t)la[0] * 100 >> 11) % 100), (int)(la[1] >> 11),
	    (int)(((uint64_t)la[1] * 100 >> 11) % 100), (int)(la[2] >> 11),
	    (int)(((uint64_t)la[2] * 100 >> 11) % 100), 1, (int)nprocs, 30000);
	return procfs_text(uio, bf, (size_t)len);
}

int
procfs_dodevices(struct lwp *, struct proc *, struct procfs_node *, struct uio *uio)
{
	char *bf = (char *)kmem_alloc(LBFSZ, KM_SLEEP);
	size_t len = (size_t)snprintf(bf, LBFSZ, "Character devices:\n");
	int error = 0;
	// Held over both passes, so that the two lists describe the same table.
	mutex_enter(&device_lock);
	// The first pass lists character majors, the second block majors. A driver with both appears
	// twice; -1 means that it has none of that kind.
	for (int pass = 0; pass < 2 && error == 0; pass++) {
		if (pass == 1)
			len += (size_t)snprintf(bf + len, LBFSZ - len, "\nBlock devices:\n");
		for (int i = 0; i < max_devsw_convs; i++) {
			const struct devsw_conv *c = &devsw_conv[i];
			const int maj = pass == 0 ? c->d_cmajor : c->d_bmajor;
			if (c->d_name == nullptr || maj == -1)
				continue;
			len += (size_t)snprintf(bf + len, LBFSZ - len, "%3d %s\n", maj, c->d_name);
			// Checked after each driver's line, because len grows by the wanted length and LBFSZ -
			// len would wrap around once len passed the size.
			if (len >= LBFSZ - 1) {
				error = ENAMETOOLONG;
				break;
			}
		}
	}
	mutex_exit(&device_lock);
	if (error == 0)
		error = procfs_text(uio, bf, len);
	kmem_free(bf, LBFSZ);
	return error;
}

namespace {

const char *
linux_fstype(const char *t)
{
	if (strcmp(t, "procfs") == 0)
		return "proc";
	if (strcmp(t, "ext2fs") == 0)
		return "ext2";
	return t;
}

// Appends a line by allocating a buffer of exactly the old plus the new length and freeing the old
// one. The first call passes a null buffer and length 0. The text has no terminator, so *mlen is
// its only measure and also the size to free.
int
procfs_format_sfs(char **mtab, size_t *mlen, const struct statvfs *sfs)
{
	char line[MAXPATHLEN * 2 + 128];
	const int f = (int)sfs->f_flag;
	const int n = snprintf(line, sizeof(line), "%s %s %s %s%s%s%s%s%s 0 0\n",
	    sfs->f_mntfromname, sfs->f_mntonname, linux_fstype(sfs->f_fstypename),
	    (f & MNT_RDONLY) ? "ro" : "rw", (f & MNT_NOSUID) ? ",nosuid" : "",
	    (f & MNT_NOEXEC) ? ",noexec" : "", (f & MNT_NODEV) ? ",nodev" : "",
	    (f & MNT_SYNCHRONOUS) ? ",sync" : "", (f & MNT_NOATIME) ? ",noatime" : "");
	char *nm = (char *)kmem_alloc(*mlen + (size_t)n, KM_SLEEP);
	if (*mtab != nullptr) {
		memcpy(nm, *mtab, *mlen);
		kmem_free(*mtab, *mlen);
	}
	memcpy(nm + *mlen, line, (size_t)n);
	*mtab = nm;
	*mlen += (size_t)n;
	return 0;
}

} // namespace

int
procfs_domounts(struct lwp *curl, struct proc *p, struct procfs_node *pfs, struct uio *uio)
{
	char *mtab = nullptr;
	size_t mtabsz = 0;
	int error = 0;
	bool root = false;
	struct statvfs *sfs = (struct statvfs *)kmem_zalloc(sizeof(*sfs), KM_SLEEP);
	mutex_enter(&mountlist_lock);
	struct mount *mp, *nmp;
	for (mp = TAILQ_FIRST(&mountlist); mp != nullptr; mp = nmp) {
		// A mount that cannot be made busy is skipped. Both vfs_busy and vfs_unbusy are given nmp,
		// which is how the loop moves on in either case.
		if (vfs_busy(mp, &nmp) != 0)
			continue;
		// Mounts outside the caller's root are left out; the others are
		// shown relative to it.
		if ((error = dostatvfs(mp, sfs, curl, 0x2 /* MNT_NOWAIT */, 1)) == 0) {
			// Remembers that a root line exists, so that the fallback after the loop does not add
			// a second one.
			root |= strcmp(sfs->f_mntonname, "/") == 0;
			procfs_format_sfs(&mtab, &mtabsz, sfs);
		}
		vfs_unbusy(mp, false, &nmp);
	}
	mutex_exit(&mountlist_lock);
	// A chroot that is no mount point still shows the mount that holds it.
	struct vnode *rdir = curl->l_proc->p_cwdi->cwdi_rdir;
	if (!root && rdir != nullptr) {
		struct statvfs *s = &rdir->v_mount->mnt_stat;
		*sfs = *s;
		// Only the copy is renamed; the mount's own record keeps its real mount point.
		strlcpy(sfs->f_mntonname, "/", sizeof(sfs->f_mntonname));
		procfs_format_sfs(&mtab, &mtabsz, sfs);
	}
	kmem_free(sfs, sizeof(*sfs));
	if (mtabsz > 0) {
		error = uiomove_frombuf(mtab, mtabsz, uio);
		kmem_free(mtab, mtabsz);
	}
	return mtabsz > 0 ? error : (error == 0 ? 0 : error);
}

int
procfs_doversion(struct lwp *curl, struct proc *, struct procfs_node *, struct uio *uio)
{
	char bf[512];
	const char *em = procfs_emul_name(curl);
	if (strncmp(em, "linux", 5) == 0) {
		// No Linux emulation in this kernel: its settings cannot be read.
		return ENOENT;
	}
	char vline[80];
	size_t i = 0;
	// Takes the first line of the kernel's version text, at most 79 characters, so that the output
	// stays on one line.
	while (version[i] != '\0' && version[i] != '\n' && i < sizeof(vline) - 1) {
		vline[i] = version[i];
		i++;
	}
	vline[i] = '\0';
	// Held while the system's name and release are formatted, and dropped before the copy to the
	// reader, which may sleep.
	sysctl_lock(false);
	const int len = snprintf(bf, sizeof(bf), "%s version %s (%s@localhost) (gcc version %s) %s\n",
	    ostype, osrelease, em, "4.5.3", vline);
	sysctl_unlock();
	return procfs_text(uio, bf, (size_t)len);
}

// Builds the single line that Linux programs parse by position, so the order and number of fields
// must stay as they are. Values with no source here are filled with constants.
int
procfs_do_pid_stat(struct lwp *curl, struct lwp *l, struct procfs_node *pfs, struct uio *uio)
{
	struct proc *p = l->l_proc;
	struct vmspace *vm = p->p_vmspace;
	if (vm == nullptr)
		return EFAULT;
	uvmspace_addref(vm);
	vaddr_t cstart = 0, cend = 0;
	vm_map_lock_read(&vm->vm_map);
	// The first entry that is not a submap supplies the code start and end; without one, both stay
	// 0.
	for (struct vm_map_entry *e = vm->vm_map.header.next; e != &vm->vm_map.header; e = e->next)
		if (!UVM_ET_ISSUBMAP(e)) {
			cstart = e->start;
			cend = e->end;
			break;
		}
	vm_map_unlock_read(&vm->vm_map);
	char *bf = (char *)kmem_alloc(LBFSZ, KM_SLEEP);
	mutex_enter(proc_lock);
	mutex_enter(&p->p_lock);
	struct timeval rt;
	calcru(p, nullptr, nullptr, nullptr, &rt);
	struct session *sess = p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
	struct tty *tty = sess != nullptr ? sess->s_ttyp : nullptr;
	const struct rusage *ru = &p->p_stats->p_ru, *cru = &p->p_stats->p_cru;
	// Indexed by p_stat: the range test admits 0 to 6, one for each letter, and other values print
	// as 0.
	static const char states[] = "0IR3SZD";
	// A missing parent, group, session or terminal prints as 0. The nice value is stored with 20
	// added, so a stored 20 prints as 0.
	const int len = snprintf(bf, LBFSZ,
	    "%d (%s) %c %d %d %d %lld %d %u %lu %lu %lu %lu %lu %lu %lu %lu %d %d %d %lld %lld %lu "
	    "%lu %llu %lu %lu %lu %u %u %u %u %u %u %lu %lu %lu %d %d\n",
	    (int)p->p_pid, p->p_comm, p->p_stat >= 0 && p->p_stat <= 6 ? states[p->p_stat] : '0',
	    p->p_pptr != nullptr ? (int)p->p_pptr->p_pid : 0,
	    p->p_pgrp != nullptr ? (int)p->p_pgrp->pg_id : 0, sess != nullptr ? (int)sess->s_sid : 0,
	    (long long)(tty != nullptr ? tty->t_dev : 0),
	    tty != nullptr && tty->t_pgrp != nullptr ? (int)tty->t_pgrp->pg_id : 0,
	    (unsigned)p->p_flag, (unsigned long)ru->ru_minflt, (unsigned long)cru->ru_minflt,
	    (unsigned long)ru->ru_majflt, (unsigned long)cru->ru_majflt, hundredths(ru->ru_utime),
	    hundredths(ru->ru_stime), hundredths(cru->ru_utime), hundredths(cru->ru_stime),
	    (int)l->l_priority, (int)p->p_nice - 20, 0, (long long)rt.tv_sec,
	    (long long)p->p_stats->p_start.tv_sec,
	    (unsigned long)(vm->vm_tsize + vm->vm_dsize + vm->vm_ssize),
	    (unsigned long)vm->vm_rssize,
	    (unsigned long long)p->p_limit->pl_rlimit[RLIMIT_RSS].rlim_cur, (unsigned long)cstart,
	    (unsigned long)cend, 0xbffff000ul, 0u, 0u,
	    (unsigned)p->p_sigpend.sp_set.__bits[0], 0u,
	    (unsigned)p->p_sigctx.ps_sigignore.__bits[0],
	    (unsigned)p->p_sigctx.ps_sigcatch.__bits[0], (unsigned long)(uintptr_t)l->l_wchan,
	    (unsigned long)l->l_ncsw, (unsigned long)l->l_nivcsw, p->p_exitsig, 0);
	mutex_exit(&p->p_lock);
	mutex_exit(proc_lock);
	// The sizes formatted above are read from vm, so the reference is kept until then.
	uvmspace_free(vm);
	int error = len >= (int)LBFSZ - 1 ? ENAMETOOLONG : procfs_text(uio, bf, (size_t)len);
	kmem_free(bf, LBFSZ);
	return error;
}

// The first column is the sum of text, data and stack sizes, which follow singly in columns four
// to six; the last is fixed at 0. A process without an address space gives EFAULT.
int
procfs_do_pid_statm(struct lwp *curl, struct lwp *l, struct procfs_node *pfs, struct uio *uio)
{
	struct proc *p = l->l_proc;
	struct vmspace *vm = p->p_vmspace;
	if (vm == nullptr)
		return EFAULT;
	// Held until the sizes have been formatted, so that vm cannot be freed under the reads below.
	uvmspace_addref(vm);
	char bf[256];
	mutex_enter(proc_lock);
	mutex_enter(&p->p_lock);
	const int len = snprintf(bf, sizeof(bf), "%lu %lu %lu %lu %lu %lu %lu\n",
	    (unsigned long)(vm->vm_tsize + vm->vm_dsize + vm->vm_ssize),
	    (unsigned long)vm->vm_rssize, (unsigned long)p->p_stats->p_ru.ru_ixrss,
	    (unsigned long)vm->vm_tsize, (unsigned long)vm->vm_dsize, (unsigned long)vm->vm_ssize,
	    0ul);
	mutex_exit(&p->p_lock);
	mutex_exit(proc_lock);
	uvmspace_free(vm);
	return procfs_text(uio, bf, (size_t)len);
}
