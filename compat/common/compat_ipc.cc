// The interprocess calls of earlier releases: the release-1.0 multiplexers,
// the control calls with the release-1.4 and release-5.0 records, and the
// release-5.0 records of the kern.ipc export. Each converts round the
// native core; a kernel without a facility answers its calls as an
// unassigned slot.
#include "sys/types.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/errno.h"
#include "sys/kmem.h"
#include "sys/lwp.h"
#include "sys/syscallargs.h"
#include "sys/syscallvar.h"
#include "compat/common/compat_ipc.h"

// The facilities are configuration options.
#pragma weak msgctl1
#pragma weak semctl1
#pragma weak shmctl1
#pragma weak sys_msgget
#pragma weak sys_msgsnd
#pragma weak sys_msgrcv
#pragma weak sys_semget
#pragma weak sys_semop
#pragma weak sys_semconfig
#pragma weak sys_shmat
#pragma weak sys_shmdt
#pragma weak sys_shmget
#pragma weak msg_export
#pragma weak sem_export
#pragma weak shm_export

bool compat_sysvipc50_on;

// Ids and mode are cut to 16 bits, so uid 70000 shows as 4464. Nothing is cleared here; the record
// converters zero the whole old record before they call this.
void
ipc_perm_to_ipc_perm14(const struct ipc_perm *p, struct ipc_perm14 *o)
{
	o->cuid = (uint16_t)p->cuid;
	o->cgid = (uint16_t)p->cgid;
	o->uid = (uint16_t)p->uid;
	o->gid = (uint16_t)p->gid;
	o->mode = (uint16_t)p->mode;
	o->seq = p->_seq;
	o->key = p->_key;
}

// Widens without sign extension, so an old id of 65535 stays 65535. The padding is set explicitly,
// since the old record has no source for it.
void
ipc_perm14_to_ipc_perm(const struct ipc_perm14 *o, struct ipc_perm *p)
{
	p->cuid = o->cuid;
	p->cgid = o->cgid;
	p->uid = o->uid;
	p->gid = o->gid;
	p->mode = o->mode;
	p->_seq = o->seq;
	p->_pad = 0;
	p->_key = o->key;
}

void
semid_ds_to_semid_ds14(const struct semid_ds *d, struct semid_ds14 *o)
{
	// The caller's record is uninitialised on the IPC_STAT path and is copied out whole. Clearing
	// it gives members that are not set below, and any padding, the value 0 instead of leftover
	// kernel stack bytes.
	memset(o, 0, sizeof(*o));
	ipc_perm_to_ipc_perm14(&d->sem_perm, &o->sem_perm);
	o->sem_nsems = d->sem_nsems;
	o->sem_otime = (int32_t)d->sem_otime;
	o->sem_ctime = (int32_t)d->sem_ctime;
}

// Members with no assignment here stay 0 in the native record. The times are signed 32-bit values
// and keep their sign when widened.
void
semid_ds14_to_semid_ds(const struct semid_ds14 *o, struct semid_ds *d)
{
	memset(d, 0, sizeof(*d));
	ipc_perm14_to_ipc_perm(&o->sem_perm, &d->sem_perm);
	d->sem_nsems = o->sem_nsems;
	d->sem_otime = o->sem_otime;
	d->sem_ctime = o->sem_ctime;
}

void
shmid_ds_to_shmid_ds14(const struct shmid_ds *d, struct shmid_ds14 *o)
{
	memset(o, 0, sizeof(*o));
	ipc_perm_to_ipc_perm14(&d->shm_perm, &o->shm_perm);
	// The old size is a signed word: a segment of 3221225472 bytes is stored as -1073741824. The
	// attach count shrinks to a signed 16-bit value in the same way, so 40000 becomes -25536.
	o->shm_segsz = (int32_t)d->shm_segsz;
	o->shm_lpid = d->shm_lpid;
	o->shm_cpid = d->shm_cpid;
	o->shm_nattch = (int16_t)d->shm_nattch;
	o->shm_atime = (int32_t)d->shm_atime;
	o->shm_dtime = (int32_t)d->shm_dtime;
	o->shm_ctime = (int32_t)d->shm_ctime;
}

