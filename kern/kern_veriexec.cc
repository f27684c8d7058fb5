// Verified exec. Entries hang on files through the file-association hook
// "veriexec"; the table lock (veriexec_op_lock) is taken for reading by
// checks and for writing by loading, deletion and purges, and each entry's
// lock guards its evaluation.
//
// Forgetting an evaluation needs the entry exclusively while the caller
// holds it for reading: the caller's read hold is dropped and the entry
// taken for writing. Nobody waits for an entry lock while holding one, and
// the table lock (held for reading throughout) keeps the entry alive, so
// two readers doing the same cannot deadlock.

#include "sys/verified_exec.h"
#include "sys/fileassoc.h"
#include "sys/systm.h"
#include "sys/param.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "sys/vnode_if.h"
#include "sys/namei.h"
#include "sys/fcntl.h"
#include "sys/rwlock.h"
#include "sys/syslog.h"
#include "sys/sysctl.h"
#include "sys/queue.h"
#include "sys/initstep.h"
#include "sys/sha1.h"
#include "sys/sha2.h"
#include "sys/md5.h"
#include "sys/rmd160.h"
#include "miscfs/specfs/specdev.h"
#include "common/lib/libprop/proplib.h"
#include "lib/libkern/libkern.h"

// Compares a file's digest with one loaded beforehand and lets the strictness level decide whether
// a mismatch, a wrong kind of access or a missing entry is only logged or refused.
// veriexec_file_add hangs an entry on a vnode; file_verify computes the digest when it is needed
// and caches the verdict in the entry's status. The open, remove, rename and raw device checks
// either refuse the operation or let it go on and drop what it makes stale. Per-mount tables hold
// just a count and sysctl nodes, while the entries themselves live in the file associations.
int veriexec_strict;
int veriexec_verbose;
// Starts at 1, so at strictness 0 the checks that test it return at once. The first entry attached
// by veriexec_file_add clears it; raising the strictness also turns those checks on, even with
// nothing loaded.
int veriexec_bypass = 1;

