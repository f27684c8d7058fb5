#ifndef _SYS_SHM_H_
#define _SYS_SHM_H_

// Shared memory segments: each backed by an anonymous memory object that
// processes map into their address spaces.

#include "sys/ipc.h"

struct shminfo {
	uint64_t shmmax __attribute__((aligned(4)));	// largest segment in bytes
	int32_t shmmin;		// smallest segment
	int32_t shmmni;		// segment slots
	int32_t shmseg;		// attachments per address space
	int32_t shmall;		// pages all segments may commit
};
static_assert(sizeof(struct shminfo) == 24);

struct shmid_ds {
	struct ipc_perm shm_perm;
	uint32_t shm_segsz;
	int32_t shm_lpid;
	int32_t shm_cpid;
	uint32_t shm_nattch;
	ipc_time_t shm_atime, shm_dtime, shm_ctime;
	uint32_t _shm_internal;	// kernel-private; zero to programs
};
static_assert(sizeof(struct shmid_ds) == 72);
static_assert(__builtin_offsetof(struct shmid_ds, shm_segsz) == 28);
static_assert(__builtin_offsetof(struct shmid_ds, shm_nattch) == 40);
static_assert(__builtin_offsetof(struct shmid_ds, shm_atime) == 44);
static_assert(__builtin_offsetof(struct shmid_ds, shm_ctime) == 60);

constexpr int SHM_RDONLY = 010000, SHM_RND = 020000, SHM_LINGER = 040000;
constexpr int SHM_LOCK = 3, SHM_UNLOCK = 4;

struct shmid_ds_sysctl {
	struct ipc_perm_sysctl shm_perm;
	uint64_t shm_segsz;
	int32_t shm_lpid, shm_cpid;
	int64_t shm_atime, shm_dtime, shm_ctime;
	uint32_t shm_nattch;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct shmid_ds_sysctl) == 76);
static_assert(__builtin_offsetof(struct shmid_ds_sysctl, shm_lpid) == 40);
static_assert(__builtin_offsetof(struct shmid_ds_sysctl, shm_atime) == 48);
static_assert(__builtin_offsetof(struct shmid_ds_sysctl, shm_nattch) == 72);

extern struct shminfo shminfo;

struct lwp;
struct vmspace;
int shmctl1(struct lwp *, int, int, struct shmid_ds *);
// A slot's mode (SHMSEG_ALLOCATED 04000 when in use), sequence number and
// size, for the listing calls of another interface: false past the table.
bool shm_slot_state(int ix, uint32_t *mode, uint16_t *seq, uint32_t *segsz);
// Slots in use.
int shm_slots_used(void);
// The address-space side: a fork shares the attachments, an exit or exec
// drops them.
void shmfork(struct vmspace *, struct vmspace *);
void shmexit(struct vmspace *);

#endif