void
shmid_ds14_to_shmid_ds(const struct shmid_ds14 *o, struct shmid_ds *d)
{
	memset(d, 0, sizeof(*d));
	ipc_perm14_to_ipc_perm(&o->shm_perm, &d->shm_perm);
	// Going through uint32_t undoes the signed storage: -1073741824 becomes 3221225472 again and
	// is not sign-extended into a huge 64-bit size.
	d->shm_segsz = (uint32_t)o->shm_segsz;
	d->shm_lpid = o->shm_lpid;
	d->shm_cpid = o->shm_cpid;
	// Here the sign is extended on purpose of the casts: an old count of -1 becomes 0xffffffff,
	// not 65535.
	d->shm_nattch = (uint32_t)(int32_t)o->shm_nattch;
	d->shm_atime = o->shm_atime;
	d->shm_dtime = o->shm_dtime;
	d->shm_ctime = o->shm_ctime;
}

// The old record's bytes-queued word stays 0, as its pointers do.
void
msqid_ds_to_msqid_ds14(const struct msqid_ds *d, struct msqid_ds14 *o)
{
	memset(o, 0, sizeof(*o));
	ipc_perm_to_ipc_perm14(&d->msg_perm, &o->msg_perm);
	o->msg_qnum = d->msg_qnum;
	o->msg_qbytes = d->msg_qbytes;
	o->msg_lspid = d->msg_lspid;
	o->msg_lrpid = d->msg_lrpid;
	o->msg_stime = (int32_t)d->msg_stime;
	o->msg_rtime = (int32_t)d->msg_rtime;
	o->msg_ctime = (int32_t)d->msg_ctime;
}

// The old bytes-queued word is not read, so the native count stays 0, matching the other
// direction.
void
msqid_ds14_to_msqid_ds(const struct msqid_ds14 *o, struct msqid_ds *d)
{
	memset(d, 0, sizeof(*d));
	ipc_perm14_to_ipc_perm(&o->msg_perm, &d->msg_perm);
	d->msg_qnum = o->msg_qnum;
	d->msg_qbytes = o->msg_qbytes;
	d->msg_lspid = o->msg_lspid;
	d->msg_lrpid = o->msg_lrpid;
	d->msg_stime = o->msg_stime;
	d->msg_rtime = o->msg_rtime;
	d->msg_ctime = o->msg_ctime;
}

// This generation already uses the native permission record, so it is assigned whole and ids keep
// their full width. Among the members copied, only the times are narrowed.
void
semid_ds_to_semid_ds50(const struct semid_ds *d, struct semid_ds50 *o)
{
	memset(o, 0, sizeof(*o));
	o->sem_perm = d->sem_perm;
	o->sem_nsems = d->sem_nsems;
	o->sem_otime = (int32_t)d->sem_otime;
	o->sem_ctime = (int32_t)d->sem_ctime;
}

// Times widen from signed 32 bits; whatever else the native record holds stays 0 from the
// clearing.
void
semid_ds50_to_semid_ds(const struct semid_ds50 *o, struct semid_ds *d)
{
	memset(d, 0, sizeof(*d));
	d->sem_perm = o->sem_perm;
	d->sem_nsems = o->sem_nsems;
	d->sem_otime = o->sem_otime;
	d->sem_ctime = o->sem_ctime;
}

// Unlike the release-1.4 record, size and attach count are assigned without a narrowing cast; the
// times are still cut to 32 bits.
void
shmid_ds_to_shmid_ds50(const struct shmid_ds *d, struct shmid_ds50 *o)
{
	memset(o, 0, sizeof(*o));
	o->shm_perm = d->shm_perm;
	o->shm_segsz = d->shm_segsz;
	o->shm_lpid = d->shm_lpid;
	o->shm_cpid = d->shm_cpid;
	o->shm_nattch = d->shm_nattch;
	o->shm_atime = (int32_t)d->shm_atime;
	o->shm_dtime = (int32_t)d->shm_dtime;
	o->shm_ctime = (int32_t)d->shm_ctime;
}

