// The Linux IPC call: the multiplexed row's semaphore, message-queue and
// shared-memory operations, carried out by the native System V IPC with
// the Linux records (the old 16-bit layouts, and the 64 layouts the
// command's 0x100 flag selects) converted field by field.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/lwp.h"
#include "sys/syscallargs.h"
#include "sys/ipc.h"
#include "sys/sem.h"
#include "sys/msg.h"
#include "sys/shm.h"
#include "compat/linux/common/linux_ipc.h"

// Unpacks the five-word IPC call and carries out each operation with native System V code. Calls
// whose arguments only need reordering go straight to the native system calls, while the control
// calls go through a function for each facility. Those split the layout flag from the command,
// convert a caller's record before a set, and convert the native record back after a successful
// status query. Addresses arrive as 32-bit words and are widened by uptr before each copy.
struct linux_sys_ipc_args { uint32_t a[5]; };
int linux_sys_ipc(struct lwp *, const struct linux_sys_ipc_args *, register_t *);

namespace {

inline void *
uptr(uint32_t a)
{
	// Converts through an unsigned type, so an address with its top bit set is zero-extended and
	// not sign-extended where kernel pointers are wider.
	return (void *)(vaddr_t)a;
}

} // namespace

// The meaning of arg depends on the command: a record address for IPC_SET and IPC_STAT, an array
// address for GETALL and SETALL, and the value itself for SETVAL. Commands outside the switch pass
// a null argument on.
int
linux_sys_semctl(struct lwp *l, int id, int num, int lcmd, uint32_t arg, register_t *rv)
{
	const bool is64 = (lcmd & LINUX_IPC_64) != 0;
	// The flag is removed first, since the translation expects a bare command number. A negative
	// result means there is no native equivalent.
	const int cmd = linux_semctl_native(lcmd & ~LINUX_IPC_64);
	if (cmd < 0)
		return EINVAL;
	struct semid_ds ds;
	void *a = nullptr;
	int error;
	switch (cmd) {
	case IPC_SET:
		if (is64) {
			struct linux_semid64_ds ls;
			if ((error = copyin(uptr(arg), &ls, sizeof(ls))) != 0)
				return error;
			linux_to_qor_semid64_ds(&ls, &ds);
		} else {
			struct linux_semid_ds ls;
			if ((error = copyin(uptr(arg), &ls, sizeof(ls))) != 0)
				return error;
			linux_to_qor_semid_ds(&ls, &ds);
		}
		a = &ds;
		break;
	case IPC_STAT:
		a = &ds;
		break;
	case SETVAL:
		// The value travels inside the pointer argument. Going through int32_t keeps its sign, so
		// 0xFFFFFFFF arrives as -1 and not as a large positive number.
		a = (void *)(intptr_t)(int32_t)arg;
		break;
	case GETALL:
	case SETALL:
		a = uptr(arg);
		break;
	}
	error = semctl1(l, id, num, cmd, a, rv);
	if (error != 0 || cmd != IPC_STAT)
		return error;
	if (is64) {
		struct linux_semid64_ds ls;
		qor_to_linux_semid64_ds(&ds, &ls);
		return copyout(&ls, uptr(arg), sizeof(ls));
	}
	struct linux_semid_ds ls;
	qor_to_linux_semid_ds(&ds, &ls);
	return copyout(&ls, uptr(arg), sizeof(ls));
}

// Sets convert the caller's record before the native call, and status queries convert after it, so
// a failed query writes nothing to user space.
int
linux_sys_msgctl(struct lwp *l, int id, int lcmd, uint32_t rec, register_t *)
{
	const bool is64 = (lcmd & LINUX_IPC_64) != 0;
	const int cmd = lcmd & ~LINUX_IPC_64;
	struct msqid_ds ds;
	int error;
	switch (cmd) {
	case LINUX_IPC_RMID:
		return msgctl1(l, id, IPC_RMID, nullptr);
	case LINUX_IPC_SET:
		if (is64) {
			struct linux_msqid64_ds lm;
			if ((error = copyin(uptr(rec), &lm, sizeof(lm))) != 0)
				return error;
			linux_to_qor_msqid64_ds(&lm, &ds);
		} else {
			struct linux_msqid_ds lm;
			if ((error = copyin(uptr(rec), &lm, sizeof(lm))) != 0)
				return error;
			linux_to_qor_msqid_ds(&lm, &ds);
		}
		return msgctl1(l, id, IPC_SET, &ds);
	case LINUX_IPC_STAT:
		if ((error = msgctl1(l, id, IPC_STAT, &ds)) != 0)
			return error;
		if (is64) {
			struct linux_msqid64_ds lm;
			qor_to_linux_msqid64_ds(&ds, &lm);
			return copyout(&lm, uptr(rec), sizeof(lm));
		} else {
			struct linux_msqid_ds lm;
			qor_to_linux_msqid_ds(&ds, &lm);
			return copyout(&lm, uptr(rec), sizeof(lm));
		}
	}
	return EINVAL;
}

