// The Linux IPC interface: call and command numbers, the records a Linux
// program reads and writes (little-endian, old and 64 layouts), and their
// conversions to and from the native records.
#ifndef _COMPAT_LINUX_COMMON_LINUX_IPC_H_
#define _COMPAT_LINUX_COMMON_LINUX_IPC_H_

#include "sys/types.h"
#include "sys/ipc.h"
#include "sys/sem.h"
#include "sys/msg.h"
#include "sys/shm.h"

// Calls of the multiplexed row, matched whole.
enum : uint32_t {
	// Each family starts its own run of numbers: semaphores at 1, messages at 11, shared memory at
	// 21.
	LINUX_SEMOP = 1, LINUX_SEMGET = 2, LINUX_SEMCTL = 3,
	LINUX_MSGSND = 11, LINUX_MSGRCV = 12, LINUX_MSGGET = 13, LINUX_MSGCTL = 14,
	LINUX_SHMAT = 21, LINUX_SHMDT = 22, LINUX_SHMGET = 23, LINUX_SHMCTL = 24,
};

// Control commands; LINUX_IPC_64 selects the 64 layouts.
enum : int {
	// The low four values mean the same for semaphores, queues and segments; the higher ones
	// depend on the family.
	LINUX_IPC_RMID = 0, LINUX_IPC_SET = 1, LINUX_IPC_STAT = 2, LINUX_IPC_INFO = 3,
	LINUX_GETPID = 11, LINUX_GETVAL = 12, LINUX_GETALL = 13, LINUX_GETNCNT = 14,
	LINUX_GETZCNT = 15, LINUX_SETVAL = 16, LINUX_SETALL = 17,
	// These reuse semaphore values: 11 is both LINUX_GETPID and LINUX_SHM_LOCK, and 13 is both
	// LINUX_GETALL and LINUX_SHM_STAT. A command number can therefore be read only together with
	// the call it came with.
	LINUX_SHM_LOCK = 11, LINUX_SHM_UNLOCK = 12, LINUX_SHM_STAT = 13, LINUX_SHM_INFO = 14,
	// A flag above the command values, not a command: 0x102 is LINUX_IPC_STAT with the 64 layout.
	// It has to be masked off before the number is compared with the values above.
	LINUX_IPC_64 = 0x100,
};

// A native slot in use (the native table's own flag).
inline constexpr uint32_t LINUX_SHMSEG_ALLOCATED = 0x800;

// The old permission record, 4 + 6 * 2 = 16 bytes. Ids have only 16 bits here, so a larger native
// id loses its high half on the way out.
struct linux_ipc_perm {
	int32_t	 l_key;
	uint16_t l_uid, l_gid, l_cuid, l_cgid, l_mode, l_seq;
};
static_assert(sizeof(struct linux_ipc_perm) == 16);

// The 64 permission record carries ids whole in 32 bits. The pads after l_mode and l_seq are part
// of the layout: 4 + 16 + 2 + 2 puts l_seq at byte 24.
struct linux_ipc64_perm {
	int32_t	 l_key;
	uint32_t l_uid, l_gid, l_cuid, l_cgid;
	uint16_t l_mode, l_pad1, l_seq, l_pad2;
	uint32_t l_unused1, l_unused2;
};
static_assert(sizeof(struct linux_ipc64_perm) == 36);
static_assert(__builtin_offsetof(struct linux_ipc64_perm, l_seq) == 24);

// The permissions take bytes 0 to 15, the two times 16 to 23 and four words 24 to 39, which leaves
// l_sem_nsems at 40. l_pad fills the last word to 44 bytes.
struct linux_semid_ds {
	struct linux_ipc_perm l_sem_perm;
	int32_t	 l_sem_otime, l_sem_ctime;
	uint32_t l_sem_base, l_sem_pending, l_sem_pending_last, l_undo;
	uint16_t l_sem_nsems, l_pad;
};
static_assert(sizeof(struct linux_semid_ds) == 44);
static_assert(__builtin_offsetof(struct linux_semid_ds, l_sem_nsems) == 40);

// A spare word follows each time, so l_sem_nsems lies at 36 + 4 * 4 = 52. Removing a spare would
// shift what the program reads, and the asserts below would stop the build.
struct linux_semid64_ds {
	struct linux_ipc64_perm l_sem_perm;
	int32_t	 l_sem_otime;
	uint32_t l_unused1;
	int32_t	 l_sem_ctime;
	uint32_t l_unused2;
	uint32_t l_sem_nsems;
	uint32_t l_unused3, l_unused4;
};
static_assert(sizeof(struct linux_semid64_ds) == 64);
static_assert(__builtin_offsetof(struct linux_semid64_ds, l_sem_nsems) == 52);

// Seven words follow the 16 bytes of permissions, so the 16-bit counters start at 16 + 28 = 44.
// Sizes and process ids are cut to 16 bits in this layout.
struct linux_msqid_ds {
	struct linux_ipc_perm l_msg_perm;
	uint32_t l_msg_first, l_msg_last;
	int32_t	 l_msg_stime, l_msg_rtime, l_msg_ctime;
	uint32_t l_wwait, l_rwait;
	uint16_t l_msg_cbytes, l_msg_qnum, l_msg_qbytes, l_msg_lspid, l_msg_lrpid, l_pad;
};
static_assert(sizeof(struct linux_msqid_ds) == 56);
static_assert(__builtin_offsetof(struct linux_msqid_ds, l_msg_cbytes) == 44);