void
shmid_ds50_to_shmid_ds(const struct shmid_ds50 *o, struct shmid_ds *d)
{
	memset(d, 0, sizeof(*d));
	d->shm_perm = o->shm_perm;
	d->shm_segsz = o->shm_segsz;
	d->shm_lpid = o->shm_lpid;
	d->shm_cpid = o->shm_cpid;
	d->shm_nattch = o->shm_nattch;
	d->shm_atime = o->shm_atime;
	d->shm_dtime = o->shm_dtime;
	d->shm_ctime = o->shm_ctime;
}

// Here the bytes-queued count is passed on, which the release-1.4 converter leaves at 0.
void
msqid_ds_to_msqid_ds50(const struct msqid_ds *d, struct msqid_ds50 *o)
{
	memset(o, 0, sizeof(*o));
	o->msg_perm = d->msg_perm;
	o->msg_qnum = d->msg_qnum;
	o->msg_qbytes = d->msg_qbytes;
	o->msg_lspid = d->msg_lspid;
	o->msg_lrpid = d->msg_lrpid;
	o->msg_stime = (int32_t)d->msg_stime;
	o->msg_rtime = (int32_t)d->msg_rtime;
	o->msg_ctime = (int32_t)d->msg_ctime;
	o->_msg_cbytes = d->_msg_cbytes;
}

// The count of queued bytes is not taken from the caller's record, so it stays 0 in the native
// one.
void
msqid_ds50_to_msqid_ds(const struct msqid_ds50 *o, struct msqid_ds *d)
{
	memset(d, 0, sizeof(*d));
	d->msg_perm = o->msg_perm;
	d->msg_qnum = o->msg_qnum;
	d->msg_qbytes = o->msg_qbytes;
	d->msg_lspid = o->msg_lspid;
	d->msg_lrpid = o->msg_lrpid;
	d->msg_stime = o->msg_stime;
	d->msg_rtime = o->msg_rtime;
	d->msg_ctime = o->msg_ctime;
}

