// The top of the sysctl tree and the general kern and hw nodes: the
// system's identity, limits, clocks, random numbers, the message buffer,
// the driver list and the LWP list.

#include "sys/types.h"
#include "sys/namei.h"
#include "sys/arc4random.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/sysctl.h"
#include "sys/kauth.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/cpu.h"
#include "sys/sched.h"
#include "sys/kmem.h"
#include "sys/pool.h"
#include "sys/conf.h"
#include "sys/msgbuf.h"
#include "sys/time.h"
#include "sys/timevar.h"
#include "sys/file.h"
#include "sys/pty.h"
#include "sys/resource.h"
#include "sys/device.h"
#include "sys/savar.h"
#include "dev/cons.h"
#include "dev/clock_subr.h"
#include "kern/init_main.h"
#include "kern/kern_subr.h"
#include "kern/subr_log.h"
#include "kern/init_sysctl_base.h"
#include "uvm/uvm_extern.h"
#include "lib/libkern/libkern.h"

// Answers sysctl requests for the general kern and hw values, from variables, constants fixed at
// setup, or handlers that compute the value on request. A handler for a writable value usually
// copies the current value into a local, points a copy of the node at that local with with_data
// and lets sysctl_lookup move the data. It then checks the result and only afterwards stores it in
// the real variable, so a refused write changes nothing. A null newp marks a plain read and ends
// such a handler early. The handlers that walk the message ring, the driver table or the LWP lists
// give up the sysctl lock while they work and take it back before returning. The setup routines at
// the end bind names and numbers to these variables and handlers.
char hostname[MAXHOSTNAMELEN];
// Cached string length of hostname; sysctl_setlen recomputes it after a write through sysctl, so
// code that changes the name directly must update it too.
int hostnamelen;
char domainname[MAXHOSTNAMELEN];
int domainnamelen;
long hostid;
int tickadj;
// Plain switch with no handler: a write through kern.logsigexit lands here directly.
int kern_logsigexit;
// The setid core settings here are reached through one shared handler, sysctl_security_setidcore,
// which treats each as an int; only the path goes through set_corename.
int security_setidcore_dump;
// Must stay MAXPATHLEN bytes long, because set_corename copies that many bytes out of it and back
// into it whatever the string's length.
char security_setidcore_path[MAXPATHLEN] = "/var/crash/%n.core";
uid_t security_setidcore_owner;
gid_t security_setidcore_group;
mode_t security_setidcore_mode = 0600;
int ksem_max = 128;
// kern.no_sa_support: the activations calls refuse while it is nonzero.
int sa_system_disabled = 1;
int posix_semaphores = 200112;
int sb_max = 262144;

// The socket layer's own setter replaces this one when it is linked.
__attribute__((weak)) int
sb_max_set(u_long new_sbmax)
{
	// The floor is 16384 bytes; a smaller limit is refused and sb_max keeps its old value.
	if (new_sbmax < 16 * 1024)
		return EINVAL;
	sb_max = (int)new_sbmax;
	return 0;
}

// The vnode layer's, whose headers need the generated vnode operations
// this library lacks; the port's processor name.
void	vfs_reinit(void);
int	vfs_drainvnodes(u_int);
extern char cpu_model[256];
// The pseudo-terminals are an option.
#pragma weak pty_maxptys