namespace {

// The highest slot index of 1 or more in use, 0 when none is, and -1 when
// there are no slots at all.
register_t
shm_highest_slot(void)
{
	if (shminfo.shmmni <= 0)
		return -1;
	// Scans downwards, so the first allocated slot found is the highest. Slot 0 isn't examined
	// because the answer is 0 whether or not it is in use.
	for (int ix = shminfo.shmmni - 1; ix >= 1; ix--) {
		uint32_t mode, segsz;
		uint16_t seq;
		if (shm_slot_state(ix, &mode, &seq, &segsz) && (mode & LINUX_SHMSEG_ALLOCATED))
			return ix;
	}
	return 0;
}

// Takes a full segment identifier, not a slot index. The 0x100 flag has already been reduced to
// is64, which selects the layout written to rec.
int
shm_stat_out(struct lwp *l, int id, bool is64, uint32_t rec)
{
	struct shmid_ds ds;
	int error = shmctl1(l, id, IPC_STAT, &ds);
	if (error != 0)
		return error;
	if (is64) {
		struct linux_shmid64_ds ls;
		qor_to_linux_shmid64_ds(&ds, &ls);
		return copyout(&ls, uptr(rec), sizeof(ls));
	}
	struct linux_shmid_ds ls;
	qor_to_linux_shmid_ds(&ds, &ls);
	return copyout(&ls, uptr(rec), sizeof(ls));
}

} // namespace

int
linux_sys_shmctl(struct lwp *l, int id, int lcmd, uint32_t rec, register_t *rv)
{
	const bool is64 = (lcmd & LINUX_IPC_64) != 0;
	const int cmd = lcmd & ~LINUX_IPC_64;
	int error;
	switch (cmd) {
	case LINUX_IPC_RMID:
		return shmctl1(l, id, IPC_RMID, nullptr);
	case LINUX_IPC_SET: {
		struct shmid_ds ds;
		if (is64) {
			struct linux_shmid64_ds ls;
			if ((error = copyin(uptr(rec), &ls, sizeof(ls))) != 0)
				return error;
			linux_to_qor_shmid64_ds(&ls, &ds);
		} else {
			struct linux_shmid_ds ls;
			if ((error = copyin(uptr(rec), &ls, sizeof(ls))) != 0)
				return error;
			linux_to_qor_shmid_ds(&ls, &ds);
		}
		return shmctl1(l, id, IPC_SET, &ds);
	}
	case LINUX_IPC_STAT:
		return shm_stat_out(l, id, is64, rec);
	case LINUX_IPC_INFO: {
		struct linux_shminfo si;
		// Fields not assigned below go out as zero and not as leftover stack bytes. The same
		// applies to the LINUX_SHM_INFO record.
		memset(&si, 0, sizeof(si));
		si.l_shmmax = (uint32_t)shminfo.shmmax;
		si.l_shmmin = (uint32_t)shminfo.shmmin;
		si.l_shmmni = (uint32_t)shminfo.shmmni;
		si.l_shmseg = (uint32_t)shminfo.shmseg;
		si.l_shmall = (uint32_t)shminfo.shmall;
		if ((error = copyout(&si, uptr(rec), sizeof(si))) != 0)
			return error;
		*rv = shm_highest_slot();
		return 0;
	}
	case LINUX_SHM_LOCK:
		return shmctl1(l, id, SHM_LOCK, nullptr);
	case LINUX_SHM_UNLOCK:
		return shmctl1(l, id, SHM_UNLOCK, nullptr);
	case LINUX_SHM_STAT: {
		// Here id is a slot index and not an identifier, so it is checked against the table size
		// before the slot is read.
		if (id < 0 || id >= shminfo.shmmni)
			return EINVAL;
		uint32_t mode, segsz;
		uint16_t seq;
		if (!shm_slot_state(id, &mode, &seq, &segsz))
			return EINVAL;
		// The slot's sequence number and index are combined into the real identifier, which is
		// used for the query and returned to the caller, so a scan over indexes learns the usable
		// ids.
		const int nid = ipcid_of(seq, id);
		if ((error = shm_stat_out(l, nid, is64, rec)) != 0)
			return error;
		*rv = nid;
		return 0;
	}
	case LINUX_SHM_INFO: {
		struct linux_shm_info si;
		memset(&si, 0, sizeof(si));
		si.l_used_ids = (uint32_t)shm_slots_used();
		// Adds up the pages of all allocated segments. With a PAGE_SIZE of 4096, 5000 bytes round
		// up to 8192 and count as 2. Rounding is done in 64 bits, because a size near 4 GB would
		// wrap to 0 in 32.
		for (int ix = 0; ix < shminfo.shmmni; ix++) {
			uint32_t mode, segsz;
			uint16_t seq;
			if (shm_slot_state(ix, &mode, &seq, &segsz) && (mode & LINUX_SHMSEG_ALLOCATED))
				si.l_shm_tot += (uint32_t)(roundup((uint64_t)segsz, 4096) / PAGE_SIZE);
		}
		if ((error = copyout(&si, uptr(rec), sizeof(si))) != 0)
			return error;
		*rv = shm_highest_slot();
		return 0;
	}
	}
	printf("linux_sys_shmctl cmd %d\n", lcmd);
	return EINVAL;
}

