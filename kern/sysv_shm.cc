// Shared memory segments: a table of descriptors, each backed by an
// anonymous memory object. An address space keeps its attachments in an
// attach state that a fork shares and the first change copies. The lock
// is dropped around every VM call; the blocker count keeps the table in
// place while a creation or an attach is half done.

#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/proc.h"
#include "sys/kauth.h"
#include "sys/kmem.h"
#include "sys/mutex.h"
#include "sys/condvar.h"
#include "sys/queue.h"
#include "sys/resource.h"
#include "sys/sysctl.h"
#include "sys/syscallargs.h"
#include "sys/syscallvar.h"
#include "sys/syscallvar.h"
#include "sys/time.h"
#include "sys/initstep.h"
#include "sys/shm.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_mmap.h"
#include "uvm/uvm_object.h"

// Creates, attaches, detaches and removes System V shared memory segments, and serves their limits
// to sysctl. sys_shmget reserves a slot and returns an id built from the slot index and a sequence
// number, which shm_find checks on later calls. sys_shmat maps the slot's object and records the
// address; sys_shmdt, or shmexit for a whole address space, takes that back. shm_nattch counts
// attachments per address space, so shmfork raises it even though the attach state itself is
// shared. Removing an attached segment only marks it, and the last detach frees it. shminit has to
// run first, since it sets up the lock and the table.
struct shminfo shminfo = {
	.shmmax = 0,	// 0: a quarter of memory, at least 1024 pages
	.shmmin = 1,
	.shmmni = 128,
	.shmseg = 128,
	.shmall = 0,
};
// Non-zero makes sys_shmget wire a new segment's pages and sys_shmat wire the mapping. Segments
// created meanwhile carry SHMSEG_WIRED, so later attaches still wire them after this is turned
// off.
int shm_use_phys;

