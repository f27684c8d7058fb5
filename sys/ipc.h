#ifndef _SYS_IPC_H_
#define _SYS_IPC_H_

// What message queues, semaphore sets and shared memory segments share:
// the permission record, identifiers, requests and the kern.ipc export.
// Records are laid out as 32-bit ARM programs see them: 64-bit fields on
// 4-byte boundaries.

#include "sys/types.h"
#include "sys/sysctl.h"

struct kauth_cred;

typedef int64_t ipc_time_t __attribute__((aligned(4)));

struct ipc_perm {
	uint32_t uid, gid;	// owner
	uint32_t cuid, cgid;	// creator
	uint32_t mode;		// low 9 bits: permissions; higher: the facility's own
	uint16_t _seq;
	uint16_t _pad;
	int32_t _key;
};
static_assert(sizeof(struct ipc_perm) == 28);
static_assert(__builtin_offsetof(struct ipc_perm, mode) == 16);
static_assert(__builtin_offsetof(struct ipc_perm, _seq) == 20);
static_assert(__builtin_offsetof(struct ipc_perm, _key) == 24);

constexpr int IPC_R = 0400, IPC_W = 0200, IPC_M = 010000;
constexpr int IPC_CREAT = 001000, IPC_EXCL = 002000, IPC_NOWAIT = 004000;
constexpr int IPC_PRIVATE = 0;
constexpr int IPC_RMID = 0, IPC_SET = 1, IPC_STAT = 2;

inline int
ipcid_of(uint16_t seq, int slot)
{
	return (int)(((uint32_t)seq << 16) | (uint32_t)slot);
}
inline int ipcid_slot(int id) { return id & 0xffff; }
inline uint16_t ipcid_seq(int id) { return (uint16_t)(((uint32_t)id >> 16) & 0xffff); }

int ipcperm(struct kauth_cred *, struct ipc_perm *, int);

// kern.ipc and its export.
constexpr int KERN_SYSVIPC_INFO = 1;
constexpr int KERN_SYSVIPC_MSG_INFO = 4, KERN_SYSVIPC_SEM_INFO = 5, KERN_SYSVIPC_SHM_INFO = 6;

struct ipc_perm_sysctl {
	int64_t _key;
	uint32_t uid, gid, cuid, cgid, mode;
	uint16_t _seq, _pad;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct ipc_perm_sysctl) == 32);
static_assert(__builtin_offsetof(struct ipc_perm_sysctl, mode) == 24);
static_assert(__builtin_offsetof(struct ipc_perm_sysctl, _seq) == 28);

void ipc_perm_export(struct ipc_perm_sysctl *, const struct ipc_perm *);

// What a facility offers the export: the size of its limits record, its
// current slot count, and one slot's record (read under its own lock,
// false when the slot lies beyond the table).
struct sysvipc_export {
	size_t limits_size, rec_size;
	int (*nslots)(void);
	void (*limits)(void *);
	bool (*slot)(int, void *);
};
extern const struct sysvipc_export msg_export, sem_export, shm_export;
// The export's codes of an earlier release (a compatibility option, asked
// first): EPASSTHROUGH for a code that is not theirs.
int sysctl_kern_sysvipc50(SYSCTLFN_PROTO);

#endif
