// The interprocess records of earlier releases: the release-1.4 layouts
// (16-bit ids, 32-bit times, padding) and the release-5.0 ones (32-bit
// times), with their converters and the calls that take them.
#ifndef _COMPAT_COMMON_COMPAT_IPC_H_
#define _COMPAT_COMMON_COMPAT_IPC_H_

#include "sys/types.h"
#include "sys/ipc.h"
#include "sys/msg.h"
#include "sys/sem.h"
#include "sys/shm.h"
#include "sys/sysctl.h"

// Six 16-bit fields take bytes 0 to 11, so the 32-bit key falls at 12 with no hidden padding and
// the record ends at 16. The three release-1.4 records below embed this one, so a change here
// shifts their later fields too.
struct ipc_perm14 {
	uint16_t cuid, cgid, uid, gid, mode, seq;
	int32_t key;
};
// The size and offset checks here and below pin layouts that old programs read by byte position. A
// field that changes width or place stops the build instead of shifting the fields after it.
static_assert(sizeof(struct ipc_perm14) == 16);
static_assert(__builtin_offsetof(struct ipc_perm14, uid) == 4);
static_assert(__builtin_offsetof(struct ipc_perm14, key) == 12);

// After the 16 bytes of permissions come sem_base at 16, the count at 20 and the times at 24 and
// 32. The spare word after each time is part of the layout: dropping _spare1 would move sem_ctime
// from 32 to 28. sem_base is a plain 32-bit number, so the size does not depend on the kernel's
// pointer width.
struct semid_ds14 {
	struct ipc_perm14 sem_perm;
	uint32_t sem_base;
	uint16_t sem_nsems, _pad;
	int32_t sem_otime, _spare1, sem_ctime, _spare2;
	int32_t _spare4[4];
};
static_assert(sizeof(struct semid_ds14) == 56);
static_assert(__builtin_offsetof(struct semid_ds14, sem_nsems) == 20);
static_assert(__builtin_offsetof(struct semid_ds14, sem_ctime) == 32);

// The attach count is a signed 16-bit value here, so it can show at most 32767, while the
// release-5.0 record has 32 bits for it. _pad fills bytes 30 and 31 so that shm_atime starts at
// 32.
struct shmid_ds14 {
	struct ipc_perm14 shm_perm;
	int32_t shm_segsz, shm_lpid, shm_cpid;
	int16_t shm_nattch;
	uint16_t _pad;
	int32_t shm_atime, shm_dtime, shm_ctime;
	uint32_t shm_internal;
};
static_assert(sizeof(struct shmid_ds14) == 48);
static_assert(__builtin_offsetof(struct shmid_ds14, shm_nattch) == 28);
static_assert(__builtin_offsetof(struct shmid_ds14, shm_atime) == 32);

// Each time is followed by a pad word, which puts the times 8 bytes apart, at 44, 52 and 60.
struct msqid_ds14 {
	struct ipc_perm14 msg_perm;
	uint32_t msg_first, msg_last, msg_cbytes, msg_qnum, msg_qbytes;
	int32_t msg_lspid, msg_lrpid;
	int32_t msg_stime, _pad1, msg_rtime, _pad2, msg_ctime, _pad3;
	int32_t _pad4[4];
};
static_assert(sizeof(struct msqid_ds14) == 84);
static_assert(__builtin_offsetof(struct msqid_ds14, msg_qnum) == 28);
static_assert(__builtin_offsetof(struct msqid_ds14, msg_stime) == 44);
static_assert(__builtin_offsetof(struct msqid_ds14, msg_ctime) == 60);

// The current ipc_perm is embedded, not an old copy. The checks imply that it takes 28 bytes (28 +
// 2 + 2 = 32 for sem_otime), so a change to that shared type fails the build here.
struct semid_ds50 {
	struct ipc_perm sem_perm;
	uint16_t sem_nsems, _pad;
	int32_t sem_otime, sem_ctime;
	uint32_t _sem_base;
};
static_assert(sizeof(struct semid_ds50) == 44);
static_assert(__builtin_offsetof(struct semid_ds50, sem_otime) == 32);

struct shmid_ds50 {
	struct ipc_perm shm_perm;
	uint32_t shm_segsz;
	int32_t shm_lpid, shm_cpid;
	uint32_t shm_nattch;
	int32_t shm_atime, shm_dtime, shm_ctime;
	uint32_t _shm_internal;
};
static_assert(sizeof(struct shmid_ds50) == 60);
static_assert(__builtin_offsetof(struct shmid_ds50, shm_atime) == 44);

// The times are adjacent, at 44, 48 and 52, without the pads of the 1.4 record, and the three
// internal words move to the end. The two records therefore cannot be converted into one another
// by a block copy.
struct msqid_ds50 {
	struct ipc_perm msg_perm;
	uint32_t msg_qnum, msg_qbytes;
	int32_t msg_lspid, msg_lrpid;
	int32_t msg_stime, msg_rtime, msg_ctime;
	uint32_t _msg_first, _msg_last, _msg_cbytes;
};
static_assert(sizeof(struct msqid_ds50) == 68);
static_assert(__builtin_offsetof(struct msqid_ds50, msg_stime) == 44);
static_assert(__builtin_offsetof(struct msqid_ds50, _msg_cbytes) == 64);

