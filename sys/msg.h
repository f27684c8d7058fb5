#ifndef _SYS_MSG_H_
#define _SYS_MSG_H_

// Message queues: typed messages whose text lies in one pool of small
// segments.

#include "sys/ipc.h"

struct msginfo {
	int32_t msgmax;	// largest message text
	int32_t msgmni;	// queues
	int32_t msgmnb;	// default and largest capacity of a queue
	int32_t msgtql;	// message headers
	int32_t msgssz;	// segment size
	int32_t msgseg;	// segments
};
static_assert(sizeof(struct msginfo) == 24);

struct msqid_ds {
	struct ipc_perm msg_perm;
	uint32_t msg_qnum;
	uint32_t msg_qbytes;
	int32_t msg_lspid;
	int32_t msg_lrpid;
	ipc_time_t msg_stime, msg_rtime, msg_ctime;
	uint32_t _msg_first, _msg_last;	// kernel-private; zero to programs
	uint32_t _msg_cbytes;
};
static_assert(sizeof(struct msqid_ds) == 80);
static_assert(__builtin_offsetof(struct msqid_ds, msg_qnum) == 28);
static_assert(__builtin_offsetof(struct msqid_ds, msg_stime) == 44);
static_assert(__builtin_offsetof(struct msqid_ds, msg_ctime) == 60);
static_assert(__builtin_offsetof(struct msqid_ds, _msg_cbytes) == 76);

constexpr int MSG_NOERROR = 010000;
constexpr uint32_t MSG_LOCKED = 01000;

struct msgid_ds_sysctl {
	struct ipc_perm_sysctl msg_perm;
	uint64_t msg_qnum, msg_qbytes, _msg_cbytes;
	int32_t msg_lspid, msg_lrpid;
	int64_t msg_stime, msg_rtime, msg_ctime;
	int32_t _pad;
} __attribute__((packed, aligned(4)));
static_assert(sizeof(struct msgid_ds_sysctl) == 92);
static_assert(__builtin_offsetof(struct msgid_ds_sysctl, msg_qbytes) == 40);
static_assert(__builtin_offsetof(struct msgid_ds_sysctl, msg_lspid) == 56);
static_assert(__builtin_offsetof(struct msgid_ds_sysctl, msg_stime) == 64);
static_assert(__builtin_offsetof(struct msgid_ds_sysctl, msg_ctime) == 80);

extern struct msginfo msginfo;

struct lwp;
int msgctl1(struct lwp *, int, int, struct msqid_ds *);

#endif