namespace {

// Upper limit on the bytes copied out per LWP by sysctl_kern_lwp, whatever element size the caller
// names.
constexpr u_int LWP_RECORD = 128;

// A node like rnode whose data is the given value.
inline struct sysctlnode
with_data(const struct sysctlnode *rnode, void *data)
{
	// The node is copied because rnode belongs to the shared tree: pointing the tree's own node at
	// a handler's stack variable would leave a dangling pointer once the handler returned. The
	// copy keeps the type, flags and size, so callers with data of another length set sysctl_size
	// themselves.
	struct sysctlnode node = *rnode;
	node.sysctl_data = data;
	return node;
}

// A kernel-side request (no LWP) is the kernel asking itself.
int
authorize_system(struct lwp *l, int action, int req, void *a1)
{
	if (l == nullptr)
		return 0;
	// Whatever non-zero answer the authorization gives, the caller sees EPERM.
	return kauth_authorize_system(l->l_cred, action, req, a1, nullptr, nullptr) == 0 ? 0 : EPERM;
}

// Reads or sets the vnode limit. A new value is capped by memory, then stored, and the vnode
// tables are rebuilt to match; lowering the limit must also get rid of surplus vnodes first.
int
sysctl_kern_maxvnodes(SYSCTLFN_ARGS)
{
	int nv = desiredvnodes;
	struct sysctlnode node = with_data(rnode, &nv);
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// Allows one vnode per 2048 bytes of the smaller of 75% of physical memory and 75% of the
	// kernel map. If calc_cache_size gives 64 MB (67108864), the cap is 32768. A larger request is
	// quietly lowered to the cap, not refused.
	const int cap = (int)(calc_cache_size(kernel_map, 75, 75) / 2048u);
	if (nv > cap)
		nv = cap;
	const int old = desiredvnodes;
	// The new limit is in place before the drain starts, so the old one is kept aside and put back
	// if the drain fails.
	desiredvnodes = nv;
	if (nv < old) {
		error = vfs_drainvnodes((u_int)nv);
		if (error != 0) {
			desiredvnodes = old;
			return error;
		}
	}
	// Reached for raised and lowered limits alike, but not after a failed drain, so the tables are
	// only resized for a limit that stays in force.
	vfs_reinit();
	nchreinit();
	return 0;
}

int
sysctl_kern_maxproc(SYSCTLFN_ARGS)
{
	int nmax = maxproc;
	struct sysctlnode node = with_data(rnode, &nmax);
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// Accepts 0 to 29999; 30000 is already out of range, and a refused value never reaches
	// maxproc.
	if (nmax < 0 || nmax >= 30000)
		return EINVAL;
	maxproc = nmax;
	return 0;
}

// Serves both the host name and the domain name. The lookup works on the node itself, so the new
// string is already in the global buffer when the length is taken; sysctl_num then tells which
// length goes with it.
int
sysctl_setlen(SYSCTLFN_ARGS)
{
	int error = sysctl_lookup(SYSCTLFN_CALL(rnode));
	if (error != 0 || newp == nullptr)
		return error;
	switch (rnode->sysctl_num) {
	case KERN_HOSTNAME:
		hostnamelen = (int)strlen((const char *)rnode->sysctl_data);
		break;
	case KERN_DOMAINNAME:
		domainnamelen = (int)strlen((const char *)rnode->sysctl_data);
		break;
	}
	return 0;
}

int
sysctl_kern_hostid(SYSCTLFN_ARGS)
{
	// The id travels as a 32-bit int although hostid is a long.
	int inthostid = (int)hostid;
	struct sysctlnode node = with_data(rnode, &inthostid);
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// Going through unsigned keeps an id with its top bit set from being sign-extended where long
	// is wider than int: 0x80000001 stays that value instead of gaining high one bits.
	hostid = (unsigned)inthostid;
	return 0;
}

int
sysctl_kern_clockrate(SYSCTLFN_ARGS)
{
	// A zero stathz means there is no separate statistics clock, so hz is reported in its place.
	// The initializer is positional and must follow the field order of clockinfo32.
	struct clockinfo32 clkinfo = {hz, tick, tickadj, stathz != 0 ? stathz : hz, profhz};
	struct sysctlnode node = with_data(rnode, &clkinfo);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

// Changing the offset also shifts the system time by the difference, so the two stay consistent.
// Permission is asked after the lookup because the check is given the new value.
int
sysctl_kern_rtc_offset(SYSCTLFN_ARGS)
{
	int new_rtc_offset = rtc_offset;
	struct sysctlnode node = with_data(rnode, &new_rtc_offset);
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	error = authorize_system(l, KAUTH_SYSTEM_TIME, KAUTH_REQ_SYSTEM_TIME_RTCOFFSET,
	    (void *)(intptr_t)new_rtc_offset);
	if (error != 0)
		return error;
	// Writing the current value still needs permission, but it leaves the clock alone.
	if (new_rtc_offset == rtc_offset)
		return 0;
	struct timespec ts;
	nanotime(&ts);
	// The offset is in minutes. Going from 0 to 60 moves the clock 60 * 60 = 3600 seconds forward,
	// and going back to 0 moves it the same amount back. The cast comes before the multiplication
	// so that the product is formed in time_t.
	ts.tv_sec += (time_t)(new_rtc_offset - rtc_offset) * 60;
	rtc_offset = new_rtc_offset;
	// A request from the kernel itself has no LWP, so the current process stands for the caller.
	return settime(l != nullptr ? l->l_proc : curproc, &ts);
}

// The boot time in the 12-byte form programs read.
int
sysctl_kern_boottime(SYSCTLFN_ARGS)
{
	struct boottime32 bt = {boottime.tv_sec, (int32_t)boottime.tv_nsec};
	struct sysctlnode node = with_data(rnode, &bt);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

int
sysctl_root_device(SYSCTLFN_ARGS)
{
	const char *xname = root_device != nullptr ? device_xname(root_device) : "";
	struct sysctlnode node = with_data(rnode, __UNCONST(xname));
	// The length depends on the device name at the time of the call, so it is set here with room
	// for the terminating NUL; the node was registered with size 0.
	node.sysctl_size = strlen(xname) + 1;
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

// The message buffer oldest byte first: from the write index to the end of
// the ring, then from its start up to the write index as it is now.
int
sysctl_msgbuf(SYSCTLFN_ARGS)
{
	// A missing, disabled or corrupt buffer gives ENXIO, and clearing msgbufenabled makes that
	// answer stick for later calls.
	if (msgbufp == nullptr || !msgbufenabled || msgbufp->msg_magic != MSG_MAGIC) {
		msgbufenabled = 0;
		return ENXIO;
	}
	// Two nodes share this handler: msgbufsize returns just the ring's size, msgbuf goes on to the
	// contents.
	switch (rnode->sysctl_num) {
	case KERN_MSGBUFSIZE: {
		struct sysctlnode node = *rnode;
		int msg_bufs = (int)msgbufp->msg_bufs;
		node.sysctl_data = &msg_bufs;
		return sysctl_lookup(SYSCTLFN_CALL(&node));
	}
	case KERN_MSGBUF:
		break;
	default:
		return EOPNOTSUPP;
	}
	if (newp != nullptr)
		return EPERM;
	// A size probe gets the full ring size, which is the most a read can return.
	if (oldp == nullptr) {
		if (oldlenp != nullptr)
			*oldlenp = (size_t)msgbufp->msg_bufs;
		return 0;
	}
	// Copying to user memory may sleep on a page fault, so the sysctl lock is released first. From
	// here on errors leave the loop with break, since a direct return would skip sysctl_relock.
	sysctl_unlock();
	mutex_spin_enter(&log_lock);
	size_t len = (size_t)msgbufp->msg_bufs;
	// Writing starts at this index, so once the ring has wrapped the byte here is the oldest one.
	u_int pos = (u_int)msgbufp->msg_bufx;
	mutex_spin_exit(&log_lock);
	size_t want = *oldlenp < len ? *oldlenp : len;
	char *where = (char *)oldp;
	int error = 0;
	while (want > 0) {
		// The log lock is a spin lock and cannot be held over the copy, so the write index is
		// fetched anew for each piece; messages may be logged in between.
		mutex_spin_enter(&log_lock);
		const u_int bufx = (u_int)msgbufp->msg_bufx;
		mutex_spin_exit(&log_lock);
		// With a 1000-byte ring and the write index at 300, the first piece is 1000 - 300 = 700
		// bytes (300 to 999). After the wrap pos is 0, below 300, so the second piece is 300
		// bytes, and the full 1000 have been copied.
		size_t piece = (pos >= bufx ? (size_t)msgbufp->msg_bufs : bufx) - pos;
		if (piece > want)
			piece = want;
		// A zero piece would make no progress, so the loop stops instead of spinning.
		if (piece == 0)
			break;
		error = sysctl_copyout(l, &msgbufp->msg_bufc[pos], where, piece);
		if (error != 0)
			break;
		want -= piece;
		where += piece;
		pos += (u_int)piece;
		if (pos >= (u_int)msgbufp->msg_bufs)
			pos = 0;
	}
	sysctl_relock();
	return error;
}

// Per-CPU records of `words` 64-bit words: every CPU's, the one CPU named
// by a last component, or (sum) their sum when the caller's buffer holds
// exactly one record.
int
cpu_records(SYSCTLFN_ARGS, u_int words, bool sum, void (*fill)(struct cpu_info *, uint64_t *))
{
	// For CPU times a record is 5 * 8 = 40 bytes. On four CPUs a 40-byte buffer gets the sum,
	// while a 160-byte buffer gets four separate records.
	const size_t rec = words * sizeof(uint64_t);
	size_t n;
	if (namelen == 0) {
		// With sum set, a size probe or a request without a length counts as asking for one
		// record, so a caller that sizes its buffer by probing ends up with the sum.
		n = sum && (oldp == nullptr || oldlenp == nullptr || *oldlenp == rec) ? 1 : ncpu;
	} else if (namelen == 1) {
		if (name[0] < 0 || (u_int)name[0] >= ncpu)
			return ENOENT;
		n = 1;
	} else {
		return EINVAL;
	}
	// Must start zeroed, because add_cp_time adds to what is already there.
	uint64_t *buf = (uint64_t *)kmem_zalloc(n * rec, KM_SLEEP);
	if (buf == nullptr)
		return ENOMEM;
	for (u_int i = 0; i < ncpu; i++) {
		if (namelen == 1 && i != (u_int)name[0])
			continue;
		// With one record every visited CPU writes to the same place, which is how the sum is
		// formed; with several, CPU i gets the record at word offset words * i.
		fill(cpu_lookup(i), n == 1 ? buf : buf + words * i);
	}
	struct sysctlnode node = with_data(rnode, buf);
	node.sysctl_size = n * rec;
	// The name is passed as empty because the CPU number was already used above; the lookup must
	// not take it for a child of this node.
	int error = sysctl_lookup(nullptr, 0, oldp, oldlenp, newp, newlen, oname, l, &node);
	kmem_free(buf, n * rec);
	return error;
}

// Adds instead of assigning, so cpu_records can run it for several CPUs over one record. The count
// of 5 must agree with the words argument in sysctl_kern_cptime.
void
add_cp_time(struct cpu_info *ci, uint64_t *rec)
{
	for (int k = 0; k < 5; k++)
		rec[k] += ci->ci_schedstate.spc_cp_time[k];
}

// Overwrites its record, so it suits only one record per CPU; sysctl_kern_cpid therefore passes
// false for sum.
void
put_cpu_index(struct cpu_info *ci, uint64_t *rec)
{
	rec[0] = cpu_index(ci);
}

int
sysctl_kern_cptime(SYSCTLFN_ARGS)
{
	return cpu_records(SYSCTLFN_CALL(rnode), 5, true, add_cp_time);
}

int
sysctl_kern_cpid(SYSCTLFN_ARGS)
{
	return cpu_records(SYSCTLFN_CALL(rnode), 1, false, put_cpu_index);
}

int
sysctl_kern_maxptys(SYSCTLFN_ARGS)
{
	// pty_maxptys is a weak symbol: its address is null in a kernel built without
	// pseudo-terminals, and the node then reports 0.
	int max = pty_maxptys != nullptr ? pty_maxptys(0, 0) : 0;
	struct sysctlnode node = with_data(rnode, &max);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

int
sysctl_kern_sbmax(SYSCTLFN_ARGS)
{
	int new_sbmax = sb_max;
	struct sysctlnode node = with_data(rnode, &new_sbmax);
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	return sb_max_set((u_long)new_sbmax);
}

// Four random bytes as an int.
int
sysctl_kern_urnd(SYSCTLFN_ARGS)
{
	int v;
	_arc4randbytes(&v, sizeof(v));
	struct sysctlnode node = with_data(rnode, &v);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

int
sysctl_kern_arnd(SYSCTLFN_ARGS)
{
	// The caller's buffer length decides how many bytes are made. No length, or a zero one,
	// succeeds without producing anything, and more than 256 bytes is refused before any
	// allocation.
	const size_t n = oldlenp != nullptr ? *oldlenp : 0;
	if (n == 0)
		return 0;
	if (n > 256)
		return E2BIG;
	void *v = kmem_alloc(n, KM_SLEEP);
	if (v == nullptr)
		return ENOMEM;
	_arc4randbytes(v, n);
	struct sysctlnode node = with_data(rnode, v);
	node.sysctl_size = n;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	kmem_free(v, n);
	return error;
}

int
sysctl_kern_forkfsleep(SYSCTLFN_ARGS)
{
	// The variable holds clock ticks, the node shows milliseconds.
	int timo = forkfsleep * 1000 / hz;
	struct sysctlnode node = with_data(rnode, &timo);
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// Checked before the conversion below, which casts to unsigned and relies on a value from 0 to
	// 20000.
	if (timo < 0 || timo > 20000)
		return EINVAL;
	const int ticks = (int)((u_int)timo * (u_int)hz / 1000u);
	// A short non-zero sleep must not round down to none. With hz at 100, 5 ms gives 5 * 100 /
	// 1000 = 0 ticks, which becomes 1 and reads back as 10 ms. Zero stays zero.
	forkfsleep = timo != 0 && ticks == 0 ? 1 : ticks;
	return 0;
}

#ifdef DIAGNOSTIC
// A way to test the panic path on a running kernel.
int
sysctl_kern_trigger_panic(SYSCTLFN_ARGS)
{
	// Starts at zero so that reading the node, or writing 0, does nothing.
	int v = 0;
	struct sysctlnode node = with_data(rnode, &v);
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	if (v != 0)
		panic("Panic triggered");
	return 0;
}
#endif

int
sysctl_kern_root_partition(SYSCTLFN_ARGS)
{
	// The low three bits of the device number select the partition, 0 to 7, in line with the 8
	// that kern.maxpartitions reports.
	int rootpart = (int)(rootdev & 7);
	struct sysctlnode node = with_data(rnode, &rootpart);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

int
sysctl_kern_drivers(SYSCTLFN_ARGS)
{
	if (namelen != 0 || newp != nullptr)
		return EINVAL;
	const int nconv = max_devsw_convs;
	if (oldlenp == nullptr)
		return EINVAL;
	// The probe counts every table slot, while the listing skips slots without a name, so the
	// answer is an upper bound on what a read returns.
	if (oldp == nullptr) {
		*oldlenp = (size_t)nconv * sizeof(struct kinfo_drivers);
		return 0;
	}
	size_t left = *oldlenp;
	char *where = (char *)oldp;
	int error = 0;
	sysctl_unlock();
	mutex_enter(&device_lock);
	for (int i = 0; i < nconv; i++) {
		if (devsw_conv[i].d_name == nullptr)
			continue;
		// Only whole records are copied. When the next one doesn't fit, the caller gets ENOMEM,
		// with the records already copied left in place and counted in *oldlenp.
		if (left < sizeof(struct kinfo_drivers)) {
			error = ENOMEM;
			break;
		}
		struct kinfo_drivers kd;
		// Clears padding and the unused tail of the name, since the whole structure goes out to
		// the caller.
		memset(&kd, 0, sizeof(kd));
		kd.d_cmajor = devsw_conv[i].d_cmajor;
		kd.d_bmajor = devsw_conv[i].d_bmajor;
		strlcpy(kd.d_name, devsw_conv[i].d_name, sizeof(kd.d_name));
		// The record is complete in kd, so the device lock can be dropped for the copy, which may
		// sleep. The table is indexed afresh on the next round, and no pointer into it is kept
		// across the gap.
		mutex_exit(&device_lock);
		error = sysctl_copyout(l, &kd, where, sizeof(kd));
		mutex_enter(&device_lock);
		if (error != 0)
			break;
		left -= sizeof(kd);
		where += sizeof(kd);
	}
	mutex_exit(&device_lock);
	sysctl_relock();
	*oldlenp = (size_t)(where - (char *)oldp);
	return error;
}

int
sysctl_security_setidcore(SYSCTLFN_ARGS)
{
	// Read and written as an int, so a variable attached to this handler has to be int-sized.
	int newsize = *(int *)rnode->sysctl_data;
	struct sysctlnode node = with_data(rnode, &newsize);
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	error = authorize_system(l, KAUTH_SYSTEM_SETIDCORE, 0, nullptr);
	if (error != 0)
		return error;
	*(int *)rnode->sysctl_data = newsize;
	return 0;
}

// A core-name pattern: through a path-name buffer, never empty.
int
set_corename(SYSCTLFN_ARGS, bool authorize)
{
	// Without the path-name cache the buffer comes from kmem instead; the release at the end makes
	// the same choice, so each buffer goes back where it came from.
	char *buf = pnbuf_cache != nullptr ? (char *)pool_cache_get(pnbuf_cache, PR_WAITOK)
	                                   : (char *)kmem_alloc(MAXPATHLEN, KM_SLEEP);
	char *dest = (char *)rnode->sysctl_data;
	// The edit happens on a copy, so a write that is denied or empty leaves the live pattern
	// untouched. Both source and buffer must be MAXPATHLEN bytes.
	memcpy(buf, dest, MAXPATHLEN);
	struct sysctlnode node = with_data(rnode, buf);
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error == 0 && newp != nullptr) {
		if (authorize)
			error = authorize_system(l, KAUTH_SYSTEM_SETIDCORE, 0, nullptr);
		if (error == 0 && buf[0] == '\0')
			error = EINVAL;
		if (error == 0)
			memcpy(dest, buf, MAXPATHLEN);
	}
	if (pnbuf_cache != nullptr)
		pool_cache_put(pnbuf_cache, buf);
	else
		kmem_free(buf, MAXPATHLEN);
	return error;
}

int
sysctl_security_setidcorename(SYSCTLFN_ARGS)
{
	return set_corename(SYSCTLFN_CALL(rnode), true);
}

int
sysctl_kern_defcorename(SYSCTLFN_ARGS)
{
	return set_corename(SYSCTLFN_CALL(rnode), false);
}

int
sysctl_hw_usermem(SYSCTLFN_ARGS)
{
	const uint64_t pages = (uint64_t)(physmem - uvmexp.wired);
	struct sysctlnode node = *rnode;
	u_int val;
	uint64_t val64;
	switch (rnode->sysctl_num) {
	case HW_USERMEM:
		// The 32-bit node saturates instead of wrapping. With 4096-byte pages, 0x100000 pages are
		// exactly 2^32 bytes, one more than fits in a u_int; usermem64 gives the true figure.
		val = pages >= 0x100000 ? UINT32_MAX : (u_int)(pages * PAGE_SIZE);
		node.sysctl_data = &val;
		break;
	case HW_USERMEM64:
		val64 = pages * PAGE_SIZE;
		node.sysctl_data = &val64;
		break;
	default:
		return EINVAL;
	}
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

int
sysctl_hw_cnmagic(SYSCTLFN_ARGS)
{
	char magic[CNS_LEN];
	memset(magic, 0, sizeof(magic));
	if (oldp != nullptr)
		cn_get_magic(magic, sizeof(magic));
	struct sysctlnode node = with_data(rnode, magic);
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	return cn_set_magic(magic);
}

// Maps internal LWP flags to the bits programs see; the zero pair ends the table for
// sysctl_map_flags.
const struct sysctl_flagmap sysctl_lwpprflagmap[] = {
	{LPR_DETACHED, L_DETACHED},
	{0, 0},
};

const struct sysctl_flagmap sysctl_lwpflagmap[] = {
	{LW_SINTR, L_SINTR},
	{LW_SYSTEM, L_SYSTEM},
	{0x400, L_SA},
	{0, 0},
};

// Fills the records of p's LWPs into buf, as many as fit in nrec; returns
// how many LWPs the process has. Called with p_lock held.
u_int
fill_lwps(struct proc *p, struct kinfo_lwp *buf, u_int nrec)
{
	u_int n = 0;
	struct lwp *l2;
	LIST_FOREACH(l2, &p->p_lwps, l_sibling) {
		// Past the end of the buffer LWPs are still counted but no longer recorded, so the caller
		// can tell that the list was cut short.
		if (n < nrec) {
			lwp_lock(l2);
			fill_lwp(l2, &buf[n]);
			lwp_unlock(l2);
		}
		n++;
	}
	return n;
}

// kern.lwp.pid.size.count. The records are made under the process locks
// into a kernel buffer and copied out after the locks are dropped, so no
// lock is held across a copy and no LWP can vanish under the listing.
int
sysctl_kern_lwp(SYSCTLFN_ARGS)
{
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	size_t buflen = oldp != nullptr && oldlenp != nullptr ? *oldlenp : 0;
	if (namelen != 3 || newp != nullptr || oldlenp == nullptr)
		return EINVAL;
	// A negative size or count would read as a huge unsigned one.
	if (name[1] < 0 || name[2] < 0)
		return EINVAL;
	const pid_t pid = name[0];
	const size_t elem_size = (size_t)name[1];
	const u_int elem_count = (u_int)name[2];
	// Bytes copied per record. A caller with a smaller structure gets a shortened record; one with
	// a larger element size gets at most LWP_RECORD bytes, yet records still lie elem_size apart.
	const size_t size = elem_size < LWP_RECORD ? elem_size : LWP_RECORD;
	if (elem_size == 0 && oldp != nullptr && elem_count != 0)
		return EINVAL;

	// Records the caller can take: a 300-byte buffer with 128-byte elements holds 2, and a lower
	// count lowers it further. The zero test avoids dividing by zero in a size probe.
	u_int fit = elem_size == 0 ? 0 : (u_int)(buflen / elem_size);
	if (fit > elem_count)
		fit = elem_count;
	struct kinfo_lwp *recs = nullptr;
	if (fit > 0) {
		// Allocated before any process lock is taken, as the allocation may sleep. The ENOMEM
		// return is also still ahead of sysctl_unlock, so the lock state is right for the caller.
		recs = (struct kinfo_lwp *)kmem_zalloc(fit * sizeof(*recs), KM_SLEEP);
		if (recs == nullptr)
			return ENOMEM;
	}
	sysctl_unlock();
	u_int filled = 0, total = 0;
	int error = 0;
	// Lock order is proc_lock, then p_lock, then the LWP's own lock inside fill_lwps.
	mutex_enter(proc_lock);
	if (pid == -1) {
		struct proc *p;
		LIST_FOREACH(p, &allproc, p_list) {
			// Markers are placeholders in the process list, not processes, so they have no LWPs to
			// report.
			if ((p->p_flag & PK_MARKER) != 0)
				continue;
			mutex_enter(&p->p_lock);
			const u_int n = fill_lwps(p, recs + filled, fit - filled);
			// fill_lwps returns the number of LWPs present, not stored, so the advance is limited
			// to the space left; total keeps the uncut count.
			filled += n < fit - filled ? n : fit - filled;
			total += n;
			mutex_exit(&p->p_lock);
		}
	} else {
		struct proc *p = proc_find(pid);
		if (p == nullptr) {
			error = ESRCH;
		} else {
			mutex_enter(&p->p_lock);
			const u_int n = fill_lwps(p, recs, fit);
			filled = n < fit ? n : fit;
			total = n;
			mutex_exit(&p->p_lock);
		}
	}
	mutex_exit(proc_lock);

	char *where = (char *)oldp;
	for (u_int i = 0; error == 0 && i < filled; i++) {
		error = sysctl_copyout(l, &recs[i], where, size);
		where += elem_size;
	}
	if (recs != nullptr)
		kmem_free(recs, fit * sizeof(*recs));
	if (error == 0) {
		// With 3 LWPs, 128-byte elements and room for 2, 256 bytes are copied but 384 are needed,
		// so the call ends in ENOMEM with *oldlenp at 256. A probe for the same process answers
		// 384 + 5 * 128 = 1024, leaving room for new LWPs before the real read.
		const size_t needed = (size_t)total * elem_size;
		if (oldp != nullptr) {
			*oldlenp = (size_t)(where - (char *)oldp);
			if (*oldlenp < needed)
				error = ENOMEM;
		} else {
			*oldlenp = needed + 5 * elem_size;
		}
	}
	sysctl_relock();
	return error;
}

// An int node of the kern subtree with a fixed value.
void
kern_immediate(struct sysctllog **clog, const char *name, int num, int value)
{
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE, CTLTYPE_INT,
	    name, nullptr, nullptr, (uint64_t)value, nullptr, 0, CTL_KERN, num, CTL_EOL);
}

// Registers an int under kern. Data is null where the handler supplies its own local; with a null
// handler the variable in data is read, and with CTLFLAG_READWRITE written, directly.
void
kern_int(struct sysctllog **clog, int flags, const char *name, int num, sysctlfn fn, void *data)
{
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | flags, CTLTYPE_INT, name,
	    nullptr, fn, 0, data, 0, CTL_KERN, num, CTL_EOL);
}

void
kern_struct(struct sysctllog **clog, const char *name, int num, sysctlfn fn, void *data, size_t size)
{
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, name, nullptr,
	    fn, 0, data, size, CTL_KERN, num, CTL_EOL);
}

} // namespace

// Makes the exported record of one LWP. fill_lwps calls it with the LWP locked, so that state,
// wait channel and CPU are read together.
void
fill_lwp(struct lwp *l, struct kinfo_lwp *kl)
{
	// The record is later copied out to a program, so fields not set below, and padding, must read
	// as zero.
	memset(kl, 0, sizeof(*kl));
	kl->l_laddr = (uint64_t)(uintptr_t)l;
	kl->l_addr = (uint64_t)(uintptr_t)l->l_addr;
	kl->l_lid = l->l_lid;
	kl->l_flag = L_INMEM;
	kl->l_flag |= sysctl_map_flags(sysctl_lwpprflagmap, l->l_prflag);
	kl->l_flag |= sysctl_map_flags(sysctl_lwpflagmap, l->l_flag);
	kl->l_swtime = l->l_swtime;
	kl->l_slptime = l->l_slptime;
	// Scheduler flags belong to the CPU, so they are reported only for an LWP that is running on
	// it now.
	if (l->l_stat == LSONPROC && l->l_cpu != nullptr)
		kl->l_schedflags = l->l_cpu->ci_schedstate.spc_flags;
	// The effective priority goes in l_priority and the LWP's own in l_usrpri; they can differ
	// while a priority is lent to it.
	kl->l_priority = (uint8_t)lwp_eprio(l);
	kl->l_usrpri = (uint8_t)l->l_priority;
	kl->l_stat = (int8_t)l->l_stat;
	if (l->l_wchan != nullptr && l->l_wmesg != nullptr) {
		const size_t n = strlen(l->l_wmesg);
		// Shorter names are ended by the zeroed record; a name that fills the field has no
		// terminating NUL.
		memcpy(kl->l_wmesg, l->l_wmesg, n < sizeof(kl->l_wmesg) ? n : sizeof(kl->l_wmesg));
	}
	kl->l_wchan = (uint64_t)(uintptr_t)l->l_wchan;
	kl->l_cpuid = l->l_cpu != nullptr ? cpu_index(l->l_cpu) : 0;
	// Run time is kept in nanoseconds: 2500000000 becomes 2 seconds and 500000 microseconds.
	kl->l_rtime_sec = (uint32_t)(l->l_rtime / 1000000000u);
	kl->l_rtime_usec = (uint32_t)(l->l_rtime % 1000000000u / 1000u);
	kl->l_cpticks = l->l_cpticks;
	kl->l_pctcpu = l->l_pctcpu;
	kl->l_pid = l->l_proc != nullptr ? l->l_proc->p_pid : 0;
	if (l->l_name != nullptr)
		strlcpy(kl->l_name, l->l_name, sizeof(kl->l_name));
}

SYSCTL_SETUP(sysctl_root_setup, "the top-level nodes")
{
	// Of these nodes only vendor is writable.
	static const struct {
		const char *name;
		int num;
		int flags;
	} top[] = {
		{"kern", CTL_KERN, 0},
		{"vm", CTL_VM, 0},
		{"vfs", CTL_VFS, 0},
		{"net", CTL_NET, 0},
		{"debug", CTL_DEBUG, 0},
		{"hw", CTL_HW, 0},
		{"machdep", CTL_MACHDEP, 0},
		{"user", CTL_USER, 0},
		{"ddb", CTL_DDB, 0},
		{"proc", CTL_PROC, 0},
		{"vendor", CTL_VENDOR, CTLFLAG_READWRITE},
		{"emul", CTL_EMUL, 0},
		{"security", CTL_SECURITY, 0},
	};
	for (const auto &t : top)
		sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | t.flags, CTLTYPE_NODE,
		    t.name, nullptr, nullptr, 0, nullptr, 0, t.num, CTL_EOL);
}

SYSCTL_SETUP(sysctl_kern_setup, "the kern nodes")
{
	// Also created by sysctl_root_setup; making it here gives the nodes below their parent
	// whichever setup runs first.
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING, "ostype",
	    nullptr, nullptr, 0, __UNCONST(ostype), 0, CTL_KERN, KERN_OSTYPE, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING, "osrelease",
	    nullptr, nullptr, 0, __UNCONST(osrelease), 0, CTL_KERN, KERN_OSRELEASE, CTL_EOL);
	kern_immediate(clog, "osrevision", KERN_OSREV, 601000500);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING, "version",
	    nullptr, nullptr, 0, __UNCONST(version), 0, CTL_KERN, KERN_VERSION, CTL_EOL);
	kern_int(clog, CTLFLAG_READWRITE, "maxvnodes", KERN_MAXVNODES, sysctl_kern_maxvnodes, nullptr);
	kern_int(clog, CTLFLAG_READWRITE, "maxproc", KERN_MAXPROC, sysctl_kern_maxproc, nullptr);
	kern_int(clog, CTLFLAG_READWRITE, "maxfiles", KERN_MAXFILES, nullptr, &maxfiles);
	kern_immediate(clog, "argmax", KERN_ARGMAX, 262144);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_STRING, "hostname", nullptr, sysctl_setlen, 0, hostname, MAXHOSTNAMELEN,
	    CTL_KERN, KERN_HOSTNAME, CTL_EOL);
	kern_int(clog, CTLFLAG_READWRITE | CTLFLAG_HEX, "hostid", KERN_HOSTID, sysctl_kern_hostid,
	    nullptr);
	kern_struct(clog, "clockrate", KERN_CLOCKRATE, sysctl_kern_clockrate, nullptr,
	    sizeof(struct clockinfo32));
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_INT, "hardclock_ticks",
	    nullptr, nullptr, 0, __UNCONST(&hardclock_ticks), sizeof(int), CTL_KERN,
	    KERN_HARDCLOCK_TICKS, CTL_EOL);
	kern_struct(clog, "vnode", KERN_VNODE,
	    sysctl_kern_vnode, nullptr, 0);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "profiling",
	    nullptr, sysctl_notavail, 0, nullptr, 0, CTL_KERN, KERN_PROF, CTL_EOL);
	kern_immediate(clog, "posix1version", KERN_POSIX1, 200112);
	kern_immediate(clog, "ngroups", KERN_NGROUPS, NGROUPS);
	kern_immediate(clog, "job_control", KERN_JOB_CONTROL, 1);
	kern_immediate(clog, "saved_ids", KERN_SAVED_IDS, 0);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_HEX, CTLTYPE_INT,
	    "boothowto", nullptr, nullptr, 0, &boothowto, sizeof(int), CTL_KERN, CTL_CREATE, CTL_EOL);
	kern_struct(clog, "boottime", KERN_BOOTTIME, sysctl_kern_boottime, nullptr,
	    sizeof(struct boottime32));
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_STRING, "domainname", nullptr, sysctl_setlen, 0, domainname, MAXHOSTNAMELEN,
	    CTL_KERN, KERN_DOMAINNAME, CTL_EOL);
	kern_immediate(clog, "maxpartitions", KERN_MAXPARTITIONS, 8);
	kern_immediate(clog, "rawpartition", KERN_RAWPARTITION, 2);
	kern_struct(clog, "timex", KERN_TIMEX, sysctl_notavail, nullptr, 0);
	kern_int(clog, CTLFLAG_READWRITE, "rtc_offset", KERN_RTC_OFFSET, sysctl_kern_rtc_offset,
	    &rtc_offset);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING, "root_device",
	    nullptr, sysctl_root_device, 0, nullptr, 0, CTL_KERN, KERN_ROOT_DEVICE, CTL_EOL);
	kern_int(clog, 0, "msgbufsize", KERN_MSGBUFSIZE, sysctl_msgbuf, nullptr);
	kern_immediate(clog, "fsync", KERN_FSYNC, 1);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ipc", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, KERN_SYSVIPC, CTL_EOL);
	static const char *const ipcs[] = {"sysvmsg", "sysvsem", "sysvshm"};
	// Numbers 2, 3 and 4 go to sysvmsg, sysvsem and sysvshm in array order, each with the fixed
	// value 0.
	for (int i = 0; i < 3; i++)
		sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE,
		    CTLTYPE_INT, ipcs[i], nullptr, nullptr, 0, nullptr, 0, CTL_KERN, KERN_SYSVIPC,
		    i + 2, CTL_EOL);
	kern_immediate(clog, "synchronized_io", KERN_SYNCHRONIZED_IO, 1);
	kern_immediate(clog, "iov_max", KERN_IOV_MAX, 1024);
	kern_immediate(clog, "mapped_files", KERN_MAPPED_FILES, 1);
	kern_immediate(clog, "memlock", KERN_MEMLOCK, 1);
	kern_immediate(clog, "memlock_range", KERN_MEMLOCK_RANGE, 1);
	kern_immediate(clog, "memory_protection", KERN_MEMORY_PROTECTION, 1);
	kern_immediate(clog, "login_name_max", KERN_LOGIN_NAME_MAX, 17);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_STRING, "defcorename", nullptr, sysctl_kern_defcorename, 0, defcorename,
	    MAXPATHLEN, CTL_KERN, KERN_DEFCORENAME, CTL_EOL);
	kern_int(clog, CTLFLAG_READWRITE, "logsigexit", KERN_LOGSIGEXIT, nullptr, &kern_logsigexit);
	kern_immediate(clog, "fscale", KERN_FSCALE, FSCALE);
	kern_int(clog, 0, "ccpu", KERN_CCPU, nullptr, &ccpu);
	kern_struct(clog, "cp_time", KERN_CP_TIME, sysctl_kern_cptime, nullptr, 0);
	kern_int(clog, 0, "msgbuf", KERN_MSGBUF, sysctl_msgbuf, nullptr);
	kern_struct(clog, "consdev", KERN_CONSDEV, sysctl_consdev, nullptr, sizeof(dev_t));
	kern_int(clog, 0, "maxptys", KERN_MAXPTYS, sysctl_kern_maxptys, nullptr);
	kern_immediate(clog, "maxphys", KERN_MAXPHYS, MAXPHYS);
	kern_int(clog, CTLFLAG_READWRITE, "sbmax", KERN_SBMAX, sysctl_kern_sbmax, nullptr);
	kern_immediate(clog, "monotonic_clock", KERN_MONOTONIC_CLOCK, 200112);
	kern_int(clog, 0, "urandom", KERN_URND, sysctl_kern_urnd, nullptr);
	kern_int(clog, 0, "arandom", KERN_ARND, sysctl_kern_arnd, nullptr);
	kern_immediate(clog, "labelsector", KERN_LABELSECTOR, 1);
	kern_immediate(clog, "labeloffset", KERN_LABELOFFSET, 0);
	kern_immediate(clog, "labelusesmbr", CTL_CREATE, 1);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "lwp", nullptr,
	    sysctl_kern_lwp, 0, nullptr, 0, CTL_KERN, KERN_LWP, CTL_EOL);
	kern_int(clog, CTLFLAG_READWRITE, "forkfsleep", KERN_FORKFSLEEP, sysctl_kern_forkfsleep,
	    nullptr);
	kern_immediate(clog, "posix_threads", KERN_POSIX_THREADS, 200112);
	kern_int(clog, 0, "posix_semaphores", KERN_POSIX_SEMAPHORES, nullptr, &posix_semaphores);
	kern_immediate(clog, "posix_barriers", KERN_POSIX_BARRIERS, 200112);
	kern_immediate(clog, "posix_timers", KERN_POSIX_TIMERS, 200112);
	kern_immediate(clog, "posix_spin_locks", KERN_POSIX_SPIN_LOCKS, 200112);
	kern_immediate(clog, "posix_reader_writer_locks", KERN_POSIX_READER_WRITER_LOCKS, 200112);
	kern_int(clog, CTLFLAG_READWRITE, "dump_on_panic", KERN_DUMP_ON_PANIC, nullptr, &dumponpanic);