// The release-5.0 records of the kern.ipc export.
struct msgid_ds50_sysctl {
	// The checks place msg_lspid at 56, after three 64-bit counts, which leaves 32 bytes for this
	// member. The attribute lets the record start on a 4-byte boundary, so code should not assume
	// 8-byte alignment for the counts.
	struct ipc_perm_sysctl msg_perm;
	uint64_t msg_qnum, msg_qbytes, _msg_cbytes;
	int32_t msg_lspid, msg_lrpid;
	int32_t msg_stime, msg_rtime, msg_ctime;
	int32_t _pad;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct msgid_ds50_sysctl) == 80);
static_assert(__builtin_offsetof(struct msgid_ds50_sysctl, msg_lspid) == 56);
static_assert(__builtin_offsetof(struct msgid_ds50_sysctl, msg_ctime) == 72);

struct semid_ds50_sysctl {
	struct ipc_perm_sysctl sem_perm;
	uint16_t sem_nsems, _pad1;
	int32_t _pad2;
	int32_t sem_otime, sem_ctime;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct semid_ds50_sysctl) == 48);
static_assert(__builtin_offsetof(struct semid_ds50_sysctl, sem_otime) == 40);

// The attach count comes last, at 60, and brings the record to 64 bytes without a pad; in
// shmid_ds50 it stands before the times.
struct shmid_ds50_sysctl {
	struct ipc_perm_sysctl shm_perm;
	uint64_t shm_segsz;
	int32_t shm_lpid, shm_cpid;
	int32_t shm_atime, shm_dtime, shm_ctime;
	uint32_t shm_nattch;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct shmid_ds50_sysctl) == 64);
static_assert(__builtin_offsetof(struct shmid_ds50_sysctl, shm_atime) == 48);
static_assert(__builtin_offsetof(struct shmid_ds50_sysctl, shm_nattch) == 60);

// In each converter the source comes first and is const, the destination second.
void	ipc_perm_to_ipc_perm14(const struct ipc_perm *, struct ipc_perm14 *);
void	ipc_perm14_to_ipc_perm(const struct ipc_perm14 *, struct ipc_perm *);
void	semid_ds_to_semid_ds14(const struct semid_ds *, struct semid_ds14 *);
void	semid_ds14_to_semid_ds(const struct semid_ds14 *, struct semid_ds *);
void	shmid_ds_to_shmid_ds14(const struct shmid_ds *, struct shmid_ds14 *);
void	shmid_ds14_to_shmid_ds(const struct shmid_ds14 *, struct shmid_ds *);
void	msqid_ds_to_msqid_ds14(const struct msqid_ds *, struct msqid_ds14 *);
void	msqid_ds14_to_msqid_ds(const struct msqid_ds14 *, struct msqid_ds *);
void	semid_ds_to_semid_ds50(const struct semid_ds *, struct semid_ds50 *);
void	semid_ds50_to_semid_ds(const struct semid_ds50 *, struct semid_ds *);
void	shmid_ds_to_shmid_ds50(const struct shmid_ds *, struct shmid_ds50 *);
void	shmid_ds50_to_shmid_ds(const struct shmid_ds50 *, struct shmid_ds *);
void	msqid_ds_to_msqid_ds50(const struct msqid_ds *, struct msqid_ds50 *);
void	msqid_ds50_to_msqid_ds(const struct msqid_ds50 *, struct msqid_ds *);

struct lwp;
// One use declares both the argument record and the handler's prototype, so the two names cannot
// drift apart. COMPAT_IPC_CALL(compat_14_sys_shmctl, ...) gives struct compat_14_sys_shmctl_args
// with three 32-bit words, 12 bytes. User addresses travel as uint32_t. Fields are separated by
// semicolons and the macro adds the last one.
#define COMPAT_IPC_CALL(name, ...) \
	struct name##_args { __VA_ARGS__; }; \
	int name(struct lwp *, const struct name##_args *, register_t *)
COMPAT_IPC_CALL(compat_10_sys_semsys, int32_t which; int32_t a2; int32_t a3; int32_t a4;
    uint32_t a5);
COMPAT_IPC_CALL(compat_10_sys_shmsys, int32_t which; int32_t a2; uint32_t a3; int32_t a4);
COMPAT_IPC_CALL(compat_10_sys_msgsys, int32_t which; int32_t a2; uint32_t a3; uint32_t a4;
    int32_t a5; int32_t a6);
COMPAT_IPC_CALL(compat_14_sys___semctl, int32_t semid; int32_t semnum; int32_t cmd; uint32_t arg);
COMPAT_IPC_CALL(compat_14_sys_shmctl, int32_t shmid; int32_t cmd; uint32_t buf);
COMPAT_IPC_CALL(compat_14_sys_msgctl, int32_t msqid; int32_t cmd; uint32_t buf);
COMPAT_IPC_CALL(compat_50_sys_____semctl13, int32_t semid; int32_t semnum; int32_t cmd;
    uint32_t arg);
COMPAT_IPC_CALL(compat_50_sys___shmctl13, int32_t shmid; int32_t cmd; uint32_t buf);
COMPAT_IPC_CALL(compat_50_sys___msgctl13, int32_t msqid; int32_t cmd; uint32_t buf);
#undef COMPAT_IPC_CALL

// Whether the old export answers (set while the module "compat" runs).
extern bool compat_sysvipc50_on;

#endif