namespace {

// These bits share shm_perm.mode with the permissions but lie above 0777, so IPC_SET can replace
// the nine permission bits without touching a slot's state. SHMSEG_ALLOCATED together with
// SHMSEG_REMOVED means either a slot still being created or a removed segment that is still
// attached.
constexpr uint32_t SHMSEG_FREE = 01000, SHMSEG_REMOVED = 02000, SHMSEG_ALLOCATED = 04000,
    SHMSEG_WANTED = 010000, SHMSEG_RMLINGER = 020000, SHMSEG_WIRED = 040000;

struct shmseg {
	struct shmid_ds ds;
	struct uvm_object *uobj;	// none while free
};

struct shmmap_entry {
	SLIST_ENTRY(shmmap_entry) next;
	// Zero until the attach has finished mapping; sys_shmdt therefore also tests attaching before
	// it trusts a match.
	vaddr_t va;
	int shmid;
	// The thread whose attach is still mapping it, else null: two threads
	// attaching one segment at once each find their own record again.
	struct lwp *attaching;
};

// nrefs counts the address spaces whose vm_shm points here, and nitems is the length of the list.
// Entries may be added or removed only while nrefs is 1, which shm_private arranges.
struct shmmap_state {
	u_int nitems;
	u_int nrefs;
	SLIST_HEAD(, shmmap_entry) entries;
};

// Guards the slot table, its counters and the attach states. It is a sleeping mutex, so
// shm_private may allocate with KM_SLEEP while holding it.
kmutex_t shm_lock;
kcondvar_t shm_realloc_cv;
bool shm_realloc_state;
// Number of creations and attaches that have dropped shm_lock but still rely on their slot index.
// shmrealloc waits for it to reach zero, and whoever lowers it must broadcast shm_realloc_cv.
u_int shm_realloc_disable;
// shm_nused includes slots that are only reserved. shm_last_free is a hint to the most recently
// freed slot, or -1 once used.
int shm_nused, shm_last_free;
// Counted in pages, not bytes, for comparison with shminfo.shmall.
size_t shm_committed;
struct shmseg *shmsegs;
kcondvar_t *shm_cv;
size_t shm_table_size;

size_t
table_size(int n)
{
	return round_page((sizeof(struct shmseg) + sizeof(kcondvar_t)) * (size_t)n);
}

// Takes both arrays from one wired, zeroed allocation, with the condition variables placed
// straight after the n descriptors. Only the address of the descriptors and the returned size are
// needed to free the pair. On failure the pointers are left unset.
bool
table_alloc(int n, struct shmseg **segs, kcondvar_t **cvs, size_t *size)
{
	*size = table_size(n);
	const vaddr_t v = uvm_km_alloc(kernel_map, *size, 0, UVM_KMF_WIRED | UVM_KMF_ZERO);
	if (v == 0)
		return false;
	*segs = (struct shmseg *)v;
	*cvs = (kcondvar_t *)(v + sizeof(struct shmseg) * (size_t)n);
	return true;
}

void
shm_wait_realloc(void)
{
	// cv_wait releases shm_lock while asleep, so the flag is tested again after each wake-up.
	while (shm_realloc_state)
		cv_wait(&shm_realloc_cv, &shm_lock);
}

struct shmseg *
shm_find(int id)
{
	KASSERT(mutex_owned(&shm_lock));
	// The index has to be checked against the current table size, because an id handed out before
	// the table shrank may point past its end.
	const int ix = ipcid_slot(id);
	if (id < 0 || ix >= shminfo.shmmni)
		return nullptr;
	struct shmseg *s = &shmsegs[ix];
	const uint32_t mode = s->ds.shm_perm.mode;
	// A removed segment is refused unless it was created with SHM_LINGER, whose id stays usable
	// until the last detach. A slot under creation is marked removed without the linger bit, so it
	// cannot be found half built. The sequence test rejects an old id whose slot has since been
	// reused.
	if (!(mode & SHMSEG_ALLOCATED) ||
	    ((mode & (SHMSEG_REMOVED | SHMSEG_RMLINGER)) == SHMSEG_REMOVED) ||
	    s->ds.shm_perm._seq != ipcid_seq(id))
		return nullptr;
	return s;
}

// Frees a slot; its memory object goes to the caller to drop unlocked.
struct uvm_object *
shm_free_segment(int ix)
{
	KASSERT(mutex_owned(&shm_lock));
	struct shmseg *s = &shmsegs[ix];
	struct uvm_object *uobj = s->uobj;
	// Read before the mode is overwritten below, which wipes the flag. Sleepers in sys_shmget
	// would otherwise not be woken to search again.
	const bool wanted = s->ds.shm_perm.mode & SHMSEG_WANTED;
	shm_committed -= atop(round_page((size_t)s->ds.shm_segsz));
	s->uobj = nullptr;
	shm_nused--;
	s->ds.shm_perm.mode = SHMSEG_FREE;
	shm_last_free = ix;
	if (wanted)
		cv_broadcast(&shm_cv[ix]);
	return uobj;
}

// An attach state of this address space alone, copying a shared one.
struct shmmap_state *
shm_private(struct vmspace *vm)
{
	KASSERT(mutex_owned(&shm_lock));
	struct shmmap_state *old = (struct shmmap_state *)vm->vm_shm;
	// A state with a single reference already belongs to this address space and is returned as it
	// is, so pointers into its list stay valid. After a copy they do not, and callers have to look
	// their entry up again.
	if (old != nullptr && old->nrefs == 1)
		return old;
	struct shmmap_state *st = (struct shmmap_state *)kmem_zalloc(sizeof(*st), KM_SLEEP);
	st->nrefs = 1;
	SLIST_INIT(&st->entries);
	vm->vm_shm = st;
	if (old == nullptr)
		return st;
	st->nitems = old->nitems;
	struct shmmap_entry *e;
	SLIST_FOREACH(e, &old->entries, next) {
		struct shmmap_entry *c = (struct shmmap_entry *)kmem_alloc(sizeof(*c), KM_SLEEP);
		c->va = e->va;
		c->shmid = e->shmid;
		// The mark is copied too, so that a thread in the middle of an attach can still recognise
		// its record in the new list.
		c->attaching = e->attaching;
		SLIST_INSERT_HEAD(&st->entries, c, next);
	}
	// The other address spaces keep the old state. shm_nattch stays unchanged, since shmfork
	// already counted the attachments once for each address space.
	old->nrefs--;
	return st;
}

// Unlinks an attachment; a removed segment without attachments is freed
// and its object returned.
struct uvm_object *
shm_delete_mapping(struct shmmap_state *st, struct shmmap_entry *e)
{
	KASSERT(mutex_owned(&shm_lock));
	struct uvm_object *uobj = nullptr;
	const int ix = ipcid_slot(e->shmid);
	struct shmseg *s = &shmsegs[ix];
	SLIST_REMOVE(&st->entries, e, shmmap_entry, next);
	st->nitems--;
	s->ds.shm_dtime = time_second;
	// IPC_RMID leaves an attached segment in place, so the freeing falls to whoever takes the
	// count to zero. The entry itself is only unlinked; the caller frees it.
	if (--s->ds.shm_nattch == 0 && (s->ds.shm_perm.mode & SHMSEG_REMOVED))
		uobj = shm_free_segment(ix);
	return uobj;
}

vsize_t
seg_size(const struct shmseg *s)
{
	return round_page((vsize_t)s->ds.shm_segsz);
}

} // namespace

