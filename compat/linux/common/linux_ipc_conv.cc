// The Linux IPC records to and from the native ones, field by field, and
// the semaphore commands' native numbers: what the IPC row converts, on
// their own for the tests.
#include "sys/types.h"
#include "sys/systm.h"
#include "compat/linux/common/linux_ipc.h"

namespace {

// A Linux 32-bit time, inward and outward.
inline ipc_time_t
time_in(int32_t t)
{
	return (ipc_time_t)t;
}

inline int32_t
time_out(ipc_time_t t)
{
	// Keeps the low 32 bits and drops the rest: 0x100000005 comes out as 5, and 0x80000000 comes
	// out negative. The unsigned steps make the cut explicit before the sign is applied.
	return (int32_t)(uint32_t)(uint64_t)t;
}

} // namespace

// Each 16-bit id widens without change. Native fields not named here keep what they held, so a
// caller with a fresh record clears it first, as the semid, msqid and shmid converters do.
void
linux_to_qor_ipc_perm(const struct linux_ipc_perm *lp, struct ipc_perm *bp)
{
	bp->_key = lp->l_key;
	bp->uid = lp->l_uid;
	bp->gid = lp->l_gid;
	bp->cuid = lp->l_cuid;
	bp->cgid = lp->l_cgid;
	bp->mode = lp->l_mode;
	bp->_seq = lp->l_seq;
}

// The casts keep the low 16 bits of an id: uid 70000 reaches the program as 4464. The ipc64
// variant passes it whole.
void
qor_to_linux_ipc_perm(const struct ipc_perm *bp, struct linux_ipc_perm *lp)
{
	lp->l_key = bp->_key;
	lp->l_uid = (uint16_t)bp->uid;
	lp->l_gid = (uint16_t)bp->gid;
	lp->l_cuid = (uint16_t)bp->cuid;
	lp->l_cgid = (uint16_t)bp->cgid;
	lp->l_mode = (uint16_t)bp->mode;
	lp->l_seq = bp->_seq;
}

// Ids are 32 bits wide on the Linux side here, so none of the loss of the old layout occurs. Pads
// and spare words are not read.
void
linux_to_qor_ipc64_perm(const struct linux_ipc64_perm *lp, struct ipc_perm *bp)
{
	bp->_key = lp->l_key;
	bp->uid = lp->l_uid;
	bp->gid = lp->l_gid;
	bp->cuid = lp->l_cuid;
	bp->cgid = lp->l_cgid;
	bp->mode = lp->l_mode;
	bp->_seq = lp->l_seq;
}

// Leaves l_pad1, l_pad2 and the two spare words unwritten. The callers below have already zeroed
// the record; a new caller must do the same before the bytes go out to a program.
void
qor_to_linux_ipc64_perm(const struct ipc_perm *bp, struct linux_ipc64_perm *lp)
{
	lp->l_key = bp->_key;
	lp->l_uid = bp->uid;
	lp->l_gid = bp->gid;
	lp->l_cuid = bp->cuid;
	lp->l_cgid = bp->cgid;
	lp->l_mode = (uint16_t)bp->mode;
	lp->l_seq = bp->_seq;
}

void
linux_to_qor_semid_ds(const struct linux_semid_ds *ls, struct semid_ds *bs)
{
	// Must come before the permission conversion, which fills part of the same record. It also
	// sets native fields without a Linux source to zero.
	memset(bs, 0, sizeof(*bs));
	linux_to_qor_ipc_perm(&ls->l_sem_perm, &bs->sem_perm);
	bs->sem_otime = time_in(ls->l_sem_otime);
	bs->sem_ctime = time_in(ls->l_sem_ctime);
	bs->sem_nsems = ls->l_sem_nsems;
}

void
linux_to_qor_semid64_ds(const struct linux_semid64_ds *ls, struct semid_ds *bs)
{
	memset(bs, 0, sizeof(*bs));
	linux_to_qor_ipc64_perm(&ls->l_sem_perm, &bs->sem_perm);
	bs->sem_otime = time_in(ls->l_sem_otime);
	bs->sem_ctime = time_in(ls->l_sem_ctime);
	// The native count is taken as 16 bits, so a Linux value of 65537 would arrive as 1.
	bs->sem_nsems = (uint16_t)ls->l_sem_nsems;
}

void
qor_to_linux_semid_ds(const struct semid_ds *bs, struct linux_semid_ds *ls)
{
	// The base, pending and undo words have no native source and read as zero, as does the pad, so
	// no stale memory is left in the record.
	memset(ls, 0, sizeof(*ls));
	qor_to_linux_ipc_perm(&bs->sem_perm, &ls->l_sem_perm);
	ls->l_sem_otime = time_out(bs->sem_otime);
	ls->l_sem_ctime = time_out(bs->sem_ctime);
	ls->l_sem_nsems = bs->sem_nsems;
}