namespace {

// One old layout of a facility's control record: its size and converters.
template <typename Native, typename Old>
struct layout {
	// Used after a successful IPC_STAT, just before the copy to the user.
	void (*to_old)(const Native *, Old *);
	// Used for IPC_SET, just after the copy from the user and before the native core runs.
	void (*to_native)(const Old *, Native *);
};

// Each constant ties an old record type to its pair of converters. The templates below deduce Old
// from it, so the constant a call passes also fixes how many bytes are copied in and out.
constexpr layout<struct msqid_ds, struct msqid_ds14> msg14 = {msqid_ds_to_msqid_ds14,
	msqid_ds14_to_msqid_ds};
constexpr layout<struct msqid_ds, struct msqid_ds50> msg50 = {msqid_ds_to_msqid_ds50,
	msqid_ds50_to_msqid_ds};
constexpr layout<struct shmid_ds, struct shmid_ds14> shm14 = {shmid_ds_to_shmid_ds14,
	shmid_ds14_to_shmid_ds};
constexpr layout<struct shmid_ds, struct shmid_ds50> shm50 = {shmid_ds_to_shmid_ds50,
	shmid_ds50_to_shmid_ds};
constexpr layout<struct semid_ds, struct semid_ds14> sem14 = {semid_ds_to_semid_ds14,
	semid_ds14_to_semid_ds};
constexpr layout<struct semid_ds, struct semid_ds50> sem50 = {semid_ds_to_semid_ds50,
	semid_ds50_to_semid_ds};

// Queues and segments: the record argument addresses the old record.
template <typename Native, typename Old>
int
ctl_old(struct lwp *l, int (*core)(struct lwp *, int, int, Native *), int id, int cmd,
    uint32_t ubuf, const layout<Native, Old> &lay, register_t *retval)
{
	// The cores are weak symbols, so a kernel built without the facility has a null pointer here.
	if (core == nullptr)
		return sys_nosys(l, nullptr, retval);
	Native ds;
	// Clearing first means that whatever the core leaves unset reaches the converter as 0.
	memset(&ds, 0, sizeof(ds));
	Old o;
	int error;
	if (cmd == IPC_SET) {
		if ((error = copyin(syscallarg_uptr(ubuf), &o, sizeof(o))) != 0)
			return error;
		lay.to_native(&o, &ds);
	}
	// Only IPC_SET and IPC_STAT carry a record. Other commands, such as IPC_RMID, hand the core a
	// null pointer, and ubuf is never touched.
	error = core(l, id, cmd, cmd == IPC_SET || cmd == IPC_STAT ? &ds : nullptr);
	// Only a successful IPC_STAT has something to return, so a failed call leaves the user's
	// buffer unwritten.
	if (error != 0 || cmd != IPC_STAT)
		return error;
	lay.to_old(&ds, &o);
	return copyout(&o, syscallarg_uptr(ubuf), sizeof(o));
}

// Semaphores: word is the argument word itself (the record's address for
// IPC_SET and IPC_STAT, the values' for GETALL and SETALL, the value for
// SETVAL).
template <typename Old>
int
semctl_word(struct lwp *l, int id, int num, int cmd, uint32_t word,
    const layout<struct semid_ds, Old> &lay, register_t *retval)
{
	if (semctl1 == nullptr)
		return sys_nosys(l, nullptr, retval);
	struct semid_ds ds;
	memset(&ds, 0, sizeof(ds));
	Old o;
	// Commands outside the switch take no argument and reach the core with this null pointer.
	void *arg = nullptr;
	int error;
	switch (cmd) {
	case IPC_SET:
		if ((error = copyin(syscallarg_uptr(word), &o, sizeof(o))) != 0)
			return error;
		lay.to_native(&o, &ds);
		arg = &ds;
		break;
	case IPC_STAT:
		arg = &ds;
		break;
	case GETALL:
	case SETALL:
		// The values need no layout conversion, so the core is given the user address itself.
		arg = syscallarg_uptr(word);
		break;
	case SETVAL:
		// The value travels inside the pointer. Casting through int32_t keeps its sign at pointer
		// width: 0xffffffff arrives as -1, not 4294967295.
		arg = (void *)(intptr_t)(int32_t)word;
		break;
	}
	// The core also gets retval, unlike the queue and segment cores, because some semaphore
	// commands answer with a number.
	error = semctl1(l, id, num, cmd, arg, retval);
	if (error != 0 || cmd != IPC_STAT)
		return error;
	lay.to_old(&ds, &o);
	return copyout(&o, syscallarg_uptr(word), sizeof(o));
}

// The control calls that take the address of the argument word.
template <typename Old>
int
semctl_ptr(struct lwp *l, int id, int num, int cmd, uint32_t uarg,
    const layout<struct semid_ds, Old> &lay, register_t *retval)
{
	// The word is fetched only for the five commands that use it. For others, such as IPC_RMID or
	// GETVAL, uarg is not read, so a meaningless address there cannot make the call fail.
	uint32_t word = 0;
	switch (cmd) {
	case IPC_SET:
	case IPC_STAT:
	case GETALL:
	case SETVAL:
	case SETALL: {
		int error = copyin(syscallarg_uptr(uarg), &word, sizeof(word));
		if (error != 0)
			return error;
		break;
	}
	}
	return semctl_word(l, id, num, cmd, word, lay, retval);
}

// Runs a native call on an argument record built by the caller, or answers as an unassigned slot
// when the weak symbol is null. The record is a temporary that lives until the call returns, so fn
// must not keep its address.
template <typename A>
int
call_or_nosys(int (*fn)(struct lwp *, const A *, register_t *), struct lwp *l, const A &a,
    register_t *retval)
{
	if (fn == nullptr)
		return sys_nosys(l, nullptr, retval);
	return fn(l, &a, retval);
}

} // namespace

// One call number serves the whole facility: which picks the operation and the remaining words are
// repacked into the native argument record. An unknown selector gives EINVAL.
int
compat_10_sys_semsys(struct lwp *l, const struct compat_10_sys_semsys_args *uap,
    register_t *retval)
{
	switch (uap->which) {
	case 0:
		// Here a5 is the argument word itself, so semctl_word is called directly. The later
		// control calls pass the word's address and go through semctl_ptr.
		return semctl_word(l, uap->a2, uap->a3, uap->a4, uap->a5, sem14, retval);
	case 1:
		return call_or_nosys(sys_semget, l,
		    sys_semget_args{uap->a2, uap->a3, uap->a4}, retval);
	case 2:
		return call_or_nosys(sys_semop, l,
		    sys_semop_args{uap->a2, (uint32_t)uap->a3, (uint32_t)uap->a4}, retval);
	case 3:
		return call_or_nosys(sys_semconfig, l, sys_semconfig_args{uap->a2}, retval);
	}
	return EINVAL;
}