static void
shminit(void)
{
	mutex_init(&shm_lock, MUTEX_DEFAULT, IPL_NONE);
	cv_init(&shm_realloc_cv, "shmrealc");
	if (!table_alloc(shminfo.shmmni, &shmsegs, &shm_cv, &shm_table_size))
		panic("sysv_shm: cannot allocate memory");
	// A preset shmmax is in pages and becomes bytes here. With 4096-byte pages and 1048576 pages
	// of memory, the default is 262144 pages, or 1 GB; with 2000 pages the quarter is 500, so the
	// floor of 1024 pages, or 4 MB, applies.
	if (shminfo.shmmax == 0)
		shminfo.shmmax = (uint64_t)MAX(physmem / 4, 1024) * PAGE_SIZE;
	else
		shminfo.shmmax *= PAGE_SIZE;
	shminfo.shmall = (int32_t)(shminfo.shmmax / PAGE_SIZE);
	for (int i = 0; i < shminfo.shmmni; i++) {
		shmsegs[i].ds.shm_perm.mode = SHMSEG_FREE;
		shmsegs[i].ds.shm_perm._seq = 0;
		cv_init(&shm_cv[i], "shmwait");
	}
	shm_last_free = 0;
	shm_nused = 0;
	shm_committed = 0;
	shm_realloc_disable = 0;
	shm_realloc_state = false;
}
INIT_STEP(shminit);

int
sys_shmget(struct lwp *l, const struct sys_shmget_args *uap, register_t *retval)
{
	const int key = uap->key, flags = uap->shmflg;
	const size_t size = uap->size;
	kauth_cred_t cred = l->l_cred;
	int error = 0, ix = -1;
	mutex_enter(&shm_lock);
	shm_wait_realloc();
	// IPC_PRIVATE skips the search and goes on to create a segment, so two calls with it yield two
	// segments.
	if (key != IPC_PRIVATE) {
	again:
		for (int i = 0; i < shminfo.shmmni; i++) {
			struct shmseg *s = &shmsegs[i];
			if ((s->ds.shm_perm.mode & SHMSEG_ALLOCATED) && s->ds.shm_perm._key == key) {
				ix = i;
				break;
			}
		}
		if (ix >= 0) {
			struct shmseg *s = &shmsegs[ix];
			if (s->ds.shm_perm.mode & SHMSEG_REMOVED) {
				// The matching slot is not usable, so the caller asks for a wake-up and sleeps
				// until the slot is freed or its creation ends. The slot may have changed by then,
				// hence the new search from the start. A signal ends the wait with an error.
				s->ds.shm_perm.mode |= SHMSEG_WANTED;
				error = cv_wait_sig(&shm_cv[ix], &shm_lock);
				if (error != 0)
					goto out;
				ix = -1;
				goto again;
			}
			// The requested size is compared with the exact byte size, not the rounded one: for a
			// segment created with 5000 bytes, asking for 5001 gives EINVAL even though two
			// 4096-byte pages back it. A size of 0 accepts any existing segment.
			if ((flags & IPC_CREAT) && (flags & IPC_EXCL))
				error = EEXIST;
			else if ((error = ipcperm(cred, &s->ds.shm_perm, flags & 0777 & (IPC_R | IPC_W))) != 0)
				;
			else if (size != 0 && size > s->ds.shm_segsz)
				error = EINVAL;
			else
				*retval = ipcid_of(s->ds.shm_perm._seq, ix);
			goto out;
		}
		if (!(flags & IPC_CREAT)) {
			error = ENOENT;
			goto out;
		}
	}
	if (size < (size_t)shminfo.shmmin || size > shminfo.shmmax) {
		error = EINVAL;
		goto out;
	}
	if (shm_nused >= shminfo.shmmni) {
		error = ENOSPC;
		goto out;
	}
	{
		// The limit counts whole pages, so 5000 bytes cost two 4096-byte pages.
		const size_t pages = atop(round_page(size));
		if (shm_committed + pages > (size_t)shminfo.shmall) {
			error = ENOMEM;
			goto out;
		}
		// The hint is range-checked because the table may have shrunk since it was set: a hint of
		// 100 after a cut to 64 slots fails here and the scan below takes over.
		if (shm_last_free >= 0 && shm_last_free < shminfo.shmmni &&
		    (shmsegs[shm_last_free].ds.shm_perm.mode & SHMSEG_FREE)) {
			ix = shm_last_free;
			shm_last_free = -1;
		} else {
			for (int i = 0; i < shminfo.shmmni; i++)
				if (shmsegs[i].ds.shm_perm.mode & SHMSEG_FREE) {
					ix = i;
					break;
				}
		}
		KASSERT(ix >= 0 && ix < shminfo.shmmni);
		struct shmseg *s = &shmsegs[ix];
		// Reserves the slot before the lock is dropped. Not being free keeps other creators off
		// it, and being marked removed keeps shm_find from returning it until the fields below are
		// filled in.
		s->ds.shm_perm.mode = SHMSEG_ALLOCATED | SHMSEG_REMOVED;
		shm_committed += pages;
		shm_nused++;
		shm_realloc_disable++;
		mutex_exit(&shm_lock);
		struct uvm_object *uobj = uao_create(round_page(size), 0);
		if (shm_use_phys && uobj != nullptr) {
			error = uvm_obj_wirepages(uobj, 0, (off_t)round_page(size), nullptr);
			if (error != 0) {
				uao_detach(uobj);
				mutex_enter(&shm_lock);
				shm_free_segment(ix);
				shm_realloc_disable--;
				cv_broadcast(&shm_realloc_cv);
				goto out;
			}
		}
		mutex_enter(&shm_lock);
		s = &shmsegs[ix];
		s->uobj = uobj;
		s->ds.shm_perm._key = key;
		// Each reuse of a slot gets a new sequence number, which turns ids of its earlier segment
		// invalid. The mask wraps 32767 to 0.
		s->ds.shm_perm._seq = (uint16_t)((s->ds.shm_perm._seq + 1) & 0x7fff);
		s->ds.shm_perm.uid = s->ds.shm_perm.cuid = kauth_cred_geteuid(cred);
		s->ds.shm_perm.gid = s->ds.shm_perm.cgid = kauth_cred_getegid(cred);
		s->ds.shm_segsz = (uint32_t)size;
		s->ds.shm_cpid = l->l_proc->p_pid;
		s->ds.shm_lpid = 0;
		s->ds.shm_atime = s->ds.shm_dtime = 0;
		s->ds.shm_ctime = time_second;
		s->ds.shm_nattch = 0;
		// Taken before the next assignment replaces the whole mode, reservation marks included,
		// and makes the segment visible to shm_find.
		const bool wanted = s->ds.shm_perm.mode & SHMSEG_WANTED;
		s->ds.shm_perm.mode = SHMSEG_ALLOCATED | (uint32_t)(flags & 0777) |
		    ((flags & SHM_LINGER) ? SHMSEG_RMLINGER : 0) | (shm_use_phys ? SHMSEG_WIRED : 0);
		if (wanted)
			cv_broadcast(&shm_cv[ix]);
		shm_realloc_disable--;
		cv_broadcast(&shm_realloc_cv);
		*retval = ipcid_of(s->ds.shm_perm._seq, ix);
	}
out:
	mutex_exit(&shm_lock);
	return error;
}