#ifdef DIAGNOSTIC
	kern_int(clog, CTLFLAG_READWRITE, "panic_now", CTL_CREATE, sysctl_kern_trigger_panic, nullptr);
#endif
	kern_int(clog, 0, "root_partition", KERN_ROOT_PARTITION, sysctl_kern_root_partition, nullptr);
	kern_struct(clog, "drivers", KERN_DRIVERS, sysctl_kern_drivers, nullptr, 0);
	kern_struct(clog, "cp_id", KERN_CP_ID, sysctl_kern_cpid, nullptr, 0);

	// sysctl_createv stores the new node here, and the next call uses it as parent and replaces
	// it, so after two calls it stands for kern.coredump.setid and the five leaves below hang from
	// that.
	const struct sysctlnode *rnode = nullptr;
	sysctl_createv(clog, 0, nullptr, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "coredump",
	    nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "setid", nullptr,
	    nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "dump", nullptr, sysctl_security_setidcore, 0, &security_setidcore_dump, sizeof(int),
	    CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_STRING, "path", nullptr, sysctl_security_setidcorename, 0,
	    security_setidcore_path, sizeof(security_setidcore_path), CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "owner", nullptr, sysctl_security_setidcore, 0, &security_setidcore_owner, 0,
	    CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "group", nullptr, sysctl_security_setidcore, 0, &security_setidcore_group, 0,
	    CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "mode", nullptr, sysctl_security_setidcore, 0, &security_setidcore_mode, 0,
	    CTL_CREATE, CTL_EOL);
	// Scheduler activations stay off until an administrator turns them on.
	kern_int(clog, CTLFLAG_READWRITE, "no_sa_support", CTL_CREATE, nullptr, &sa_system_disabled);
	// Cleared so that the posix node's children can no longer land under coredump.setid.
	rnode = nullptr;
	sysctl_createv(clog, 0, nullptr, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "posix", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "semmax", nullptr, nullptr, 0, &ksem_max, 0, CTL_CREATE, CTL_EOL);
}