// The selector order differs between the multiplexers: control is 1 here but 0 for semaphores and
// queues, so the cases cannot be copied from one to another.
int
compat_10_sys_shmsys(struct lwp *l, const struct compat_10_sys_shmsys_args *uap,
    register_t *retval)
{
	switch (uap->which) {
	case 0:
		return call_or_nosys(sys_shmat, l,
		    sys_shmat_args{uap->a2, uap->a3, uap->a4}, retval);
	case 1:
		return ctl_old(l, shmctl1, uap->a2, (int)uap->a3, (uint32_t)uap->a4, shm14, retval);
	case 2:
		return call_or_nosys(sys_shmdt, l, sys_shmdt_args{(uint32_t)uap->a2}, retval);
	case 3:
		return call_or_nosys(sys_shmget, l,
		    sys_shmget_args{uap->a2, uap->a3, uap->a4}, retval);
	}
	return EINVAL;
}

// The meaning of a2 to a6 depends on the selector; only receiving uses all five.
int
compat_10_sys_msgsys(struct lwp *l, const struct compat_10_sys_msgsys_args *uap,
    register_t *retval)
{
	switch (uap->which) {
	case 0:
		return ctl_old(l, msgctl1, uap->a2, (int)uap->a3, uap->a4, msg14, retval);
	case 1:
		return call_or_nosys(sys_msgget, l, sys_msgget_args{uap->a2, (int32_t)uap->a3},
		    retval);
	case 2:
		return call_or_nosys(sys_msgsnd, l,
		    sys_msgsnd_args{uap->a2, uap->a3, uap->a4, uap->a5}, retval);
	case 3:
		return call_or_nosys(sys_msgrcv, l,
		    sys_msgrcv_args{uap->a2, uap->a3, uap->a4, uap->a5, uap->a6}, retval);
	}
	return EINVAL;
}

// The argument is the address of a word, not the word, so semctl_ptr does one extra copy from the
// user before the shared path.
int
compat_14_sys___semctl(struct lwp *l, const struct compat_14_sys___semctl_args *uap,
    register_t *retval)
{
	return semctl_ptr(l, uap->semid, uap->semnum, uap->cmd, uap->arg, sem14, retval);
}

// Shares its path with selector 1 of compat_10_sys_shmsys; only the source of the arguments
// differs.
int
compat_14_sys_shmctl(struct lwp *l, const struct compat_14_sys_shmctl_args *uap,
    register_t *retval)
{
	return ctl_old(l, shmctl1, uap->shmid, uap->cmd, uap->buf, shm14, retval);
}

int
compat_14_sys_msgctl(struct lwp *l, const struct compat_14_sys_msgctl_args *uap,
    register_t *retval)
{
	return ctl_old(l, msgctl1, uap->msqid, uap->cmd, uap->buf, msg14, retval);
}

// Differs from the release-1.4 call only in the layout constant, which selects the wider
// permission record.
int
compat_50_sys_____semctl13(struct lwp *l, const struct compat_50_sys_____semctl13_args *uap,
    register_t *retval)
{
	return semctl_ptr(l, uap->semid, uap->semnum, uap->cmd, uap->arg, sem50, retval);
}

int
compat_50_sys___shmctl13(struct lwp *l, const struct compat_50_sys___shmctl13_args *uap,
    register_t *retval)
{
	return ctl_old(l, shmctl1, uap->shmid, uap->cmd, uap->buf, shm50, retval);
}

int
compat_50_sys___msgctl13(struct lwp *l, const struct compat_50_sys___msgctl13_args *uap,
    register_t *retval)
{
	return ctl_old(l, msgctl1, uap->msqid, uap->cmd, uap->buf, msg50, retval);
}