int
sys_shmat(struct lwp *l, const struct sys_shmat_args *uap, register_t *retval)
{
	struct proc *p = l->l_proc;
	struct vmspace *vm = p->p_vmspace;
	const int id = uap->shmid, flags = uap->shmflg;
	vaddr_t va = uap->shmaddr;
	// Allocated before the lock is taken. Until it is linked into the attach state, the failure
	// path at the end owns it and frees it.
	struct shmmap_entry *e = (struct shmmap_entry *)kmem_alloc(sizeof(*e), KM_SLEEP);
	e->shmid = id;
	e->va = 0;
	e->attaching = l;
	int error = 0;
	mutex_enter(&shm_lock);
	shm_wait_realloc();
	struct shmseg *s = shm_find(id);
	if (s == nullptr) {
		error = EINVAL;
		goto fail;
	}
	if ((error = ipcperm(l->l_cred, &s->ds.shm_perm,
	    (flags & SHM_RDONLY) ? IPC_R : IPC_R | IPC_W)) != 0)
		goto fail;
	{
		// Only reads the state, which may be shared, so a refused attach causes no copy.
		struct shmmap_state *cur = (struct shmmap_state *)vm->vm_shm;
		if (cur != nullptr && cur->nitems >= (u_int)shminfo.shmseg) {
			error = EMFILE;
			goto fail;
		}
	}
	{
		const vsize_t size = seg_size(s);
		const vm_prot_t prot = (flags & SHM_RDONLY) ? VM_PROT_READ : VM_PROT_READ | VM_PROT_WRITE;
		uvm_flag_t fixed = 0;
		// A given address must be page aligned unless SHM_RND asks for rounding down: with
		// 4096-byte pages 0x12345 becomes 0x12000. Without an address, the emulation's or the
		// default hint is used, and uvm_map may settle on another place, which it writes back to
		// va.
		if (va != 0) {
			if (flags & SHM_RND)
				va = trunc_page(va);
			else if (va & PAGE_MASK) {
				error = EINVAL;
				goto fail;
			}
			fixed = UVM_FLAG_FIXED;
		} else {
			va = p->p_emul != nullptr && p->p_emul->e_vm_default_addr != nullptr
			    ? p->p_emul->e_vm_default_addr(p, vm->vm_daddr, size)
			    : uvm_default_mapaddr(p, vm->vm_daddr, size);
		}
		struct shmmap_state *st = shm_private(vm);
		SLIST_INSERT_HEAD(&st->entries, e, next);
		st->nitems++;
		shm_realloc_disable++;
		s->ds.shm_lpid = p->p_pid;
		// Counted before the lock is released, so an IPC_RMID arriving during the mapping only
		// marks the segment and its object stays alive for the calls below.
		s->ds.shm_nattch++;
		struct uvm_object *uobj = s->uobj;
		const bool wire = shm_use_phys || (s->ds.shm_perm.mode & SHMSEG_WIRED);
		mutex_exit(&shm_lock);
		uao_reference(uobj);
		error = uvm_map(&vm->vm_map, &va, size, uobj, 0, 0,
		    UVM_MAPFLAG(prot, prot, UVM_INH_SHARE, UVM_ADV_RANDOM, fixed));
		if (error == 0 && wire) {
			error = uvm_map_pageable(&vm->vm_map, va, va + size, false, 0);
			if (error == EFAULT)
				error = ENOMEM;
			if (error != 0)
				uvm_unmap(&vm->vm_map, va, va + size);
		}
		if (error != 0)
			uao_detach(uobj);
		mutex_enter(&shm_lock);
		if (error == 0) {
			// A fork meanwhile may have copied the record elsewhere.
			st = (struct shmmap_state *)vm->vm_shm;
			SLIST_FOREACH(e, &st->entries, next)
				if (e->attaching == l && e->shmid == id)
					break;
			KASSERT(e != nullptr);
			e->va = va;
			e->attaching = nullptr;
			s = &shmsegs[ipcid_slot(id)];
			s->ds.shm_atime = time_second;
			shm_realloc_disable--;
			cv_broadcast(&shm_realloc_cv);
			mutex_exit(&shm_lock);
			*retval = (register_t)va;
			return 0;
		}
		// Taking the record out changes the list, so a state that a fork has come to share must be
		// copied first.
		st = shm_private(vm);
		struct shmmap_entry *f;
		SLIST_FOREACH(f, &st->entries, next)
			if (f->attaching == l && f->shmid == id)
				break;
		// An object comes back when the segment was removed during the attempt and this was its
		// last attachment. It is dropped after unlocking.
		struct uvm_object *dead = f != nullptr ? shm_delete_mapping(st, f) : nullptr;
		shm_realloc_disable--;
		cv_broadcast(&shm_realloc_cv);
		mutex_exit(&shm_lock);
		if (dead != nullptr)
			uao_detach(dead);
		if (f != nullptr)
			kmem_free(f, sizeof(*f));
		return error;
	}
fail:
	mutex_exit(&shm_lock);
	kmem_free(e, sizeof(*e));
	return error;
}