namespace {

// The low three bits say how much verbosity a message needs; REPORT_PANIC and REPORT_ALARM are
// added on top. file_report compares the masked level for equality, so a report should carry one
// level bit: ALWAYS with VERBOSE gives 3, equals neither, and would need verbosity 2.
enum : int {
	REPORT_ALWAYS = 0x01,
	REPORT_VERBOSE = 0x02,
	REPORT_DEBUG = 0x04,
	REPORT_PANIC = 0x08,
	REPORT_ALARM = 0x10,
	REPORT_LOGMASK = REPORT_ALWAYS | REPORT_VERBOSE | REPORT_DEBUG,
};

// Tells fp_calc whether the vnode lock is already held; file_verify also reads it as whether the
// table lock is.
enum lock_state { VERIEXEC_UNLOCKED, VERIEXEC_LOCKED };

struct veriexec_fpops {
	const char	*type;
	size_t		hash_len;
	// Bytes fp_calc allocates for the context, so it must cover the type that init, update and
	// final cast to.
	size_t		context_size;
	veriexec_fpop_init_t init;
	veriexec_fpop_update_t update;
	veriexec_fpop_final_t final;
	LIST_ENTRY(veriexec_fpops) entries;
};

// The lock covers status and filename once the entry is attached. The type, fp and ops fields are
// filled in before that and stay as they are until the entry is freed.
struct veriexec_file_entry {
	krwlock_t	lock;
	char		*filename;
	// Includes the terminating NUL, because kmem_free must be given the size that was allocated.
	size_t		filename_len;
	uint8_t		type;
	unsigned char	status;
	uint8_t		*fp;
	veriexec_fpops	*ops;
};

struct veriexec_table_entry {
	LIST_ENTRY(veriexec_table_entry) link;
	struct mount	*mount;
	// Published in place by the nentries sysctl node, which therefore has to go before this memory
	// does.
	uint64_t	vte_count;
	const struct sysctlnode *vte_node;
	u_int		number;
};

LIST_HEAD(, veriexec_fpops) veriexec_fpops_list = {nullptr};
LIST_HEAD(, veriexec_table_entry) veriexec_tables = {nullptr};
char *veriexec_fp_names;
// Allocated size of veriexec_fp_names, not the length of the string in it.
size_t veriexec_name_max;
krwlock_t veriexec_op_lock;
fileassoc_t veriexec_hook;
u_int veriexec_tablecount;
// Filled in by the sysctl setup. table_add hangs its nodes below it, and table_free names the
// nodes to destroy relative to it.
const struct sysctlnode *veriexec_count_node;
kauth_listener_t veriexec_listener;

veriexec_table_entry *
table_lookup(struct mount *mp)
{
	veriexec_table_entry *vte;
	LIST_FOREACH(vte, &veriexec_tables, link)
		if (vte->mount == mp)
			return vte;
	return nullptr;
}

veriexec_fpops *
fpops_lookup(const char *name)
{
	if (name == nullptr)
		return nullptr;
	veriexec_fpops *ops;
	// Case is ignored, so "sha256" finds SHA256 and could not be registered beside it.
	LIST_FOREACH(ops, &veriexec_fpops_list, entries)
		if (strcasecmp(name, ops->type) == 0)
			return ops;
	return nullptr;
}

veriexec_file_entry *
get_file_entry(struct vnode *vp)
{
	return (veriexec_file_entry *)fileassoc_lookup(vp, veriexec_hook);
}

void
file_report(veriexec_file_entry *vfe, const char *msg, const char *filename, struct lwp *l,
    int f)
{
	// A name kept in the entry wins over the one the caller passed.
	if (vfe != nullptr && vfe->filename != nullptr)
		filename = vfe->filename;
	if (filename == nullptr)
		return;
	const int level = f & REPORT_LOGMASK;
	// ALWAYS needs verbosity 0, VERBOSE 1 and anything else 2. At veriexec_verbose 1 the "No
	// entry." report therefore appears, while "New entry." does not.
	const int needed = level == REPORT_ALWAYS ? 0 : level == REPORT_VERBOSE ? 1 : 2;
	if (veriexec_verbose < needed)
		return;
	if ((f & REPORT_ALARM) == 0)
		log(LOG_NOTICE, "Veriexec: %s [%s]\n", msg, filename);
	else if (l != nullptr)
		log(LOG_ALERT, "Veriexec: %s [%s, prog=%s pid=%u, uid=%u, gid=%u]\n", msg, filename,
		    l->l_proc->p_comm, (u_int)l->l_proc->p_pid,
		    (u_int)kauth_cred_getuid(l->l_cred), (u_int)kauth_cred_getgid(l->l_cred));
	else
		log(LOG_ALERT, "Veriexec: %s [%s]\n", msg, filename);
	// Reached only after the verbosity test has passed, which is why the panicking callers pass
	// REPORT_ALWAYS as well.
	if (f & REPORT_PANIC)
		panic("Veriexec: Unrecoverable error.");
}

// Feeds the file page by page to the entry's digest method. fp needs room for hash_len bytes and
// is written only when no read failed.
int
fp_calc(struct lwp *l, struct vnode *vp, lock_state ls, veriexec_file_entry *vfe, uint8_t *fp)
{
	struct vattr va;
	if (ls == VERIEXEC_UNLOCKED)
		vn_lock(vp, LK_SHARED | LK_RETRY);
	int error = VOP_GETATTR(vp, &va, l->l_cred);
	if (ls == VERIEXEC_UNLOCKED)
		VOP_UNLOCK(vp);
	if (error != 0)
		return error;
	void *ctx = kmem_alloc(vfe->ops->context_size, KM_SLEEP);
	uint8_t *buf = (uint8_t *)kmem_alloc(PAGE_SIZE, KM_SLEEP);
	(vfe->ops->init)(ctx);
	// With 4096-byte pages, a 10000-byte file is read as 4096, 4096 and 1808 bytes, and the short
	// piece ends the loop. An empty file skips the loop and gets the digest of no data.
	for (off_t offset = 0; offset < (off_t)va.va_size; offset += PAGE_SIZE) {
		size_t resid = 0;
		const size_t len = (off_t)va.va_size - offset < (off_t)PAGE_SIZE
		    ? (size_t)((off_t)va.va_size - offset) : PAGE_SIZE;
		// IO_NODELOCKED says the vnode lock is already held. Without it vn_rdwr takes the lock
		// itself, so the unlocked case must have released it after VOP_GETATTR.
		error = vn_rdwr(UIO_READ, vp, buf, (int)len, offset, UIO_SYSSPACE,
		    ls == VERIEXEC_LOCKED ? IO_NODELOCKED : 0, l->l_cred, &resid, l);
		if (error != 0)
			break;
		(vfe->ops->update)(ctx, buf, len - resid);
		if (len != PAGE_SIZE)
			break;
	}
	if (error == 0)
		(vfe->ops->final)(fp, ctx);
	kmem_free(ctx, vfe->ops->context_size);
	kmem_free(buf, PAGE_SIZE);
	return error;
}

// Returns memcmp's result, so 0 means equal. Both buffers must hold hash_len bytes.
int
fp_cmp(veriexec_fpops *ops, const uint8_t *fp1, const uint8_t *fp2)
{
	if (veriexec_verbose >= 2) {
		printf("comparing hashes...\n");
		printf("fp1: ");
		for (size_t i = 0; i < ops->hash_len; i++)
			printf("%02x", fp1[i]);
		printf("\nfp2: ");
		for (size_t i = 0; i < ops->hash_len; i++)
			printf("%02x", fp2[i]);
		printf("\n");
	}
	return memcmp(fp1, fp2, ops->hash_len);
}

// Turns a computed digest into a verdict. When the file cannot be read, status is left untouched,
// so a read error is not recorded as a mismatch.
int
fp_status(struct lwp *l, struct vnode *vp, lock_state ls, veriexec_file_entry *vfe,
    unsigned char *status)
{
	uint8_t *digest = (uint8_t *)kmem_zalloc(vfe->ops->hash_len, KM_SLEEP);
	const int error = fp_calc(l, vp, ls, vfe, digest);
	if (error == 0)
		*status = fp_cmp(vfe->ops, vfe->fp, digest) == 0 ? FINGERPRINT_VALID
		    : FINGERPRINT_NOMATCH;
	kmem_free(digest, vfe->ops->hash_len);
	return error;
}

// Forgets an evaluation; see the note at the top on the entry lock.
void
forget_evaluation(veriexec_file_entry *vfe, bool held_for_reading)
{
	// Entering for writing while this thread still had its own read hold would make it wait for
	// itself.
	if (held_for_reading)
		rw_exit(&vfe->lock);
	rw_enter(&vfe->lock, RW_WRITER);
	vfe->status = FINGERPRINT_NOTEVAL;
	rw_exit(&vfe->lock);
	// The caller still believes it holds the entry for reading and will release it once more, so
	// the hold is restored.
	if (held_for_reading)
		rw_enter(&vfe->lock, RW_READER);
}

// On success with an entry, the entry stays locked for reading.
int
file_verify(struct lwp *l, struct vnode *vp, const char *name, int flag, lock_state ls,
    veriexec_file_entry **vfep)
{
	// Anything but a regular file passes, and vfep is not written, so callers must start their
	// pointer as null.
	if (vp->v_type != VREG)
		return 0;
	if (ls == VERIEXEC_UNLOCKED)
		rw_enter(&veriexec_op_lock, RW_READER);
	int error = 0;
	veriexec_file_entry *vfe = get_file_entry(vp);
	if (vfep != nullptr)
		*vfep = vfe;
	if (vfe == nullptr) {
		file_report(nullptr, "No entry.", name, l, REPORT_VERBOSE);
		// Lockdown refuses any access to an unlisted file. IPS spares requests made as
		// VERIEXEC_FILE, so the open check still gets through at that level.
		if (veriexec_strict >= VERIEXEC_LOCKDOWN ||
		    (veriexec_strict >= VERIEXEC_IPS && flag != VERIEXEC_FILE))
			error = EPERM;
		goto out;
	}
	// An untrusted entry is hashed at each check, others only while they have no verdict. This
	// first look happens before the entry lock is taken, so the test is repeated under the write
	// hold.
	if (vfe->status == FINGERPRINT_NOTEVAL || (vfe->type & VERIEXEC_UNTRUSTED)) {
		rw_enter(&vfe->lock, RW_WRITER);
		if (vfe->status != FINGERPRINT_NOTEVAL && !(vfe->type & VERIEXEC_UNTRUSTED)) {
			// Another thread stored a verdict while this one waited for the lock; use it and
			// continue as a reader.
			rw_downgrade(&vfe->lock);
		} else {
			unsigned char status = FINGERPRINT_NOTEVAL;
			// The entry is held for writing during the hashing, so other threads checking an
			// ordinary entry wait for this verdict instead of reading the file again.
			error = fp_status(l, vp, ls == VERIEXEC_LOCKED ? VERIEXEC_LOCKED
			    : VERIEXEC_UNLOCKED, vfe, &status);
			if (error != 0) {
				file_report(vfe, "Fingerprint calculation error.", name, nullptr,
				    REPORT_ALWAYS);
				rw_exit(&vfe->lock);
				goto out;
			}
			vfe->status = status;
			// Downgrading, rather than releasing and entering again, leaves no gap in which the
			// verdict could change before it is judged below.
			rw_downgrade(&vfe->lock);
		}
	} else
		rw_enter(&vfe->lock, RW_READER);

	// Below IPS a wrong access type only raises the alarm, and the verdict below still decides the
	// result.
	if (!(vfe->type & flag)) {
		file_report(vfe, "Incorrect access type.", name, l, REPORT_ALWAYS | REPORT_ALARM);
		if (veriexec_strict >= VERIEXEC_IPS) {
			rw_exit(&vfe->lock);
			error = EPERM;
			goto out;
		}
	}
	switch (vfe->status) {
	case FINGERPRINT_NOTEVAL:
		file_report(vfe, "Not-evaluated status post evaluation; inconsistency detected.",
		    name, nullptr, REPORT_ALWAYS | REPORT_PANIC);
		break;
	case FINGERPRINT_VALID:
		file_report(vfe, "Match.", name, nullptr, REPORT_VERBOSE);
		break;
	case FINGERPRINT_NOMATCH:
		file_report(vfe, "Mismatch.", name, nullptr, REPORT_ALWAYS | REPORT_ALARM);
		// At LEARNING a mismatch is reported and the access still succeeds; from IDS upwards it is
		// refused.
		if (veriexec_strict >= VERIEXEC_IDS)
			error = EPERM;
		break;
	default:
		file_report(vfe, "Invalid status post evaluation.", name, nullptr,
		    REPORT_ALWAYS | REPORT_PANIC);
	}
	// Callers release the entry only when the result is 0, so a refusal has to drop the hold here.
	if (error != 0)
		rw_exit(&vfe->lock);
out:
	if (ls == VERIEXEC_UNLOCKED)
		rw_exit(&veriexec_op_lock);
	return error;
}

void
file_free(veriexec_file_entry *vfe)
{
	if (vfe == nullptr)
		return;
	rw_destroy(&vfe->lock);
	if (vfe->fp != nullptr)
		kmem_free(vfe->fp, vfe->ops->hash_len);
	// Null unless the load asked to keep the name, and null again after a rename.
	if (vfe->filename != nullptr)
		kmem_free(vfe->filename, vfe->filename_len);
	kmem_free(vfe, sizeof(*vfe));
}

// Registered with fileassoc, which calls it when an association is cleared. Clearing is thus what
// frees an attached entry.
void
file_free_cb(void *p)
{
	file_free((veriexec_file_entry *)p);
}

// Run for each entry of a mount by raw_cb; the next file_verify then hashes the file again.
void
file_purge_cb(void *p, void *)
{
	veriexec_file_entry *vfe = (veriexec_file_entry *)p;
	rw_enter(&vfe->lock, RW_WRITER);
	vfe->status = FINGERPRINT_NOTEVAL;
	rw_exit(&vfe->lock);
}

// A raw write under a monitored file system, or to kernel memory.
int
raw_cb(kauth_cred_t, int action, void *, void *arg0, void *arg1, void *, void *)
{
	// Passthrough requests are judged by strictness alone. DEFER leaves the decision to the other
	// listeners.
	if (action == KAUTH_DEVICE_RAWIO_PASSTHRU)
		return veriexec_strict >= VERIEXEC_IPS ? KAUTH_RESULT_DENY : KAUTH_RESULT_DEFER;
	if (action != KAUTH_DEVICE_RAWIO_SPEC)
		return KAUTH_RESULT_DEFER;
	// Bit 2 marks writing, so a mode of 1 is deferred while 2 and 3 go on to the tests below.
	const intptr_t mode = (intptr_t)arg0;
	if ((mode & 2) == 0)	// reading only
		return KAUTH_RESULT_DEFER;
	struct vnode *vp = (struct vnode *)arg1;
	if (vp == nullptr)
		return KAUTH_RESULT_DEFER;
	if (iskmemvp(vp))
		return veriexec_strict >= VERIEXEC_IPS ? KAUTH_RESULT_DENY : KAUTH_RESULT_DEFER;
	struct vnode *bvp = nullptr;
	if (rawdev_mounted(vp, &bvp) == EINVAL || bvp == nullptr)
		return KAUTH_RESULT_DEFER;
	int result = KAUTH_RESULT_DEFER;
	// Checks made under this lock hold it for reading while they hash, so the write hold keeps
	// them from storing new verdicts while the purge walks the entries.
	rw_enter(&veriexec_op_lock, RW_WRITER);
	if (table_lookup(bvp->v_mount) != nullptr) {
		// A raw write can change file contents without passing the open check. IPS refuses it;
		// below that it is left to go ahead, and the cached verdicts of the whole mount are
		// forgotten.
		if (veriexec_strict >= VERIEXEC_IPS)
			result = KAUTH_RESULT_DENY;
		else
			(void)fileassoc_table_run(bvp->v_mount, veriexec_hook, file_purge_cb, nullptr);
	}
	rw_exit(&veriexec_op_lock);
	return result;
}

int
sysctl_kern_veriexec_strict(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int newval = veriexec_strict;
	// sysctl_lookup works on this local copy, so a refused value does not reach veriexec_strict.
	node.sysctl_data = &newval;
	const int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// At strictness 2, writing 1 gives EPERM, while writing 2 again is accepted and changes
	// nothing.
	if (newval < veriexec_strict)
		return EPERM;
	veriexec_strict = newval;
	return 0;
}

int
sysctl_kern_veriexec_algorithms(SYSCTLFN_ARGS)
{
	if (newp != nullptr)
		return EPERM;
	// With no method registered the list reads as an empty string of length 1, its NUL.
	const char *p = veriexec_fp_names != nullptr ? veriexec_fp_names : "";
	const size_t len = strlen(p) + 1;
	// A null oldp asks only for the size to allocate.
	if (oldp == nullptr) {
		*oldlenp = len;
		return 0;
	}
	if (*oldlenp < len)
		return ENOMEM;
	*oldlenp = len;
	return copyout(p, oldp, len);
}

void
fp_names_add(const char *name)
{
	const size_t have = veriexec_fp_names != nullptr ? strlen(veriexec_fp_names) : 0;
	// Room for the old names, a separating space if there are any, the new name and the NUL. The
	// first, RMD160, needs 7 bytes and gets a 64-byte buffer; all six built-in names with five
	// spaces need 37, so they fit without growing it.
	const size_t need = have + (have != 0 ? 1 : 0) + strlen(name) + 1;
	if (need > veriexec_name_max) {
		size_t n = veriexec_name_max;
		while (n < need)
			n += 64;
		// Zeroed, so that with no earlier buffer to copy, strlcat below finds an empty string to
		// append to.
		char *p = (char *)kmem_zalloc(n, KM_SLEEP);
		if (veriexec_fp_names != nullptr) {
			memcpy(p, veriexec_fp_names, have + 1);
			kmem_free(veriexec_fp_names, veriexec_name_max);
		}
		veriexec_fp_names = p;
		veriexec_name_max = n;
	}
	if (have != 0)
		strlcat(veriexec_fp_names, " ", veriexec_name_max);
	strlcat(veriexec_fp_names, name, veriexec_name_max);
}

// The methods over the kernel library's digests.
#define FPOPS(NAME, CTX, INIT, UPDATE, FINAL)					\
	void NAME##_init(void *c) { INIT((CTX *)c); }				\
	void NAME##_update(void *c, const uint8_t *d, size_t n) { UPDATE((CTX *)c, d, n); } \
	void NAME##_final(uint8_t *fp, void *c) { FINAL(fp, (CTX *)c); }
FPOPS(rmd160, RMD160_CTX, RMD160Init, RMD160Update, RMD160Final)
FPOPS(sha256, SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final)
FPOPS(sha384, SHA384_CTX, SHA384_Init, SHA384_Update, SHA384_Final)
FPOPS(sha512, SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final)
FPOPS(sha1, SHA1_CTX, SHA1Init, SHA1Update, SHA1Final)
FPOPS(md5, MD5_CTX, MD5Init, MD5Update, MD5Final)
#undef FPOPS

veriexec_table_entry *
table_add(struct lwp *, struct mount *mp)
{
	veriexec_table_entry *vte = (veriexec_table_entry *)kmem_zalloc(sizeof(*vte), KM_SLEEP);
	vte->mount = mp;
	vte->number = veriexec_tablecount++;
	char buf[16];
	snprintf(buf, sizeof(buf), "table%u", vte->number);
	const struct sysctlnode *rnode = nullptr;
	sysctl_createv(nullptr, 0, &veriexec_count_node, &rnode, 0, CTLTYPE_NODE, buf, nullptr,
	    nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	// If the node could not be created the table still works, only unpublished; table_free then
	// skips the sysctl part.
	if (rnode != nullptr) {
		sysctl_createv(nullptr, 0, &rnode, nullptr, CTLFLAG_READONLY, CTLTYPE_STRING,
		    "mntpt", nullptr, nullptr, 0, mp->mnt_stat.f_mntonname, 0, CTL_CREATE, CTL_EOL);
		sysctl_createv(nullptr, 0, &rnode, nullptr, CTLFLAG_READONLY, CTLTYPE_STRING,
		    "fstype", nullptr, nullptr, 0, mp->mnt_stat.f_fstypename, 0, CTL_CREATE,
		    CTL_EOL);
		// The node reads vte_count where it lies, so later loads and deletions show up without
		// touching the sysctl tree.
		sysctl_createv(nullptr, 0, &rnode, nullptr, CTLFLAG_READONLY, CTLTYPE_QUAD,
		    "nentries", nullptr, nullptr, 0, &vte->vte_count, 0, CTL_CREATE, CTL_EOL);
	}
	vte->vte_node = rnode;
	LIST_INSERT_HEAD(&veriexec_tables, vte, link);
	return vte;
}

void
table_free(veriexec_table_entry *vte)
{
	if (vte->vte_node != nullptr) {
		// The leaves first: a node that still has children stays, and its
		// entry count would point into the table freed here.
		struct sysctlnode *cnode = const_cast<struct sysctlnode *>(veriexec_count_node);
		const int num = vte->vte_node->sysctl_num;
		// The numbers are collected first because destroying a leaf alters the child array being
		// walked. table_add creates three leaves, which fit the four slots.
		int leaves[4];
		u_int n = 0;
		for (u_int i = 0; i < vte->vte_node->sysctl_clen && n < 4; i++)
			leaves[n++] = vte->vte_node->sysctl_child[i].sysctl_num;
		for (u_int i = 0; i < n; i++)
			sysctl_destroyv(cnode, num, leaves[i], CTL_EOL);
		sysctl_destroyv(cnode, num, CTL_EOL);
	}
	LIST_REMOVE(vte, link);
	kmem_free(vte, sizeof(*vte));
}

} // namespace

int
veriexec_fpops_add(const char *fp_type, size_t hash_len, size_t ctx_size,
    veriexec_fpop_init_t init, veriexec_fpop_update_t update, veriexec_fpop_final_t final)
{
	if (fp_type == nullptr || hash_len == 0 || ctx_size == 0 || init == nullptr ||
	    update == nullptr || final == nullptr)
		return EFAULT;
	if (fpops_lookup(fp_type) != nullptr)
		return EEXIST;
	veriexec_fpops *ops = (veriexec_fpops *)kmem_zalloc(sizeof(*ops), KM_SLEEP);
	// Only the pointer is kept, so the string must last as long as the method does. The built-in
	// names are literals.
	ops->type = fp_type;
	ops->hash_len = hash_len;
	ops->context_size = ctx_size;
	ops->init = init;
	ops->update = update;
	ops->final = final;
	// Registration order: appended.
	veriexec_fpops *last = LIST_FIRST(&veriexec_fpops_list);
	while (last != nullptr && LIST_NEXT(last, entries) != nullptr)
		last = LIST_NEXT(last, entries);
	if (last == nullptr)
		LIST_INSERT_HEAD(&veriexec_fpops_list, ops, entries);
	else
		LIST_INSERT_AFTER(last, ops, entries);
	fp_names_add(fp_type);
	return 0;
}

void
veriexec_init(void)
{
	int error = fileassoc_register("veriexec", file_free_cb, &veriexec_hook);
	if (error != 0)
		panic("Veriexec: Can't register fileassoc: error=%d", error);
	veriexec_listener = kauth_listen_scope(KAUTH_SCOPE_DEVICE, raw_cb, nullptr);
	if (veriexec_listener == nullptr)
		panic("Veriexec: Can't listen on device scope");
	rw_init(&veriexec_op_lock);
	// Each size must be that of the context type its wrappers cast to, since fp_calc allocates
	// exactly that many bytes before calling init.
	veriexec_fpops_add("RMD160", RMD160_DIGEST_LENGTH, sizeof(RMD160_CTX), rmd160_init,
	    rmd160_update, rmd160_final);
	veriexec_fpops_add("SHA256", SHA256_DIGEST_LENGTH, sizeof(SHA256_CTX), sha256_init,
	    sha256_update, sha256_final);
	veriexec_fpops_add("SHA384", SHA384_DIGEST_LENGTH, sizeof(SHA384_CTX), sha384_init,
	    sha384_update, sha384_final);
	veriexec_fpops_add("SHA512", SHA512_DIGEST_LENGTH, sizeof(SHA512_CTX), sha512_init,
	    sha512_update, sha512_final);
	veriexec_fpops_add("SHA1", SHA1_DIGEST_LENGTH, sizeof(SHA1_CTX), sha1_init, sha1_update,
	    sha1_final);
	veriexec_fpops_add("MD5", MD5_DIGEST_LENGTH, sizeof(MD5_CTX), md5_init, md5_update,
	    md5_final);
}
INIT_STEP(veriexec_init);

int
veriexec_verify(struct lwp *l, struct vnode *vp, const char *name, int flag, bool *found)
{
	if (veriexec_bypass && veriexec_strict == 0)
		return 0;
	veriexec_file_entry *vfe = nullptr;
	const int r = file_verify(l, vp, name, flag, VERIEXEC_UNLOCKED, &vfe);
	// On failure file_verify has already released the entry, so only a success is unlocked here.
	if (r == 0 && vfe != nullptr)
		rw_exit(&vfe->lock);
	// Reports the entry even when access was refused, and false for anything but a regular file.
	if (found != nullptr)
		*found = vfe != nullptr;
	return r;
}

int
veriexec_openchk(struct lwp *l, struct vnode *vp, const char *path, int fmode)
{
	if (veriexec_bypass && veriexec_strict == 0)
		return 0;
	if (vp == nullptr) {
		// Without a vnode there is nothing to look up or hash, so strictness alone decides whether
		// the file may be created.
		if ((fmode & O_CREAT) != 0 && veriexec_strict >= VERIEXEC_LOCKDOWN) {
			log(LOG_ALERT, "Veriexec: Preventing new file creation in `%s'.\n", path);
			return EPERM;
		}
		return 0;
	}
	rw_enter(&veriexec_op_lock, RW_READER);
	veriexec_file_entry *vfe = nullptr;
	// VERIEXEC_LOCKED keeps file_verify from taking the table lock a second time. It also makes
	// fp_calc read without locking the vnode, so the caller must hold that lock.
	int error = file_verify(l, vp, path, VERIEXEC_FILE, VERIEXEC_LOCKED, &vfe);
	if (error == 0 && vfe != nullptr) {
		if ((fmode & FWRITE) || (fmode & O_TRUNC)) {
			file_report(vfe, "Write access request.", path, l,
			    REPORT_ALWAYS | REPORT_ALARM);
			// The contents may be about to change. Below IPS the open succeeds, but the verdict is
			// dropped so that the next check hashes the file again.
			if (veriexec_strict >= VERIEXEC_IPS)
				error = EPERM;
			else
				forget_evaluation(vfe, true);
		}
		rw_exit(&vfe->lock);
	}
	rw_exit(&veriexec_op_lock);
	return error;
}

int
veriexec_removechk(struct lwp *l, struct vnode *vp, const char *pathbuf)
{
	if (veriexec_bypass && veriexec_strict == 0)
		return 0;
	rw_enter(&veriexec_op_lock, RW_READER);
	veriexec_file_entry *vfe = get_file_entry(vp);
	rw_exit(&veriexec_op_lock);
	// Unlisted files may be removed at any level short of lockdown.
	if (vfe == nullptr)
		return veriexec_strict >= VERIEXEC_LOCKDOWN ? EPERM : 0;
	file_report(vfe, "Remove request.", pathbuf, l, REPORT_ALWAYS | REPORT_ALARM);
	// At LEARNING the removal goes ahead, and the entry is deleted along with the file.
	if (veriexec_strict >= VERIEXEC_IDS)
		return EPERM;
	return veriexec_file_delete(l, vp);
}

int
veriexec_renamechk(struct lwp *l, struct vnode *fromvp, const char *fromname,
    struct vnode *tovp, const char *toname)
{
	if (veriexec_bypass && veriexec_strict == 0)
		return 0;
	const u_int uid = (u_int)kauth_cred_geteuid(l->l_cred);
	const u_int pid = (u_int)l->l_proc->p_pid;
	rw_enter(&veriexec_op_lock, RW_READER);
	// Decided before any entry is looked up, so lockdown also stops renames between unlisted
	// files.
	if (veriexec_strict >= VERIEXEC_LOCKDOWN) {
		log(LOG_ALERT, "Veriexec: Preventing rename of `%s' to `%s', uid=%u, pid=%u: "
		    "Lockdown mode.\n", fromname, toname, uid, pid);
		rw_exit(&veriexec_op_lock);
		return EPERM;
	}
	veriexec_file_entry *vfe = get_file_entry(fromvp);
	// tovp is null when the new name does not exist yet.
	veriexec_file_entry *tvfe = tovp != nullptr ? get_file_entry(tovp) : nullptr;
	if (vfe == nullptr && tvfe == nullptr) {
		rw_exit(&veriexec_op_lock);
		return 0;
	}
	// One monitored end is enough to refuse, whether it is the file being moved or the one being
	// replaced.
	if (veriexec_strict >= VERIEXEC_IPS) {
		log(LOG_ALERT, "Veriexec: Preventing rename of `%s' to `%s', uid=%u, pid=%u: "
		    "IPS mode, %s monitored.\n", fromname, toname, uid, pid,
		    vfe != nullptr && tvfe != nullptr ? "files" : "file");
		rw_exit(&veriexec_op_lock);
		return EPERM;
	}
	if (vfe != nullptr) {
		// The stored name no longer describes the file.
		rw_enter(&vfe->lock, RW_WRITER);
		if (vfe->filename != nullptr) {
			kmem_free(vfe->filename, vfe->filename_len);
			vfe->filename = nullptr;
			vfe->filename_len = 0;
		}
		rw_exit(&vfe->lock);
	}
	log(LOG_NOTICE, "Veriexec: %s file `%s' renamed to %s file `%s', uid=%u, pid=%u.\n",
	    vfe != nullptr ? "Monitored" : "Non-monitored", fromname,
	    tvfe != nullptr ? "monitored" : "non-monitored", toname, uid, pid);
	rw_exit(&veriexec_op_lock);
	// The rename replaces the target, so its entry goes too. veriexec_file_delete takes the table
	// lock for writing, hence the call only after the read hold is released.
	if (tvfe != nullptr)
		(void)veriexec_file_delete(l, tovp);
	return 0;
}

int
veriexec_unmountchk(struct mount *mp)
{
	if ((veriexec_bypass && veriexec_strict == 0) || doing_shutdown)
		return 0;
	veriexec_table_entry *vte = table_lookup(mp);
	switch (veriexec_strict) {
	case VERIEXEC_LEARNING:
		return 0;
	case VERIEXEC_IDS:
		if (vte != nullptr)
			log(LOG_INFO, "Veriexec: IDS mode, allowing unmount of \"%s\".\n",
			    mp->mnt_stat.f_mntonname);
		return 0;
	case VERIEXEC_IPS:
		// A table whose entries have all been deleted counts 0 and does not stop the unmount.
		if (vte != nullptr && vte->vte_count > 0) {
			log(LOG_ALERT, "Veriexec: IPS mode, preventing unmount of \"%s\" with "
			    "monitored files.\n", mp->mnt_stat.f_mntonname);
			return EPERM;
		}
		return 0;
	// Levels above IPS end up here and refuse each unmount, with or without a table; only a
	// shutdown gets past, by the early return.
	default:
		log(LOG_ALERT, "Veriexec: Lockdown mode, preventing unmount of \"%s\".\n",
		    mp->mnt_stat.f_mntonname);
		return EPERM;
	}
}

bool
veriexec_lookup(struct vnode *vp)
{
	return get_file_entry(vp) != nullptr;
}

void
veriexec_purge(struct vnode *vp)
{
	rw_enter(&veriexec_op_lock, RW_READER);
	veriexec_file_entry *vfe = get_file_entry(vp);
	// This caller has no hold on the entry, so there is none to drop and restore.
	if (vfe != nullptr)
		forget_evaluation(vfe, false);
	rw_exit(&veriexec_op_lock);
}

int
veriexec_file_add(struct lwp *l, prop_dictionary_t dict)
{
	const char *file;
	if (!prop_dictionary_get_cstring_nocopy(dict, "file", &file))
		return EINVAL;
	struct vnode *vp;
	// On success vp comes back with a reference, so each exit from here on must call vrele.
	int error = namei_simple_kernel(file, NSM_FOLLOW_NOEMULROOT, &vp);
	if (error != 0)
		return error;
	if (vp->v_type != VREG) {
		log(LOG_ERR, "Veriexec: Not adding `%s': Not a regular file.\n", file);
		vrele(vp);
		return EBADF;
	}
	const char *fp_type = nullptr;
	(void)prop_dictionary_get_cstring_nocopy(dict, "fp-type", &fp_type);
	// A missing fp-type leaves the name null, for which the lookup finds nothing, so it ends in
	// the same error as an unknown method.
	veriexec_fpops *ops = fpops_lookup(fp_type);
	if (ops == nullptr) {
		log(LOG_ERR, "Veriexec: Invalid or unknown fingerprint type `%s' for file `%s'.\n",
		    fp_type != nullptr ? fp_type : "", file);
		vrele(vp);
		return EOPNOTSUPP;
	}
	prop_data_t fpd = (prop_data_t)prop_dictionary_get(dict, "fp");
	// The length must match exactly: a SHA256 entry takes 32 bytes, and a 20-byte digest is
	// refused before it could be copied below.
	if (fpd == nullptr || prop_object_type(fpd) != PROP_TYPE_DATA ||
	    prop_data_size(fpd) != ops->hash_len) {
		log(LOG_ERR, "Veriexec: Bad fingerprint length for `%s'.\n", file);
		vrele(vp);
		return EINVAL;
	}

	veriexec_file_entry *vfe = (veriexec_file_entry *)kmem_zalloc(sizeof(*vfe), KM_SLEEP);
	rw_init(&vfe->lock);
	vfe->ops = ops;
	vfe->fp = (uint8_t *)kmem_alloc(ops->hash_len, KM_SLEEP);
	memcpy(vfe->fp, prop_data_data_nocopy(fpd), ops->hash_len);

	rw_enter(&veriexec_op_lock, RW_WRITER);
	veriexec_file_entry *hh = get_file_entry(vp);
	// The first entry for a file wins. Loading another is ignored and returns 0, even when its
	// fingerprint differs.
	if (hh != nullptr) {
		const bool same = hh->ops == vfe->ops && memcmp(hh->fp, vfe->fp, ops->hash_len) == 0;
		if (!same || veriexec_verbose >= 1)
			log(LOG_NOTICE, "Veriexec: Duplicate entry for `%s' ignored. (%s fingerprint)\n",
			    file, same ? "same" : "different");
		file_free(vfe);
		rw_exit(&veriexec_op_lock);
		vrele(vp);
		return 0;
	}
	uint8_t type = 0;
	(void)prop_dictionary_get_uint8(dict, "entry-type", &type);
	if ((type & ~(VERIEXEC_DIRECT | VERIEXEC_INDIRECT | VERIEXEC_FILE | VERIEXEC_UNTRUSTED))
	    != 0) {
		log(LOG_NOTICE, "Veriexec: Contaminated flags `0x%x' for `%s', skipping.\n", type,
		    file);
		error = EINVAL;
		goto bad;
	}
	// A missing entry-type, or VERIEXEC_UNTRUSTED alone, gains VERIEXEC_DIRECT; INDIRECT or FILE
	// alone stays as given. Without one of these bits file_verify would find no access type that
	// matches.
	if (!(type & (VERIEXEC_DIRECT | VERIEXEC_INDIRECT | VERIEXEC_FILE)))
		type |= VERIEXEC_DIRECT;
	vfe->type = type;
	vfe->status = FINGERPRINT_NOTEVAL;
	{
		bool keep = false, eval = false;
		(void)prop_dictionary_get_bool(dict, "keep-filename", &keep);
		if (keep) {
			vfe->filename_len = strlen(file) + 1;
			vfe->filename = (char *)kmem_alloc(vfe->filename_len, KM_SLEEP);
			strlcpy(vfe->filename, file, vfe->filename_len);
		}
		(void)prop_dictionary_get_bool(dict, "eval-on-load", &eval);
		if (eval || (vfe->type & VERIEXEC_UNTRUSTED)) {
			unsigned char status = FINGERPRINT_NOTEVAL;
			// The vnode is not locked here, so fp_calc locks it. The entry's own lock is not
			// needed, because the entry is not attached yet and no other thread can find it.
			error = fp_status(l, vp, VERIEXEC_UNLOCKED, vfe, &status);
			if (error != 0)
				goto bad;
			vfe->status = status;
		}
	}
	{
		veriexec_table_entry *vte = table_lookup(vp->v_mount);
		if (vte == nullptr)
			vte = table_add(l, vp->v_mount);
		// Once attached, the entry belongs to the association and is freed through file_free_cb.
		// If this fails it is still ours, and the path at bad frees it.
		if ((error = fileassoc_add(vp, veriexec_hook, vfe)) != 0)
			goto bad;
		vte->vte_count++;
	}
	file_report(nullptr, "New entry.", file, nullptr, REPORT_DEBUG);
	veriexec_bypass = 0;
	rw_exit(&veriexec_op_lock);
	vrele(vp);
	return 0;
bad:
	file_free(vfe);
	rw_exit(&veriexec_op_lock);
	vrele(vp);
	return error;
}

int
veriexec_file_delete(struct lwp *, struct vnode *vp)
{
	veriexec_table_entry *vte = table_lookup(vp->v_mount);
	if (vte == nullptr)
		return ENOENT;
	rw_enter(&veriexec_op_lock, RW_WRITER);
	// The file may keep a record for other hooks: clearing ours where there
	// is none succeeds, and must not count as an entry gone.
	if (get_file_entry(vp) == nullptr) {
		rw_exit(&veriexec_op_lock);
		return ENOENT;
	}
	// This runs file_free_cb, so the entry must not be used afterwards.
	const int error = fileassoc_clear(vp, veriexec_hook);
	rw_exit(&veriexec_op_lock);
	if (error == 0)
		vte->vte_count--;
	return error;
}

int
veriexec_table_delete(struct lwp *, struct mount *mp)
{
	veriexec_table_entry *vte = table_lookup(mp);
	if (vte == nullptr)
		return ENOENT;
	veriexec_tablecount--;
	table_free(vte);
	rw_enter(&veriexec_op_lock, RW_WRITER);
	const int error = fileassoc_table_clear(mp, veriexec_hook);
	rw_exit(&veriexec_op_lock);
	return error;
}

int
veriexec_convert(struct vnode *vp, prop_dictionary_t rdict)
{
	rw_enter(&veriexec_op_lock, RW_READER);
	veriexec_file_entry *vfe = get_file_entry(vp);
	if (vfe == nullptr) {
		rw_exit(&veriexec_op_lock);
		return ENOENT;
	}
	// Keeps a rename from freeing filename, and a purge from resetting status, while they are
	// read.
	rw_enter(&vfe->lock, RW_READER);
	if (vfe->filename != nullptr)
		prop_dictionary_set_cstring(rdict, "file", vfe->filename);
	prop_dictionary_set_uint8(rdict, "entry-type", vfe->type);
	prop_dictionary_set_uint8(rdict, "status", vfe->status);
	prop_dictionary_set_cstring(rdict, "fp-type", vfe->ops->type);
	prop_data_t d = prop_data_create_data(vfe->fp, vfe->ops->hash_len);
	prop_dictionary_set(rdict, "fp", d);
	// The dictionary takes its own reference to the data, so the one from its creation is released
	// next.
	prop_object_release(d);
	rw_exit(&vfe->lock);
	rw_exit(&veriexec_op_lock);
	return 0;
}

namespace {

void
dump_cb(void *p, void *cookie)
{
	veriexec_file_entry *vfe = (veriexec_file_entry *)p;
	// Entries loaded without keep-filename, or renamed since, have no name to be listed under and
	// are left out.
	if (vfe->filename == nullptr)
		return;
	prop_dictionary_t entry = prop_dictionary_create();
	prop_dictionary_set_cstring(entry, "file", vfe->filename);
	prop_dictionary_set_uint8(entry, "entry-type", vfe->type);
	prop_dictionary_set_uint8(entry, "status", vfe->status);
	prop_dictionary_set_cstring(entry, "fp-type", vfe->ops->type);
	prop_data_t d = prop_data_create_data(vfe->fp, vfe->ops->hash_len);
	prop_dictionary_set(entry, "fp", d);
	prop_object_release(d);
	prop_array_add((prop_array_t)cookie, entry);
	// The array holds its own reference by now, so this one is given up.
	prop_object_release(entry);
}

} // namespace

int
veriexec_dump(struct lwp *, prop_array_t rarray)
{
	struct mount *mp, *nmp;
	mutex_enter(&mountlist_lock);
	for (mp = TAILQ_FIRST(&mountlist); mp != nullptr; mp = nmp) {
		// Both a failed vfs_busy and the later vfs_unbusy set nmp, so the loop moves on to the
		// next mount either way.
		if (vfs_busy(mp, &nmp) != 0)
			continue;
		rw_enter(&veriexec_op_lock, RW_READER);
		(void)fileassoc_table_run(mp, veriexec_hook, dump_cb, rarray);
		rw_exit(&veriexec_op_lock);
		vfs_unbusy(mp, false, &nmp);
	}
	mutex_exit(&mountlist_lock);
	return 0;
}

int
veriexec_flush(struct lwp *l)
{
	struct mount *mp, *nmp;
	int error = 0;
	mutex_enter(&mountlist_lock);
	for (mp = TAILQ_FIRST(&mountlist); mp != nullptr; mp = nmp) {
		if (vfs_busy(mp, &nmp) != 0)
			continue;
		const int lerror = veriexec_table_delete(l, mp);
		// ENOENT only means the mount has no table. Any other failure is remembered without
		// stopping the loop, and the last one is returned.
		if (lerror != 0 && lerror != ENOENT)
			error = lerror;
		vfs_unbusy(mp, false, &nmp);
	}
	mutex_exit(&mountlist_lock);
	return error;
}

SYSCTL_SETUP(sysctl_kern_veriexec_setup, "sysctl kern.veriexec setup")
{
	const struct sysctlnode *rnode = nullptr;
	sysctl_createv(clog, 0, nullptr, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern",
	    nullptr, nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	// rnode is both parent and result: it goes in as kern and comes out as kern.veriexec, under
	// which the remaining nodes are created.
	sysctl_createv(clog, 0, &rnode, &rnode, CTLFLAG_PERMANENT, CTLTYPE_NODE, "veriexec",
	    "Verified exec", nullptr, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "verbose", "How much checks report", nullptr, 0, &veriexec_verbose, 0,
	    CTL_CREATE, CTL_EOL);
	// No data pointer is given, because the handler supplies its own copy and rejects lower
	// values.
	sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_INT, "strict", "Strictness, 0 to 3; only rises", sysctl_kern_veriexec_strict, 0,
	    nullptr, 0, CTL_CREATE, CTL_EOL);
	sysctl_createv(clog, 0, &rnode, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING,
	    "algorithms", "Fingerprint methods",
	    sysctl_kern_veriexec_algorithms, 0, nullptr, 0, CTL_CREATE, CTL_EOL);
	// The node is stored in veriexec_count_node, where table_add needs it as the parent of each
	// tableN node.
	sysctl_createv(clog, 0, &rnode, &veriexec_count_node, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "count", "Entries per file system", nullptr, 0, nullptr, 0, CTL_CREATE,
	    CTL_EOL);
}
