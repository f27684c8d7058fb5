#ifndef _SYS_SEM_H_
#define _SYS_SEM_H_

// Semaphore sets: runs of 16-bit counters in one system-wide array,
// operated on in groups, with undo records applied at process exit.

#include "sys/ipc.h"

struct seminfo {
	int32_t semmap;	// map entries (reported only)
	int32_t semmni;	// sets
	int32_t semmns;	// semaphores
	int32_t semmnu;	// undo records
	int32_t semmsl;	// semaphores per set
	int32_t semopm;	// operations per call
	int32_t semume;	// undo entries per process (reported only)
	int32_t semusz;	// bytes of an undo record
	int32_t semvmx;	// largest value
	int32_t semaem;	// largest adjust on exit (reported only)
};
static_assert(sizeof(struct seminfo) == 40);

struct semid_ds {
	struct ipc_perm sem_perm;
	uint16_t sem_nsems;
	uint16_t _pad;
	ipc_time_t sem_otime, sem_ctime;
	uint32_t _sem_base;	// kernel-private; zero to programs
};
static_assert(sizeof(struct semid_ds) == 52);
static_assert(__builtin_offsetof(struct semid_ds, sem_nsems) == 28);
static_assert(__builtin_offsetof(struct semid_ds, sem_otime) == 32);
static_assert(__builtin_offsetof(struct semid_ds, sem_ctime) == 40);

struct sembuf {
	uint16_t sem_num;
	int16_t sem_op;
	int16_t sem_flg;
};
static_assert(sizeof(struct sembuf) == 6);

constexpr int SEM_UNDO = 010000;
constexpr int GETNCNT = 3, GETPID = 4, GETVAL = 5, GETALL = 6, GETZCNT = 7, SETVAL = 8, SETALL = 9;
constexpr uint32_t SEM_ALLOC = 01000;

struct semid_ds_sysctl {
	struct ipc_perm_sysctl sem_perm;
	uint16_t sem_nsems, _pad1;
	int32_t _pad2;
	int64_t sem_otime, sem_ctime;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct semid_ds_sysctl) == 56);
static_assert(__builtin_offsetof(struct semid_ds_sysctl, sem_otime) == 40);

extern struct seminfo seminfo;

struct lwp;
struct proc;
int semctl1(struct lwp *, int, int, int, void *, register_t *);
// Gives back a process's undo adjustments; called as it exits.
void semexit(struct proc *, void *);

#endif