int
sys_shmdt(struct lwp *l, const struct sys_shmdt_args *uap, register_t *)
{
	struct vmspace *vm = l->l_proc->p_vmspace;
	const vaddr_t va = uap->shmaddr;
	mutex_enter(&shm_lock);
	shm_wait_realloc();
	struct shmmap_state *st = (struct shmmap_state *)vm->vm_shm;
	struct shmmap_entry *e = nullptr;
	// Only the exact start address of a finished attachment matches; an address inside the segment
	// gives EINVAL.
	if (st != nullptr)
		SLIST_FOREACH(e, &st->entries, next)
			if (e->va == va && e->attaching == nullptr)
				break;
	if (e == nullptr) {
		mutex_exit(&shm_lock);
		return EINVAL;
	}
	if (st->nrefs > 1) {
		// The entry found above belongs to the shared list. After the copy the same address has to
		// be looked up again, or the other address spaces would lose their record.
		st = shm_private(vm);
		SLIST_FOREACH(e, &st->entries, next)
			if (e->va == va && e->attaching == nullptr)
				break;
		if (e == nullptr) {
			mutex_exit(&shm_lock);
			return EINVAL;
		}
	}
	// Read under the lock, while the attachment still holds the slot; once it is released, the
	// slot may be reused with another size.
	const vsize_t size = seg_size(&shmsegs[ipcid_slot(e->shmid)]);
	struct uvm_object *dead = shm_delete_mapping(st, e);
	mutex_exit(&shm_lock);
	// The record went first, so a second detach of the same address finds nothing and fails
	// instead of unmapping the range twice.
	uvm_unmap(&vm->vm_map, va, va + size);
	if (dead != nullptr)
		uao_detach(dead);
	kmem_free(e, sizeof(*e));
	return 0;
}

// Copies one slot's state under the lock. For an index outside the table it returns false and
// leaves the three outputs untouched.
bool
shm_slot_state(int ix, uint32_t *mode, uint16_t *seq, uint32_t *segsz)
{
	mutex_enter(&shm_lock);
	const bool there = shmsegs != nullptr && ix >= 0 && ix < shminfo.shmmni;
	if (there) {
		*mode = shmsegs[ix].ds.shm_perm.mode;
		*seq = shmsegs[ix].ds.shm_perm._seq;
		*segsz = shmsegs[ix].ds.shm_segsz;
	}
	mutex_exit(&shm_lock);
	return there;
}