SYSCTL_SETUP(sysctl_hw_setup, "the hw nodes")
{
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "hw", nullptr,
	    nullptr, 0, nullptr, 0, CTL_HW, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING, "machine",
	    nullptr, nullptr, 0, __UNCONST(machine), 0, CTL_HW, HW_MACHINE, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING, "model",
	    nullptr, nullptr, 0, cpu_model, 0, CTL_HW,
	    HW_MODEL, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_INT, "ncpu", nullptr,
	    nullptr, 0, &ncpu, 0, CTL_HW, HW_NCPU, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE, CTLTYPE_INT,
	    "byteorder", nullptr, nullptr, 1234, nullptr, 0, CTL_HW, HW_BYTEORDER, CTL_EOL);
	// Widened before multiplying, so 4 GB or more doesn't wrap. The 32-bit physmem node shows
	// UINT32_MAX in that case, and physmem64 carries the full number. Both are fixed at setup,
	// unlike usermem, which is computed on each read.
	const uint64_t bytes = (uint64_t)physmem * PAGE_SIZE;
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE, CTLTYPE_INT,
	    "physmem", nullptr, nullptr, bytes >= (1ull << 32) ? UINT32_MAX : (u_int)bytes, nullptr,
	    0, CTL_HW, HW_PHYSMEM, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_INT, "usermem", nullptr,
	    sysctl_hw_usermem, 0, nullptr, 0, CTL_HW, HW_USERMEM, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE, CTLTYPE_INT,
	    "pagesize", nullptr, nullptr, PAGE_SIZE, nullptr, 0, CTL_HW, HW_PAGESIZE, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING, "machine_arch",
	    nullptr, nullptr, 0, __UNCONST(machine_arch), 0, CTL_HW, HW_MACHINE_ARCH, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE, CTLTYPE_INT,
	    "alignbytes", nullptr, nullptr, 3, nullptr, 0, CTL_HW, HW_ALIGNBYTES, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr,
	    CTLFLAG_PERMANENT | CTLFLAG_READWRITE | CTLFLAG_HEX, CTLTYPE_STRING, "cnmagic", nullptr,
	    sysctl_hw_cnmagic, 0, nullptr, CNS_LEN, CTL_HW, HW_CNMAGIC, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE,
	    CTLTYPE_QUAD, "physmem64", nullptr, nullptr, bytes, nullptr, 0, CTL_HW, HW_PHYSMEM64,
	    CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_QUAD, "usermem64",
	    nullptr, sysctl_hw_usermem, 0, nullptr, 0, CTL_HW, HW_USERMEM64, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_INT, "ncpuonline",
	    nullptr, nullptr, 0, &ncpuonline, 0, CTL_HW, HW_NCPUONLINE, CTL_EOL);
}

int
sysctl_consdev(SYSCTLFN_ARGS)
{
	dev_t consdev = cn_tab != nullptr ? cn_tab->cn_dev : NODEV;
	struct sysctlnode node = *rnode;
	uint32_t low;
	// The caller's buffer length picks the format: 4 bytes get the low 32 bits of the device
	// number, the size of dev_t gets all of it. Any other length, including a probe with length 0
	// or no length at all, is EINVAL.
	switch (oldlenp != nullptr ? *oldlenp : 0) {
	case sizeof(uint32_t):
		low = (uint32_t)consdev;
		node.sysctl_data = &low;
		node.sysctl_size = sizeof(low);
		break;
	case sizeof(dev_t):
		node.sysctl_data = &consdev;
		node.sysctl_size = sizeof(consdev);
		break;
	default:
		return EINVAL;
	}
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}