void
qor_to_linux_semid64_ds(const struct semid_ds *bs, struct linux_semid64_ds *ls)
{
	// Zeroes the spare words after the times too, which the assignments below skip.
	memset(ls, 0, sizeof(*ls));
	qor_to_linux_ipc64_perm(&bs->sem_perm, &ls->l_sem_perm);
	ls->l_sem_otime = time_out(bs->sem_otime);
	ls->l_sem_ctime = time_out(bs->sem_ctime);
	ls->l_sem_nsems = bs->sem_nsems;
}

// The first and last message words and the two wait words are ignored on the way in. The 16-bit
// counters and process ids widen unsigned, so 65535 stays 65535.
void
linux_to_qor_msqid_ds(const struct linux_msqid_ds *lm, struct msqid_ds *bm)
{
	memset(bm, 0, sizeof(*bm));
	linux_to_qor_ipc_perm(&lm->l_msg_perm, &bm->msg_perm);
	bm->msg_stime = time_in(lm->l_msg_stime);
	bm->msg_rtime = time_in(lm->l_msg_rtime);
	bm->msg_ctime = time_in(lm->l_msg_ctime);
	bm->_msg_cbytes = lm->l_msg_cbytes;
	bm->msg_qnum = lm->l_msg_qnum;
	bm->msg_qbytes = lm->l_msg_qbytes;
	bm->msg_lspid = lm->l_msg_lspid;
	bm->msg_lrpid = lm->l_msg_lrpid;
}

// Takes the counters from 32-bit words, so a queue limit of 65536 or more can be expressed here
// but not in the old record.
void
linux_to_qor_msqid64_ds(const struct linux_msqid64_ds *lm, struct msqid_ds *bm)
{
	memset(bm, 0, sizeof(*bm));
	linux_to_qor_ipc64_perm(&lm->l_msg_perm, &bm->msg_perm);
	bm->msg_stime = time_in(lm->l_msg_stime);
	bm->msg_rtime = time_in(lm->l_msg_rtime);
	bm->msg_ctime = time_in(lm->l_msg_ctime);
	bm->_msg_cbytes = lm->l_msg_cbytes;
	bm->msg_qnum = lm->l_msg_qnum;
	bm->msg_qbytes = lm->l_msg_qbytes;
	bm->msg_lspid = (int32_t)lm->l_msg_lspid;
	bm->msg_lrpid = (int32_t)lm->l_msg_lrpid;
}

void
qor_to_linux_msqid_ds(const struct msqid_ds *bm, struct linux_msqid_ds *lm)
{
	memset(lm, 0, sizeof(*lm));
	qor_to_linux_ipc_perm(&bm->msg_perm, &lm->l_msg_perm);
	lm->l_msg_stime = time_out(bm->msg_stime);
	lm->l_msg_rtime = time_out(bm->msg_rtime);
	lm->l_msg_ctime = time_out(bm->msg_ctime);
	// From here on the counters keep only their low 16 bits: 65536 bytes in the queue show as 0,
	// and 70000 as 4464. The 64 layout shows both in full.
	lm->l_msg_cbytes = (uint16_t)bm->_msg_cbytes;
	lm->l_msg_qnum = (uint16_t)bm->msg_qnum;
	lm->l_msg_qbytes = (uint16_t)bm->msg_qbytes;
	lm->l_msg_lspid = (uint16_t)bm->msg_lspid;
	lm->l_msg_lrpid = (uint16_t)bm->msg_lrpid;
}

void
qor_to_linux_msqid64_ds(const struct msqid_ds *bm, struct linux_msqid64_ds *lm)
{
	memset(lm, 0, sizeof(*lm));
	qor_to_linux_ipc64_perm(&bm->msg_perm, &lm->l_msg_perm);
	lm->l_msg_stime = time_out(bm->msg_stime);
	lm->l_msg_rtime = time_out(bm->msg_rtime);
	lm->l_msg_ctime = time_out(bm->msg_ctime);
	lm->l_msg_cbytes = bm->_msg_cbytes;
	lm->l_msg_qnum = bm->msg_qnum;
	lm->l_msg_qbytes = bm->msg_qbytes;
	// The process ids only change signedness here; their bits stay the same.
	lm->l_msg_lspid = (uint32_t)bm->msg_lspid;
	lm->l_msg_lrpid = (uint32_t)bm->msg_lrpid;
}