int
shm_slots_used(void)
{
	return shm_nused;
}

// buf is kernel memory: input for IPC_SET, output for IPC_STAT and unused by the other commands.
// sys___shmctl50 does the copying to and from user space, outside the lock.
int
shmctl1(struct lwp *l, int id, int cmd, struct shmid_ds *buf)
{
	kauth_cred_t cred = l->l_cred;
	struct vmspace *vm = l->l_proc->p_vmspace;
	struct uvm_object *dead = nullptr;
	int error = 0;
	mutex_enter(&shm_lock);
	shm_wait_realloc();
	struct shmseg *s = shm_find(id);
	if (s == nullptr) {
		mutex_exit(&shm_lock);
		return EINVAL;
	}
	struct ipc_perm *pm = &s->ds.shm_perm;
	switch (cmd) {
	case IPC_RMID:
		if ((error = ipcperm(cred, pm, IPC_M)) != 0)
			break;
		// Detaches the key from the segment, so that a later sys_shmget with it creates a new one
		// even while this one is still attached.
		pm->_key = IPC_PRIVATE;
		pm->mode |= SHMSEG_REMOVED;
		if (s->ds.shm_nattch == 0)
			dead = shm_free_segment(ipcid_slot(id));
		break;
	case IPC_SET:
		if ((error = ipcperm(cred, pm, IPC_M)) != 0)
			break;
		pm->uid = buf->shm_perm.uid;
		pm->gid = buf->shm_perm.gid;
		// Only the permission bits change: mode 04644 with a requested 0600 becomes 04600, and the
		// segment stays allocated.
		pm->mode = (pm->mode & ~0777u) | (buf->shm_perm.mode & 0777);
		s->ds.shm_ctime = time_second;
		break;
	case IPC_STAT:
		if ((error = ipcperm(cred, pm, IPC_R)) != 0)
			break;
		*buf = s->ds;
		break;
	case SHM_LOCK:
	case SHM_UNLOCK: {
		if ((error = kauth_authorize_generic(cred, KAUTH_GENERIC_ISSUSER, nullptr)) != 0)
			break;
		// An address space without attachments gets an empty state here, so the loop does nothing
		// and the call succeeds.
		struct shmmap_state *st = shm_private(vm);
		struct shmmap_entry *e;
		const off_t size = (off_t)seg_size(s);
		SLIST_FOREACH(e, &st->entries, next) {
			if (e->shmid != id)
				continue;
			if (cmd == SHM_LOCK && !(pm->mode & SHMSEG_WIRED)) {
				if (uvm_obj_wirepages(s->uobj, 0, size, nullptr) != 0) {
					error = EIO;
					break;
				}
				error = uvm_map_pageable(&vm->vm_map, e->va, e->va + (vaddr_t)size, false, 0);
				if (error != 0) {
					// Takes back the wiring of the object when the mapping could not be wired.
					uvm_obj_unwirepages(s->uobj, 0, size);
					if (error == EFAULT)
						error = ENOMEM;
					break;
				}
				pm->mode |= SHMSEG_WIRED;
			} else if (cmd == SHM_UNLOCK && (pm->mode & SHMSEG_WIRED)) {
				uvm_obj_unwirepages(s->uobj, 0, size);
				if (uvm_map_pageable(&vm->vm_map, e->va, e->va + (vaddr_t)size, true, 0) != 0) {
					error = EIO;
					break;
				}
				pm->mode &= ~SHMSEG_WIRED;
			}
		}
		break;
	}
	default:
		error = EINVAL;
		break;
	}
	mutex_exit(&shm_lock);
	if (dead != nullptr)
		uao_detach(dead);
	return error;
}

int
sys___shmctl50(struct lwp *l, const struct sys___shmctl50_args *uap, register_t *)
{
	struct shmid_ds ds;
	const int cmd = uap->cmd;
	void *ubuf = syscallarg_uptr(uap->buf);
	int error;
	// Only IPC_SET reads the user's structure. For IPC_STAT it is filled by shmctl1 and copied out
	// only on success.
	if (cmd == IPC_SET && (error = copyin(ubuf, &ds, sizeof(ds))) != 0)
		return error;
	error = shmctl1(l, uap->shmid, cmd, &ds);
	if (error == 0 && cmd == IPC_STAT) {
		// Cleared so that the kernel's own value does not go out to the user.
		ds._shm_internal = 0;
		error = copyout(&ds, ubuf, sizeof(ds));
	}
	return error;
}

