// kern.file and kern.file2: the open files of the system, once each or
// per descriptor. The records are gathered under the locks into a kernel
// buffer and copied out after the locks are dropped.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/sysctl.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/lwp.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/vnode.h"
#include "lib/libkern/libkern.h"

namespace {

// kern.file's record: the open-file record in the board's 32-bit form.
struct file32 {
	// Pointers are cut to 32 bits to keep the layout fixed: 8 bytes of offset and six words put
	// f_flag at 32.
	int64_t f_offset;
	uint32_t f_cred;
	uint32_t f_ops;
	uint32_t f_data;
	uint32_t f_list_next;
	uint32_t f_list_prev;
	// Left at zero by fill_file32.
	uint32_t f_lock;
	int32_t f_flag;
	uint32_t f_marker;
	uint32_t f_type;
	uint32_t f_advice;
	uint32_t f_count;
	uint32_t f_msgcount;
	uint32_t f_unpcount;
	uint32_t f_unplist;
};
static_assert(sizeof(struct file32) == 64);
static_assert(offsetof(struct file32, f_flag) == 32);
static_assert(offsetof(struct file32, f_unplist) == 60);

// kern.file2's record.
struct __attribute__((packed)) kinfo_file {
	uint64_t ki_fileaddr;
	uint32_t ki_flag;
	uint32_t ki_iflags;
	uint32_t ki_ftype;
	uint32_t ki_count;
	uint32_t ki_msgcount;
	uint32_t ki_usecount;
	uint64_t ki_fucred;
	uint32_t ki_fuid;
	uint32_t ki_fgid;
	uint64_t ki_fops;
	uint64_t ki_foffset;
	uint64_t ki_fdata;
	uint64_t ki_vun;
	uint64_t ki_vsize;
	uint32_t ki_vtype;
	uint32_t ki_vtag;
	uint64_t ki_vdata;
	uint32_t ki_pid;
	int32_t ki_fd;
	uint32_t ki_ofileflags;
	uint32_t _ki_padto64bits;
};
// The asserts pin the layout that user programs read; a moved or resized field breaks the build
// instead of the readers.
static_assert(sizeof(struct kinfo_file) == 120);
static_assert(offsetof(struct kinfo_file, ki_fucred) == 32);
static_assert(offsetof(struct kinfo_file, ki_fops) == 48);
static_assert(offsetof(struct kinfo_file, ki_vun) == 72);
static_assert(offsetof(struct kinfo_file, ki_vtype) == 88);
static_assert(offsetof(struct kinfo_file, ki_vdata) == 96);
static_assert(offsetof(struct kinfo_file, ki_pid) == 104);

enum : int { KERN_FILE = 15, KERN_FILE2 = 77 };
enum : int { KERN_FILE_BYFILE = 1, KERN_FILE_BYPID = 2 };

// Held over a whole marking sweep, so that two listings cannot mix their marks.
kmutex_t sysctl_file_marker_lock;
// A file whose f_marker equals this has been listed in the current sweep. Zero is kept for files
// reset after a wrap, hence the start at 1.
u_int sysctl_file_marker = 1;

inline uint32_t
addr32(const void *p)
{
	// Keeps the low half: 0xffffffff80123456 becomes 0x80123456.
	return (uint32_t)(uintptr_t)p;
}

void
fill_file32(const struct file *fp, struct file32 *r)
{
	memset(r, 0, sizeof(*r));
	r->f_offset = fp->f_offset;
	r->f_cred = addr32(fp->f_cred);
	r->f_ops = addr32(fp->f_ops);
	r->f_data = addr32(fp->f_data);
	r->f_list_next = addr32(fp->f_list.le_next);
	r->f_list_prev = addr32(fp->f_list.le_prev);
	r->f_flag = fp->f_flag;
	r->f_marker = fp->f_marker;
	r->f_type = fp->f_type;
	r->f_advice = fp->f_advice;
	r->f_count = fp->f_count;
	r->f_msgcount = fp->f_msgcount;
	r->f_unpcount = fp->f_unpcount;
	r->f_unplist = addr32(fp->f_unplist);
}

void
fill_file2(const struct file *fp, const struct fdfile *ff, int fd, pid_t pid,
    struct kinfo_file *r)
{
	// Fields not set below, such as ki_iflags and the padding, must reach the user as zeros and
	// not as old kernel memory.
	memset(r, 0, sizeof(*r));
	r->ki_fileaddr = (uintptr_t)fp;
	r->ki_flag = (uint32_t)fp->f_flag;
	r->ki_ftype = fp->f_type;
	r->ki_count = fp->f_count;
	r->ki_msgcount = fp->f_msgcount;
	r->ki_usecount = ff != nullptr ? ff->ff_refcnt & FR_MASK : 0;
	r->ki_fucred = (uintptr_t)fp->f_cred;
	if (fp->f_cred != nullptr) {
		r->ki_fuid = kauth_cred_geteuid(fp->f_cred);
		r->ki_fgid = kauth_cred_getegid(fp->f_cred);
	}
	r->ki_fops = (uintptr_t)fp->f_ops;
	r->ki_foffset = (uint64_t)fp->f_offset;
	r->ki_fdata = (uintptr_t)fp->f_data;
	// f_data points to a vnode only for this type; other files leave the vnode fields zero.
	if (fp->f_type == DTYPE_VNODE && fp->f_data != nullptr) {
		const struct vnode *vp = (const struct vnode *)fp->f_data;
		r->ki_vun = (uintptr_t)vp->v_un.vu_mountedhere;
		r->ki_vsize = (uint64_t)vp->v_size;
		r->ki_vtype = (uint32_t)vp->v_type;
		r->ki_vtag = (uint32_t)vp->v_tag;
		r->ki_vdata = (uintptr_t)vp->v_data;
	}
	r->ki_pid = (uint32_t)pid;
	r->ki_fd = fd;
	r->ki_ofileflags = ff != nullptr ? ff->ff_exclose : 0;
}

// Takes the next marker, resetting every file's once it wraps.
void
sysctl_file_marker_next(void)
{
	// Called with the marker lock held. At 0xffffffff the increment wraps to 0, the value every
	// file is reset to, so a second increment moves on to 1. Without it the next sweep would take
	// all files as already listed.
	if (sysctl_file_marker++ == ~0u) {
		mutex_enter(&filelist_lock);
		struct file *fp;
		LIST_FOREACH(fp, &filehead, f_list)
			fp->f_marker = 0;
		mutex_exit(&filelist_lock);
		sysctl_file_marker++;
	}
}

// One sweep over every descriptor of every process the caller may see
// (or of process `only` when it is positive), calling visit() with the
// table locked; visit() returns false to stop.
template <typename Visit>
void
sweep(struct lwp *l, pid_t only, Visit visit)
{
	// Locks nest as proc_lock, fd_lock, f_lock, and visit() runs under all three. It therefore
	// only writes to buffers allocated beforehand and leaves copying out to the callers.
	mutex_enter(proc_lock);
	struct proc *p;
	bool more = true;
	LIST_FOREACH(p, &allproc, p_list) {
		if (!more)
			break;
		// Markers are list placeholders, and an exiting process has already given up its table.
		if ((p->p_flag & PK_MARKER) != 0 || p->p_stat == SIDL || p->p_fd == nullptr)
			continue;
		// Both 0 and -1 select every process.
		if (only > 0 && p->p_pid != only)
			continue;
		if (l != nullptr && kauth_authorize_process(l->l_cred, KAUTH_PROCESS_CANSEE, p,
		    (void *)(intptr_t)KAUTH_REQ_PROCESS_CANSEE_OPENFILES, nullptr, nullptr) != 0)
			continue;
		struct filedesc *fdp = p->p_fd;
		mutex_enter(&fdp->fd_lock);
		struct fdtab *dt = fdp->fd_dt;
		for (u_int i = 0; more && i < dt->dt_nfiles; i++) {
			struct fdfile *ff = dt->dt_ff[i];
			if (ff == nullptr || ff->ff_file == nullptr)
				continue;
			struct file *fp = ff->ff_file;
			mutex_enter(&fp->f_lock);
			// A file without references is passed over and the sweep goes on.
			if (fp->f_count != 0)
				more = visit(p, (int)i, ff, fp);
			mutex_exit(&fp->f_lock);
		}
		mutex_exit(&fdp->fd_lock);
	}
	mutex_exit(proc_lock);
}

int
sysctl_kern_file(SYSCTLFN_ARGS)
{
	if (namelen != 0)
		return EINVAL;
	if (newp != nullptr)
		return EPERM;
	// A size query gets room for ten more files than are open now, since the number may grow
	// before the real call: 100 files give 4 + 64 * 110 = 7044 bytes.
	if (oldp == nullptr) {
		*oldlenp = 4 + sizeof(struct file32) * (nfiles + 10);
		return 0;
	}
	const size_t buflen = *oldlenp;
	if (buflen < 4) {
		*oldlenp = 0;
		return 0;
	}
	// A 1000-byte buffer holds the 4-byte head and 15 whole records.
	const size_t room = (buflen - 4) / sizeof(struct file32);
	struct file32 *recs = room > 0 ?
	    (struct file32 *)kmem_alloc(room * sizeof(*recs), KM_SLEEP) : nullptr;
	size_t n = 0;
	bool full = false;
	// The sysctl lock is let go for the sweep and the copyout, and retaken on success and failure
	// alike.
	sysctl_unlock();
	mutex_enter(&sysctl_file_marker_lock);
	sweep(l, -1, [&](struct proc *, int, struct fdfile *, struct file *fp) {
		// The same file can be reached through several descriptors and processes; only the first
		// one records it.
		if (fp->f_marker == sysctl_file_marker)
			return true;
		// Tested only for a file not yet listed, so a buffer that fits exactly is no error.
		if (n == room) {
			full = true;
			return false;
		}
		fill_file32(fp, &recs[n++]);
		fp->f_marker = sysctl_file_marker;
		return true;
	});
	// Moving to a new value makes all marks stale at once, without a walk over the files.
	sysctl_file_marker_next();
	mutex_exit(&sysctl_file_marker_lock);

	// The list head's address leads the output and the records follow it.
	const uint32_t head = addr32(&filehead);
	int error = sysctl_copyout(l, &head, oldp, 4);
	if (error == 0 && n > 0)
		error = sysctl_copyout(l, recs, (char *)oldp + 4, n * sizeof(*recs));
	if (recs != nullptr)
		kmem_free(recs, room * sizeof(*recs));
	*oldlenp = 4 + n * sizeof(struct file32);
	sysctl_relock();
	// The records that fitted have been copied and counted in *oldlenp even when ENOMEM is
	// returned.
	if (error == 0 && full)
		error = ENOMEM;
	return error;
}

int
sysctl_kern_file2(SYSCTLFN_ARGS)
{
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	if (namelen != 4)
		return EINVAL;
	const int op = name[0], arg = name[1];
	const u_int elem_size = (u_int)name[2];
	const int elem_count = name[3];
	// The signed value is tested, as a negative one would pass for a huge elem_size. Zero would
	// divide by zero below.
	if (name[2] <= 0 || elem_count < 0)
		return EINVAL;
	// By file the argument must be 0, by pid -1 or more; any other operation is refused.
	if (op == KERN_FILE_BYFILE ? arg != 0 : op == KERN_FILE_BYPID ? arg < -1 : true)
		return EINVAL;
	// A caller with a shorter record gets its leading part. With elem_size 128, 120 bytes are
	// copied per 128-byte step and the last 8 stay untouched.
	const size_t size = elem_size < sizeof(struct kinfo_file) ? elem_size : sizeof(struct kinfo_file);
	const size_t buflen = oldp != nullptr ? *oldlenp : 0;
	// 1000 bytes at 128 each give room for 7, cut to 5 if elem_count is 5.
	size_t room = buflen / elem_size;
	if (room > (size_t)elem_count)
		room = (size_t)elem_count;
	struct kinfo_file *recs = room > 0 ?
	    (struct kinfo_file *)kmem_alloc(room * sizeof(*recs), KM_SLEEP) : nullptr;
	size_t n = 0, needed = 0;
	sysctl_unlock();
	if (op == KERN_FILE_BYFILE)
		mutex_enter(&sysctl_file_marker_lock);
	sweep(l, op == KERN_FILE_BYPID ? arg : -1,
	    [&](struct proc *p, int fd, struct fdfile *ff, struct file *fp) {
		if (op == KERN_FILE_BYFILE) {
			if (fp->f_marker == sysctl_file_marker)
				return true;
			fp->f_marker = sysctl_file_marker;
			// A file listed once belongs to no single descriptor, so descriptor, flags, use count
			// and pid are reported as 0.
			ff = nullptr;
			fd = 0;
		}
		// When the buffer is full the sweep still goes on counting; needed answers the size query,
		// where room is 0.
		if (n < room)
			fill_file2(fp, ff, fd, op == KERN_FILE_BYFILE ? 0 : p->p_pid, &recs[n++]);
		needed += elem_size;
		return true;
	});
	if (op == KERN_FILE_BYFILE) {
		sysctl_file_marker_next();
		mutex_exit(&sysctl_file_marker_lock);
	}
	int error = 0;
	char *where = (char *)oldp;
	// Copied one by one, since the caller's step may differ from the size of a record here.
	for (size_t i = 0; error == 0 && i < n; i++) {
		error = sysctl_copyout(l, &recs[i], where, size);
		where += elem_size;
	}
	if (recs != nullptr)
		kmem_free(recs, room * sizeof(*recs));
	// The size query again adds ten spare elements.
	if (oldp == nullptr)
		*oldlenp = needed + 10 * (size_t)elem_size;
	else
		*oldlenp = (size_t)(where - (char *)oldp);
	sysctl_relock();
	return error;
}

} // namespace

SYSCTL_SETUP(sysctl_kern_file_setup, "kern.file and kern.file2")
{
	// Ready before the nodes exist, as both handlers take this lock.
	mutex_init(&sysctl_file_marker_lock, MUTEX_DEFAULT, IPL_NONE);
	// The parent node has to be there before the two entries are created beneath it.
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "file",
	    "System open file table", sysctl_kern_file, 0, nullptr, 0, CTL_KERN, KERN_FILE,
	    CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT, "file2",
	    "System open file table", sysctl_kern_file2, 0, nullptr, 0, CTL_KERN, KERN_FILE2,
	    CTL_EOL);
}