// Three times with a spare word each put the counters at 36 + 24 = 60; five counters and two
// spares end the record at 88.
struct linux_msqid64_ds {
	struct linux_ipc64_perm l_msg_perm;
	int32_t	 l_msg_stime;
	uint32_t l_unused1;
	int32_t	 l_msg_rtime;
	uint32_t l_unused2;
	int32_t	 l_msg_ctime;
	uint32_t l_unused3;
	uint32_t l_msg_cbytes, l_msg_qnum, l_msg_qbytes, l_msg_lspid, l_msg_lrpid;
	uint32_t l_unused4, l_unused5;
};
static_assert(sizeof(struct linux_msqid64_ds) == 88);
static_assert(__builtin_offsetof(struct linux_msqid64_ds, l_msg_cbytes) == 60);

// l_shm_nattch is signed in this layout, unlike in the 64 one, which is why its conversions need
// extra casts.
struct linux_shmid_ds {
	struct linux_ipc_perm l_shm_perm;
	uint32_t l_shm_segsz;
	int32_t	 l_shm_atime, l_shm_dtime, l_shm_ctime;
	uint16_t l_shm_cpid, l_shm_lpid;
	int16_t	 l_shm_nattch;
	uint16_t l_pad;
	uint32_t l_private1, l_private2;
};
static_assert(sizeof(struct linux_shmid_ds) == 48);
static_assert(__builtin_offsetof(struct linux_shmid_ds, l_shm_cpid) == 32);

// The size comes before the times here: 36 + 4 + 3 * 8 = 64 is where l_shm_cpid starts.
struct linux_shmid64_ds {
	struct linux_ipc64_perm l_shm_perm;
	uint32_t l_shm_segsz;
	int32_t	 l_shm_atime;
	uint32_t l_unused1;
	int32_t	 l_shm_dtime;
	uint32_t l_unused2;
	int32_t	 l_shm_ctime;
	uint32_t l_unused3;
	uint32_t l_shm_cpid, l_shm_lpid, l_shm_nattch;
	uint32_t l_unused4, l_unused5;
};
static_assert(sizeof(struct linux_shmid64_ds) == 84);
static_assert(__builtin_offsetof(struct linux_shmid64_ds, l_shm_cpid) == 64);

struct linux_shminfo {
	uint32_t l_shmmax, l_shmmin, l_shmmni, l_shmseg, l_shmall;
	uint32_t l_unused[4];
};
static_assert(sizeof(struct linux_shminfo) == 36);

struct linux_shm_info {
	uint32_t l_used_ids, l_shm_tot, l_shm_rss, l_shm_swp, l_swap_attempts, l_swap_successes;
};
static_assert(sizeof(struct linux_shm_info) == 24);

// The four permission converters write only the fields both sides share and do not clear the
// target. The semid, msqid and shmid converters below clear the whole target first and then call
// them.
void	linux_to_qor_ipc_perm(const struct linux_ipc_perm *, struct ipc_perm *);
void	qor_to_linux_ipc_perm(const struct ipc_perm *, struct linux_ipc_perm *);
void	linux_to_qor_ipc64_perm(const struct linux_ipc64_perm *, struct ipc_perm *);
void	qor_to_linux_ipc64_perm(const struct ipc_perm *, struct linux_ipc64_perm *);
void	linux_to_qor_semid_ds(const struct linux_semid_ds *, struct semid_ds *);
void	linux_to_qor_semid64_ds(const struct linux_semid64_ds *, struct semid_ds *);
void	qor_to_linux_semid_ds(const struct semid_ds *, struct linux_semid_ds *);
void	qor_to_linux_semid64_ds(const struct semid_ds *, struct linux_semid64_ds *);
void	linux_to_qor_msqid_ds(const struct linux_msqid_ds *, struct msqid_ds *);
void	linux_to_qor_msqid64_ds(const struct linux_msqid64_ds *, struct msqid_ds *);
void	qor_to_linux_msqid_ds(const struct msqid_ds *, struct linux_msqid_ds *);
void	qor_to_linux_msqid64_ds(const struct msqid_ds *, struct linux_msqid64_ds *);
void	linux_to_qor_shmid_ds(const struct linux_shmid_ds *, struct shmid_ds *);
void	linux_to_qor_shmid64_ds(const struct linux_shmid64_ds *, struct shmid_ds *);
void	qor_to_linux_shmid_ds(const struct shmid_ds *, struct linux_shmid_ds *);
void	qor_to_linux_shmid64_ds(const struct shmid_ds *, struct linux_shmid64_ds *);

// The native semaphore command of a Linux one (the 64 flag removed), or
// -1 for none.
int	linux_semctl_native(int cmd);

// A forward declaration is enough, since the calls below take the LWP only by pointer.
struct lwp;
int	linux_sys_semctl(struct lwp *, int id, int num, int cmd, uint32_t arg, register_t *);
int	linux_sys_msgctl(struct lwp *, int id, int cmd, uint32_t rec, register_t *);
int	linux_sys_shmctl(struct lwp *, int id, int cmd, uint32_t rec, register_t *);
int	linux_sys_shmget(struct lwp *, int key, uint32_t size, int flags, register_t *);
int	linux_sys_shmat(struct lwp *, int id, uint32_t addr, int flags, uint32_t raddr,
	    register_t *);

#endif