void
shmfork(struct vmspace *vm1, struct vmspace *vm2)
{
	mutex_enter(&shm_lock);
	struct shmmap_state *st = (struct shmmap_state *)vm1->vm_shm;
	vm2->vm_shm = st;
	if (st != nullptr) {
		struct shmmap_entry *e;
		// The child counts as attached to each segment, once per entry: a parent with two
		// attachments of one segment raises its shm_nattch from 2 to 4. Without this, the parent's
		// detach could free a segment the child still uses.
		SLIST_FOREACH(e, &st->entries, next)
			shmsegs[ipcid_slot(e->shmid)].ds.shm_nattch++;
		st->nrefs++;
	}
	mutex_exit(&shm_lock);
}

void
shmexit(struct vmspace *vm)
{
	mutex_enter(&shm_lock);
	struct shmmap_state *st = (struct shmmap_state *)vm->vm_shm;
	if (st == nullptr) {
		mutex_exit(&shm_lock);
		return;
	}
	vm->vm_shm = nullptr;
	// Another address space still holds the state, and its share of each count remains, so no
	// count reaches zero here and no segment needs freeing.
	if (st->nrefs > 1) {
		st->nrefs--;
		struct shmmap_entry *e;
		SLIST_FOREACH(e, &st->entries, next)
			shmsegs[ipcid_slot(e->shmid)].ds.shm_nattch--;
		mutex_exit(&shm_lock);
		return;
	}
	// The state is now unreachable through vm_shm and has no other user, so the loop can drop the
	// lock around each unmapping and start again from the head.
	while (!SLIST_EMPTY(&st->entries)) {
		struct shmmap_entry *e = SLIST_FIRST(&st->entries);
		const vsize_t size = seg_size(&shmsegs[ipcid_slot(e->shmid)]);
		const vaddr_t va = e->va;
		struct uvm_object *dead = shm_delete_mapping(st, e);
		mutex_exit(&shm_lock);
		uvm_unmap(&vm->vm_map, va, va + size);
		if (dead != nullptr)
			uao_detach(dead);
		kmem_free(e, sizeof(*e));
		mutex_enter(&shm_lock);
	}
	mutex_exit(&shm_lock);
	kmem_free(st, sizeof(*st));
}

// Replaces the slot table by one of newmni slots. The new arrays are allocated before the lock is
// taken and the old ones freed after it is released; only the check, the copy and the swap happen
// under it.
static int
shmrealloc(int newmni)
{
	if (newmni < 1)
		return EINVAL;
	struct shmseg *nsegs;
	kcondvar_t *ncv;
	size_t nsize;
	if (!table_alloc(newmni, &nsegs, &ncv, &nsize))
		return ENOMEM;
	mutex_enter(&shm_lock);
	while (shm_realloc_state || shm_realloc_disable > 0)
		cv_wait(&shm_realloc_cv, &shm_lock);
	// Ids carry the slot index, so segments cannot be moved to lower slots. With slot 40 the last
	// in use, 41 slots are accepted and 32 give EBUSY. An empty table leaves last at -1, which
	// lets any size through.
	int last = -1;
	for (int i = 0; i < shminfo.shmmni; i++)
		if (!(shmsegs[i].ds.shm_perm.mode & SHMSEG_FREE))
			last = i;
	if (last >= newmni) {
		mutex_exit(&shm_lock);
		uvm_km_free(kernel_map, (vaddr_t)nsegs, nsize, UVM_KMF_WIRED);
		return EBUSY;
	}
	shm_realloc_state = true;
	// Every slot up to the last in use keeps its index, free ones included.
	for (int i = 0; i <= last; i++)
		nsegs[i] = shmsegs[i];
	for (int i = last + 1; i < newmni; i++) {
		nsegs[i].ds.shm_perm.mode = SHMSEG_FREE;
		nsegs[i].ds.shm_perm._seq = 0;
	}
	for (int i = 0; i < newmni; i++)
		cv_init(&ncv[i], "shmwait");
	struct shmseg *osegs = shmsegs;
	kcondvar_t *ocv = shm_cv;
	const int omni = shminfo.shmmni;
	const size_t osize = shm_table_size;
	shmsegs = nsegs;
	shm_cv = ncv;
	shm_table_size = nsize;
	shminfo.shmmni = newmni;
	shm_realloc_state = false;
	cv_broadcast(&shm_realloc_cv);
	mutex_exit(&shm_lock);
	for (int i = 0; i < omni; i++)
		cv_destroy(&ocv[i]);
	uvm_km_free(kernel_map, (vaddr_t)osegs, osize, UVM_KMF_WIRED);
	return 0;
}

static int
sysctl_ipc_shmmni(SYSCTLFN_ARGS)
{
	int v = shminfo.shmmni;
	struct sysctlnode node = *rnode;
	// The copied node points at a local, so sysctl_lookup reads the old value from it and puts the
	// new one there, and nothing changes before it has been checked. A null newp is a plain read.
	node.sysctl_data = &v;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// shmrealloc may sleep until creations and attaches finish, so the sysctl lock is not held
	// across it.
	sysctl_unlock();
	error = shmrealloc(v);
	sysctl_relock();
	return error;
}