namespace {

// Converts one export record. It takes untyped pointers so that all three converters fit the one
// function pointer in sysctl_kern_sysvipc50.
void
msg50_export(const void *native, void *old)
{
	const struct msgid_ds_sysctl *n = (const struct msgid_ds_sysctl *)native;
	struct msgid_ds50_sysctl *o = (struct msgid_ds50_sysctl *)old;
	o->msg_perm = n->msg_perm;
	o->msg_qnum = n->msg_qnum;
	o->msg_qbytes = n->msg_qbytes;
	o->_msg_cbytes = n->_msg_cbytes;
	o->msg_lspid = n->msg_lspid;
	o->msg_lrpid = n->msg_lrpid;
	o->msg_stime = (int32_t)n->msg_stime;
	o->msg_rtime = (int32_t)n->msg_rtime;
	o->msg_ctime = (int32_t)n->msg_ctime;
	// The padding is written too, so the converter does not depend on the buffer having been
	// cleared.
	o->_pad = 0;
}

// This record has two padding members, and both are set to 0 for the same reason as in
// msg50_export.
void
sem50_export(const void *native, void *old)
{
	const struct semid_ds_sysctl *n = (const struct semid_ds_sysctl *)native;
	struct semid_ds50_sysctl *o = (struct semid_ds50_sysctl *)old;
	o->sem_perm = n->sem_perm;
	o->sem_nsems = n->sem_nsems;
	o->_pad1 = 0;
	o->_pad2 = 0;
	o->sem_otime = (int32_t)n->sem_otime;
	o->sem_ctime = (int32_t)n->sem_ctime;
}

// The attach count follows the times in this assignment order, but the order has no effect, since
// the two records do not overlap.
void
shm50_export(const void *native, void *old)
{
	const struct shmid_ds_sysctl *n = (const struct shmid_ds_sysctl *)native;
	struct shmid_ds50_sysctl *o = (struct shmid_ds50_sysctl *)old;
	o->shm_perm = n->shm_perm;
	o->shm_segsz = n->shm_segsz;
	o->shm_lpid = n->shm_lpid;
	o->shm_cpid = n->shm_cpid;
	o->shm_atime = (int32_t)n->shm_atime;
	o->shm_dtime = (int32_t)n->shm_dtime;
	o->shm_ctime = (int32_t)n->shm_ctime;
	o->shm_nattch = n->shm_nattch;
}

// The largest native export record, read before it is converted.
constexpr size_t NATIVE_REC_MAX = sizeof(struct msgid_ds_sysctl);
// One stack buffer serves all three facilities, so the message record must remain the largest. If
// another outgrows it, the build stops here.
static_assert(sizeof(struct semid_ds_sysctl) <= NATIVE_REC_MAX);
static_assert(sizeof(struct shmid_ds_sysctl) <= NATIVE_REC_MAX);

} // namespace

