// The System V interprocess calls and records of the test programs, as a
// 32-bit ARM program lays them out.
#pragma once
#include <stdint.h>

// Gives the test programs the constants, record layouts and call wrappers they share. The sizes of
// the three control records are asserted at compile time, because the kernel copies them byte for
// byte. The wrappers answer with a negative error number.
enum {
	IPC_CREAT = 001000, IPC_EXCL = 002000, IPC_NOWAIT = 004000,
	IPC_RMID = 0, IPC_SET = 1, IPC_STAT = 2,
	MSG_NOERROR = 010000,
	ENOENT = 2, EINTR = 4, E2BIG = 7, EAGAIN = 35, EACCES = 13, EPERM = 1,
	EEXIST = 17, EINVAL = 22, ENOSPC = 28, ERANGE = 34, EFBIG = 27,
	EIDRM = 82, ENOMSG = 83, EBUSY = 16, ENOMEM = 12,
};

struct ipc_perm {
	uint32_t uid, gid, cuid, cgid, mode;
	uint16_t seq, pad;
	int32_t key;
};

// Four-byte alignment keeps the times unpadded: msg_stime sits at offset 44, where natural
// alignment would move it to 48 and break the 80-byte size.
typedef int64_t ipc_time_t __attribute__((aligned(4)));

struct msqid_ds {
	struct ipc_perm msg_perm;
	uint32_t msg_qnum, msg_qbytes;
	int32_t msg_lspid, msg_lrpid;
	ipc_time_t msg_stime, msg_rtime, msg_ctime;
	uint32_t _msg_first, _msg_last, _msg_cbytes;
};
_Static_assert(sizeof(struct msqid_ds) == 80, "msqid_ds");

struct semid_ds {
	struct ipc_perm sem_perm;
	uint16_t sem_nsems, pad;
	ipc_time_t sem_otime, sem_ctime;
	uint32_t _sem_base;
};
_Static_assert(sizeof(struct semid_ds) == 52, "semid_ds");

struct sembuf {
	uint16_t num;
	int16_t op, flg;
};

enum { SEM_UNDO = 010000, GETNCNT = 3, GETPID = 4, GETVAL = 5, GETALL = 6, GETZCNT = 7,
	SETVAL = 8, SETALL = 9 };

struct shmid_ds {
	struct ipc_perm shm_perm;
	uint32_t shm_segsz;
	int32_t shm_lpid, shm_cpid;
	uint32_t shm_nattch;
	ipc_time_t shm_atime, shm_dtime, shm_ctime;
	uint32_t _shm_internal;
};
_Static_assert(sizeof(struct shmid_ds) == 72, "shmid_ds");

enum { SHM_RDONLY = 010000, SHM_RND = 020000 };

int sv_setgid(int);
int sv_msgget(int, int);
int sv_msgsnd(int, const void *, uint32_t, int);
int sv_msgrcv(int, void *, uint32_t, int, int);
int sv_msgctl(int, int, void *);
int sv_semget(int, int, int);
int sv_semop(int, void *, uint32_t);
// The last argument points at the union word, not at the buffer: IPC_STAT takes the address of a
// pointer to the record, SETVAL the address of an int.
int sv_semctl(int, int, int, void *);
int sv_shmget(int, uint32_t, int);
void *sv_shmat(int, const void *, int);
int sv_shmdt(const void *);
int sv_shmctl(int, int, void *);