int
linux_sys_shmget(struct lwp *l, int key, uint32_t size, int flags, register_t *rv)
{
	// SHM_LINGER is added to whatever flags the caller gave, so every segment request made through
	// this function carries it.
	const struct sys_shmget_args a = {key, size, flags | SHM_LINGER};
	return sys_shmget(l, &a, rv);
}

int
linux_sys_shmat(struct lwp *l, int id, uint32_t addr, int flags, uint32_t raddr, register_t *rv)
{
	const struct sys_shmat_args a = {id, addr, flags};
	int error = sys_shmat(l, &a, rv);
	if (error != 0)
		return error;
	// The native call leaves the attach address in *rv. Linux expects it at raddr instead, with a
	// plain 0 as the result, so it is saved before *rv is cleared.
	const uint32_t va = (uint32_t)*rv;
	error = copyout(&va, uptr(raddr), sizeof(va));
	if (error == 0)
		*rv = 0;
	return error;
}

int
linux_sys_ipc(struct lwp *l, const struct linux_sys_ipc_args *uap, register_t *rv)
{
	const uint32_t call = uap->a[0];
	const int32_t first = (int32_t)uap->a[1], second = (int32_t)uap->a[2],
	    third = (int32_t)uap->a[3];
	const uint32_t ptr = uap->a[4];
	int error;
	switch (call) {
	case LINUX_SEMOP: {
		// The native call takes the operation array before its count, so the last two values
		// change places. The message calls below are reordered in the same way.
		const struct sys_semop_args a = {first, ptr, (uint32_t)second};
		return sys_semop(l, &a, rv);
	}
	case LINUX_SEMGET: {
		const struct sys_semget_args a = {first, second, third};
		return sys_semget(l, &a, rv);
	}
	case LINUX_SEMCTL: {
		// For semaphore control ptr doesn't hold the argument but the address of a word containing
		// it. That word is fetched here, and linux_sys_semctl then treats it as an address or a
		// value according to the command.
		uint32_t word;
		if ((error = copyin(uptr(ptr), &word, sizeof(word))) != 0)
			return error;
		return linux_sys_semctl(l, first, second, third, word, rv);
	}
	case LINUX_MSGSND: {
		const struct sys_msgsnd_args a = {first, ptr, (uint32_t)second, third};
		return sys_msgsnd(l, &a, rv);
	}
	case LINUX_MSGRCV: {
		// A receive needs one argument more than the call has room for, so ptr leads to a pair of
		// words: the message buffer's address and then the wanted type, which is signed.
		uint32_t kludge[2];
		if ((error = copyin(uptr(ptr), kludge, sizeof(kludge))) != 0)
			return error;
		const struct sys_msgrcv_args a = {first, kludge[0], (uint32_t)second,
		    (int32_t)kludge[1], third};
		return sys_msgrcv(l, &a, rv);
	}
	case LINUX_MSGGET: {
		const struct sys_msgget_args a = {first, second};
		return sys_msgget(l, &a, rv);
	}
	case LINUX_MSGCTL:
		return linux_sys_msgctl(l, first, second, ptr, rv);
	case LINUX_SHMAT:
		// The third argument is an address here, where linux_sys_shmat stores the attach address;
		// for the other calls it is a number.
		return linux_sys_shmat(l, first, ptr, second, (uint32_t)third, rv);
	case LINUX_SHMDT: {
		const struct sys_shmdt_args a = {ptr};
		return sys_shmdt(l, &a, rv);
	}
	case LINUX_SHMGET:
		return linux_sys_shmget(l, first, (uint32_t)second, third, rv);
	case LINUX_SHMCTL:
		return linux_sys_shmctl(l, first, second, ptr, rv);
	}
	return ENOSYS;
}