void
linux_to_qor_shmid_ds(const struct linux_shmid_ds *ls, struct shmid_ds *bs)
{
	memset(bs, 0, sizeof(*bs));
	linux_to_qor_ipc_perm(&ls->l_shm_perm, &bs->shm_perm);
	bs->shm_segsz = ls->l_shm_segsz;
	bs->shm_atime = time_in(ls->l_shm_atime);
	bs->shm_dtime = time_in(ls->l_shm_dtime);
	bs->shm_ctime = time_in(ls->l_shm_ctime);
	bs->shm_cpid = ls->l_shm_cpid;
	bs->shm_lpid = ls->l_shm_lpid;
	// Sign extends before turning unsigned: 5 stays 5, while a stored -1 becomes 0xFFFFFFFF rather
	// than 65535.
	bs->shm_nattch = (uint32_t)(int32_t)ls->l_shm_nattch;
}

void
linux_to_qor_shmid64_ds(const struct linux_shmid64_ds *ls, struct shmid_ds *bs)
{
	memset(bs, 0, sizeof(*bs));
	linux_to_qor_ipc64_perm(&ls->l_shm_perm, &bs->shm_perm);
	bs->shm_segsz = ls->l_shm_segsz;
	bs->shm_atime = time_in(ls->l_shm_atime);
	bs->shm_dtime = time_in(ls->l_shm_dtime);
	bs->shm_ctime = time_in(ls->l_shm_ctime);
	bs->shm_cpid = (int32_t)ls->l_shm_cpid;
	bs->shm_lpid = (int32_t)ls->l_shm_lpid;
	// Unsigned on the Linux side in this layout, so no sign extension is involved.
	bs->shm_nattch = ls->l_shm_nattch;
}

void
qor_to_linux_shmid_ds(const struct shmid_ds *bs, struct linux_shmid_ds *ls)
{
	memset(ls, 0, sizeof(*ls));
	qor_to_linux_ipc_perm(&bs->shm_perm, &ls->l_shm_perm);
	ls->l_shm_segsz = bs->shm_segsz;
	ls->l_shm_atime = time_out(bs->shm_atime);
	ls->l_shm_dtime = time_out(bs->shm_dtime);
	ls->l_shm_ctime = time_out(bs->shm_ctime);
	// A process id above 65535 is cut here; the shmid64 converter keeps it whole.
	ls->l_shm_cpid = (uint16_t)bs->shm_cpid;
	ls->l_shm_lpid = (uint16_t)bs->shm_lpid;
	// Keeps the low 16 bits and reads them as signed: 40000 attachments appear as -25536.
	ls->l_shm_nattch = (int16_t)(uint16_t)bs->shm_nattch;
}

void
qor_to_linux_shmid64_ds(const struct shmid_ds *bs, struct linux_shmid64_ds *ls)
{
	memset(ls, 0, sizeof(*ls));
	qor_to_linux_ipc64_perm(&bs->shm_perm, &ls->l_shm_perm);
	ls->l_shm_segsz = bs->shm_segsz;
	ls->l_shm_atime = time_out(bs->shm_atime);
	ls->l_shm_dtime = time_out(bs->shm_dtime);
	ls->l_shm_ctime = time_out(bs->shm_ctime);
	ls->l_shm_cpid = (uint32_t)bs->shm_cpid;
	ls->l_shm_lpid = (uint32_t)bs->shm_lpid;
	ls->l_shm_nattch = bs->shm_nattch;
}

// Maps by name, so the native numbers are free to differ from the Linux ones. The flag must
// already be gone: 0x102 matches no case and yields -1, while 2 yields IPC_STAT.
int
linux_semctl_native(int cmd)
{
	switch (cmd) {
	case LINUX_IPC_RMID: return IPC_RMID;
	case LINUX_IPC_SET: return IPC_SET;
	case LINUX_IPC_STAT: return IPC_STAT;
	// Eleven is read as a semaphore command here, although LINUX_SHM_LOCK has the same value;
	// shared memory commands must not be passed in.
	case LINUX_GETPID: return GETPID;
	case LINUX_GETVAL: return GETVAL;
	case LINUX_GETALL: return GETALL;
	case LINUX_GETNCNT: return GETNCNT;
	case LINUX_GETZCNT: return GETZCNT;
	case LINUX_SETVAL: return SETVAL;
	case LINUX_SETALL: return SETALL;
	}
	// Reached by LINUX_IPC_INFO as well as by unknown numbers, so a caller that supports it has to
	// handle it before asking for a native command.
	return -1;
}