// Exports a limits header followed by one converted record per slot. With a null oldp it only
// reports the size needed; otherwise it fills a kernel buffer as far as the caller's length allows
// and copies that out once.
int
sysctl_kern_sysvipc50(SYSCTLFN_ARGS)
{
	(void)newp;
	(void)newlen;
	(void)oname;
	(void)rnode;
	// With the switch off, the request is declined with EPASSTHROUGH rather than failed as
	// invalid, as it also is for an unknown facility number.
	if (!compat_sysvipc50_on)
		return EPASSTHROUGH;
	if (namelen != 1)
		return EINVAL;
	const struct sysvipc_export *ex;
	size_t rec_size;
	void (*convert)(const void *, void *);
	// The single name component chooses three things that must agree: the native exporter, the
	// size of the old record and the converter that fills it.
	switch (name[0]) {
	case 1:
		ex = &msg_export;
		rec_size = sizeof(struct msgid_ds50_sysctl);
		convert = msg50_export;
		break;
	case 2:
		ex = &sem_export;
		rec_size = sizeof(struct semid_ds50_sysctl);
		convert = sem50_export;
		break;
	case 3:
		ex = &shm_export;
		rec_size = sizeof(struct shmid_ds50_sysctl);
		convert = shm50_export;
		break;
	default:
		return EPASSTHROUGH;
	}
	// The export tables are weak symbols as well, so the address taken above is null when the
	// facility is not configured.
	if (ex == nullptr)
		return EINVAL;
	// The slot function writes a native record into a buffer of NATIVE_REC_MAX bytes, so a larger
	// record would overrun the stack.
	KASSERT(ex->rec_size <= NATIVE_REC_MAX);
	const int nslots = ex->nslots();
	// Uses the old record size, not the native one. With a 40-byte header and 10 slots of 100
	// bytes, the full length is 1040.
	const size_t full = ex->limits_size + (size_t)nslots * rec_size;
	if (oldp == nullptr) {
		*oldlenp = full;
		return 0;
	}
	// The header is written whole or not at all, so a shorter buffer gets nothing and a length of
	// 0.
	if (*oldlenp < ex->limits_size) {
		*oldlenp = 0;
		return ENOMEM;
	}
	// The smaller of the two lengths bounds the allocation, so a huge length from the caller does
	// not lead to a huge kernel buffer.
	const size_t buflen = MIN(full, *oldlenp);
	char *buf = (char *)kmem_zalloc(buflen, KM_SLEEP);
	ex->limits(buf);
	size_t len = ex->limits_size;
	int error = 0;
	// A length equal to the header asks for the limits alone: the loop is skipped and the call
	// succeeds, where entering it would give ENOMEM.
	for (int i = 0; *oldlenp > ex->limits_size && i < nslots; i++) {
		// Only whole records are stored. With a 40-byte header, 100-byte records and room for 250,
		// two records end at 240 and the third sets ENOMEM.
		if (len + rec_size > buflen) {
			error = ENOMEM;
			break;
		}
		char native[NATIVE_REC_MAX];
		// The slot function's result is ignored, so anything it leaves unwritten is exported as
		// zeros and not as the previous slot's data. The record keeps its place, and position
		// still tells the slot number.
		memset(native, 0, sizeof(native));
		(void)ex->slot(i, native);
		convert(native, buf + len);
		len += rec_size;
	}
	*oldlenp = len;
	// The copy happens even after ENOMEM, so the caller gets the records that fitted along with
	// the error. Only len bytes are copied, not the unused tail of the buffer.
	const int cerr = sysctl_copyout(l, buf, oldp, len);
	// The size given back must be the one allocated, buflen, not the possibly smaller len.
	kmem_free(buf, buflen);
	// A failed copy takes precedence over ENOMEM, since the caller then cannot rely on the data at
	// all.
	return cerr != 0 ? cerr : error;
}

// Each entry below joins a call number to its handler and the handler's argument type, so the type
// named must be the one the handler declares.
SYSCALL_RECORD(SYS_compat_10_semsys, compat_10_sys_semsys,
    const struct compat_10_sys_semsys_args *);
SYSCALL_RECORD(SYS_compat_10_shmsys, compat_10_sys_shmsys,
    const struct compat_10_sys_shmsys_args *);
SYSCALL_RECORD(SYS_compat_10_msgsys, compat_10_sys_msgsys,
    const struct compat_10_sys_msgsys_args *);
SYSCALL_RECORD(SYS_compat_14___semctl, compat_14_sys___semctl,
    const struct compat_14_sys___semctl_args *);
SYSCALL_RECORD(SYS_compat_14_shmctl, compat_14_sys_shmctl,
    const struct compat_14_sys_shmctl_args *);
SYSCALL_RECORD(SYS_compat_14_msgctl, compat_14_sys_msgctl,
    const struct compat_14_sys_msgctl_args *);
SYSCALL_RECORD(SYS_compat_50_____semctl13, compat_50_sys_____semctl13,
    const struct compat_50_sys_____semctl13_args *);
SYSCALL_RECORD(SYS_compat_50___shmctl13, compat_50_sys___shmctl13,
    const struct compat_50_sys___shmctl13_args *);
SYSCALL_RECORD(SYS_compat_50___msgctl13, compat_50_sys___msgctl13,
    const struct compat_50_sys___msgctl13_args *);