static int
sysctl_ipc_shmmax(SYSCTLFN_ARGS)
{
	uint64_t v = shminfo.shmmax;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &v;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// The total pages are a positive 32-bit count: a size whose pages would
	// not fit would wrap it, and with it the commit limit.
	if (v < PAGE_SIZE || v > (uint64_t)INT32_MAX * PAGE_SIZE)
		return EINVAL;
	// Both limits move together: with 4096-byte pages, 10000 becomes 12288 bytes and a total of 3
	// pages.
	shminfo.shmmax = round_page(v);
	shminfo.shmall = (int32_t)(shminfo.shmmax / PAGE_SIZE);
	return 0;
}

// Compared unsigned against an address space's attachments, a negative
// count would lift the limit altogether.
static int
sysctl_ipc_shmseg(SYSCTLFN_ARGS)
{
	int v = shminfo.shmseg;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &v;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// Zero is accepted and refuses new attaches with EMFILE, while existing ones stay.
	if (v < 0)
		return EINVAL;
	shminfo.shmseg = v;
	return 0;
}

static int
sysctl_ipc_shmmaxpgs(SYSCTLFN_ARGS)
{
	int v = shminfo.shmall;
	struct sysctlnode node = *rnode;
	node.sysctl_data = &v;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error != 0 || newp == nullptr)
		return error;
	// A negative count would pass every commit check.
	if (v <= 0)
		return EINVAL;
	shminfo.shmall = v;
	// Also resets the largest segment to the whole new total, replacing a value set through
	// shmmax.
	shminfo.shmmax = (uint64_t)(uint32_t)v * PAGE_SIZE;
	return 0;
}

SYSCTL_SETUP(sysctl_ipc_shm_setup, "kern.ipc shared memory limits")
{
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "kern", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "ipc", nullptr,
	    nullptr, 0, nullptr, 0, CTL_KERN, KERN_SYSVIPC, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_QUAD,
	    "shmmax", nullptr, sysctl_ipc_shmmax, 0, nullptr, 0, CTL_KERN, KERN_SYSVIPC, 5, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "shmmni", nullptr, sysctl_ipc_shmmni, 0, nullptr, 0, CTL_KERN, KERN_SYSVIPC, 6, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "shmseg", nullptr, sysctl_ipc_shmseg, 0, nullptr, 0, CTL_KERN, KERN_SYSVIPC, 7, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "shmmaxpgs", nullptr, sysctl_ipc_shmmaxpgs, 0, nullptr, 0, CTL_KERN, KERN_SYSVIPC, 8,
	    CTL_EOL);
	// Has no handler: sysctl reads and writes the variable itself, and the change shows in later
	// creations and attaches.
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_READWRITE, CTLTYPE_INT,
	    "shm_use_phys", nullptr, nullptr, 0, &shm_use_phys, 0, CTL_KERN, KERN_SYSVIPC, 9, CTL_EOL);
}

static int
shm_nslots(void)
{
	return shminfo.shmmni;
}

static void
shm_limits(void *out)
{
	memcpy(out, &shminfo, sizeof(shminfo));
}

// Exports slot i, free ones included, whose mode tells them apart. It returns false past the end,
// which can happen when the table shrinks after shm_nslots was read.
static bool
shm_slot(int i, void *out)
{
	struct shmid_ds_sysctl *r = (struct shmid_ds_sysctl *)out;
	mutex_enter(&shm_lock);
	const bool in = i < shminfo.shmmni;
	if (in) {
		const struct shmid_ds *d = &shmsegs[i].ds;
		ipc_perm_export(&r->shm_perm, &d->shm_perm);
		r->shm_segsz = d->shm_segsz;
		r->shm_lpid = d->shm_lpid;
		r->shm_cpid = d->shm_cpid;
		r->shm_atime = d->shm_atime;
		r->shm_dtime = d->shm_dtime;
		r->shm_ctime = d->shm_ctime;
		r->shm_nattch = d->shm_nattch;
	}
	mutex_exit(&shm_lock);
	return in;
}

extern const struct sysvipc_export shm_export = {
	sizeof(struct shminfo), sizeof(struct shmid_ds_sysctl), shm_nslots, shm_limits, shm_slot,
};

// Its system calls' records.
SYSCALL_RECORD(SYS_shmget, sys_shmget, const struct sys_shmget_args *);
SYSCALL_RECORD(SYS_shmat, sys_shmat, const struct sys_shmat_args *);
SYSCALL_RECORD(SYS_shmdt, sys_shmdt, const struct sys_shmdt_args *);
SYSCALL_RECORD(SYS___shmctl50, sys___shmctl50, const struct sys___shmctl50_args *);
