// Run as the first program of a root image: the calls of earlier releases
// (old interprocess records, ...) by number beside the current ones, one
// "name: value" line per answer (errors negative), then it halts the board.
#include "lib.h"
#include "sysv_calls.h"

int ev_open(const char *, int, int);
int ev_dup2(int, int);
int ev_ioctl(int, uint32_t, void *);
int ev_reboot(int, const char *);
int ev_sysctl(const int *, uint32_t, void *, uint32_t *, const void *, uint32_t);
int o_semsys(int, int, int, int, uint32_t);
int o_msgsys(int, int, uint32_t, uint32_t, int, int);
int o_shmsys(int, int, uint32_t, int);
int o_semctl14(int, int, int, void *);
int o_msgctl14(int, int, void *);
int o_shmctl14(int, int, void *);
int o_semctl50(int, int, int, void *);
int o_msgctl50(int, int, void *);
int o_shmctl50(int, int, void *);
int o_msgget(int, int);
int o_semget(int, int, int);
int o_shmget(int, uint32_t, int);
int o_msgctl(int, int, void *);
int o_semctl(int, int, int, void *);
int o_shmctl(int, int, void *);
int o_sigaction13(int, const void *, void *);
int o_sigprocmask13(int, uint32_t);
int o_sigpending13(void);
int o_sigaltstack13(const void *, void *);
int o_sigreturn13(const void *);
int o_sigvec(int, const void *, void *);
int o_sigblock(uint32_t);
int o_sigsetmask(uint32_t);
int o_sigstack(const void *, void *);
int o_killpg(int, int);
int o_getpgrp(void);
int o_setsid(void);
int o_sigaction14(int, const void *, void *);
int ev_kill(int, int);
int ev_fork(void);
int ev_pipe2(int *, int);
int ev_read(int, void *, uint32_t);
int ev_write(int, const void *, uint32_t);
int ev_wait4(int, int *, int, void *);
int o_stat12(const char *, void *);
int o_fstat12(int, void *);
int o_lstat12(const char *, void *);
int o_getdirentries12(int, void *, uint32_t, uint32_t *);
int o_getpagesize(void);
int o_mmap43(uint32_t, uint32_t, int, int, int, int);
int o_getrlimit43(int, void *);
int o_setrlimit43(int, const void *);
int o_getdomainname(char *, int);
int o_setdomainname(const char *, int);
int o_uname09(void *);
int o_msync12(uint32_t, uint32_t);
int o_stat50(const char *, void *);
int o_getrlimit(int, void *);
int o_setrlimit(int, const void *);
int o_mount(const char *, const char *, int, void *, uint32_t);
int o_unlink(const char *);
int o_wait43(int *);
int o_accept43(int, void *, uint32_t *);
int o_send43(int, const void *, uint32_t, int);
int o_recv43(int, void *, uint32_t, int);
int o_recvfrom43(int, void *, uint32_t, int, void *, uint32_t *);
int o_getpeername43(int, void *, uint32_t *);
int o_getsockname43(int, void *, uint32_t *);
int o_socket(int, int, int);
int o_bind(int, const void *, uint32_t);
int o_connect(int, const void *, uint32_t);
int o_listen(int, int);
int o_getsockname(int, void *, uint32_t *);
int o_recvmsg43(int, void *, int);
int o_sendmsg43(int, const void *, int);
int o_socketpair(int, int, int, int *);
int o_fstat(int, void *);
int ev_sigprocmask(int, const void *, void *);
int ev_sigpending(void *);

enum { RB_HALT = 8 };
#define TIOCDRAIN 0x2000745eu

// Flushes on each call, so after a hang the last line shown names the last check that finished.
static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
	out_flush();
}

// Gives 1 for equal, the opposite sense of memcmp, so the result can be printed directly as a
// passed check.
static int
bytes_eq(const void *a, const void *b, uint32_t n)
{
	const uint8_t *x = a, *y = b;
	for (uint32_t i = 0; i < n; i++)
		if (x[i] != y[i])
			return 0;
	return 1;
}

// Low byte first, and bits above 16 are dropped: 70000 is 0x11170, stored as 0x70 0x11, which
// reads back as 4464.
static void
put16(uint8_t *p, uint32_t off, uint32_t v)
{
	p[off] = (uint8_t)v;
	p[off + 1] = (uint8_t)(v >> 8);
}

static void
put32(uint8_t *p, uint32_t off, uint32_t v)
{
	put16(p, off, v & 0xffff);
	put16(p, off + 2, v >> 16);
}

static void
put64(uint8_t *p, uint32_t off, uint64_t v)
{
	put32(p, off, (uint32_t)v);
	put32(p, off + 4, (uint32_t)(v >> 32));
}

// Built from single bytes, so off need not be aligned. The cast on the top byte keeps its shift
// out of the sign bit.
static uint32_t
get32(const uint8_t *p, uint32_t off)
{
	return p[off] | p[off + 1] << 8 | p[off + 2] << 16 | (uint32_t)p[off + 3] << 24;
}

// The release-1.4 permission record as the old layout gives it.
static void
perm14(uint8_t *p, const struct ipc_perm *n)
{
	// Creator ids come before owner ids here, so the owner's uid is at offset 4, where the "owner
	// 4464" check reads it.
	put16(p, 0, n->cuid);
	put16(p, 2, n->cgid);
	put16(p, 4, n->uid);
	put16(p, 6, n->gid);
	put16(p, 8, n->mode);
	put16(p, 10, n->seq);
	put32(p, 12, (uint32_t)n->key);
}

// The release-5.0 permission record is the current one.
static void
perm50(uint8_t *p, const struct ipc_perm *n)
{
	memcpy(p, n, 28);
}

// The export's permission part (32 bytes).
static void
perm_sysctl(uint8_t *p, const struct ipc_perm *n)
{
	// The key is signed and is widened with its sign: a key of -1 becomes eight 0xff bytes.
	put64(p, 0, (uint64_t)(int64_t)n->key);
	put32(p, 8, n->uid);
	put32(p, 12, n->gid);
	put32(p, 16, n->cuid);
	put32(p, 20, n->cgid);
	put32(p, 24, n->mode);
	put16(p, 28, n->seq);
	put16(p, 30, 0);
}

// The kernel's answer and the record it should equal. Both are larger than the records compared,
// leaving room to look at the byte just after one.
static uint8_t got[128], want[128];

// With got full of 0xa5 and want zero, a comparison proves two things: reserved bytes inside the
// record were written as zero, and the first byte past it, still 0xa5, was not written at all.
static void
poison(void)
{
	memset(got, 0xa5, sizeof(got));
	memset(want, 0, sizeof(want));
}

// code selects the table. With a null buffer the call only reports the size needed in *len;
// otherwise *len is the room on entry and the length on return.
static int
export(int code, void *buf, uint32_t *len)
{
	int mib[4] = {1, 82, 1, code};
	return ev_sysctl(mib, 4, buf, len, 0, 0);
}

static uint8_t info[16384], info2[16384];

static void
ipc_calls(void)
{
	// A queue owned by uid 70000: the old record keeps the low 16 bits.
	int q = o_msgget(0, IPC_CREAT | 0600);
	line("msgget", q >= 0);
	struct msqid_ds ds;
	memset(&ds, 0, sizeof(ds));
	o_msgctl(q, IPC_STAT, &ds);
	// 70000 - 65536 = 4464 is what must remain in a 16-bit field; the current record holds the
	// whole number.
	ds.msg_perm.uid = 70000;
	ds.msg_perm.gid = 70001;
	line("set owner 70000", o_msgctl(q, IPC_SET, &ds));
	// Cleared and read again through the current call, so the expected old records are built from
	// what the kernel stored rather than from what was asked.
	memset(&ds, 0, sizeof(ds));
	line("stat", o_msgctl(q, IPC_STAT, &ds));
	poison();
	line("msgctl14 stat", o_msgctl14(q, IPC_STAT, got));
	line("owner 4464", got[4] | got[5] << 8);
	perm14(want, &ds.msg_perm);
	put32(want, 28, ds.msg_qnum);
	put32(want, 32, ds.msg_qbytes);
	put32(want, 36, (uint32_t)ds.msg_lspid);
	put32(want, 40, (uint32_t)ds.msg_lrpid);
	put32(want, 44, (uint32_t)ds.msg_stime);
	put32(want, 52, (uint32_t)ds.msg_rtime);
	put32(want, 60, (uint32_t)ds.msg_ctime);
	line("msgctl14 record", bytes_eq(got, want, 84) && got[84] == 0xa5);
	// Only got is refilled, since want still holds the expected record for the second way of
	// asking; poison() would erase it.
	memset(got, 0xa5, sizeof(got));
	line("msgsys control stat", o_msgsys(0, q, IPC_STAT, (uint32_t)got, 0, 0));
	line("msgsys record", bytes_eq(got, want, 84) && got[84] == 0xa5);
	poison();
	line("msgctl50 stat", o_msgctl50(q, IPC_STAT, got));
	// The times sit in consecutive words at 44, 48 and 52 here, while the release-1.4 record above
	// has a zero word after each one.
	perm50(want, &ds.msg_perm);
	put32(want, 28, ds.msg_qnum);
	put32(want, 32, ds.msg_qbytes);
	put32(want, 36, (uint32_t)ds.msg_lspid);
	put32(want, 40, (uint32_t)ds.msg_lrpid);
	put32(want, 44, (uint32_t)ds.msg_stime);
	put32(want, 48, (uint32_t)ds.msg_rtime);
	put32(want, 52, (uint32_t)ds.msg_ctime);
	line("msgctl50 record", bytes_eq(got, want, 68) && got[68] == 0xa5);
	line("msgctl50 pointers 0", get32(got, 56) == 0 && get32(got, 60) == 0);
	// An unknown function leaves every queue as it was.
	struct msqid_ds before;
	o_msgctl(q, IPC_STAT, &before);
	// The arguments are those of a control call that removes the queue, so treating an unknown
	// function as function 0 would show in the next two lines.
	line("msgsys function 4", o_msgsys(4, q, IPC_RMID, 0, 0, 0));
	line("msgsys function -1", o_msgsys(-1, q, IPC_RMID, 0, 0, 0));
	memset(&ds, 0, sizeof(ds));
	line("queue still there", o_msgctl(q, IPC_STAT, &ds));
	line("queue untouched", bytes_eq(&ds, &before, sizeof(ds)));
	// The old set record: owner, mode and capacity taken.
	poison();
	// Read, edit, write back: the bytes not edited return as the old call gave them. Offsets 4, 8
	// and 32 are uid, mode and capacity, as in the record built above.
	o_msgctl14(q, IPC_STAT, got);
	put16(got, 4, 123);
	put16(got, 8, 0640);
	put32(got, 32, 100);
	line("msgctl14 set", o_msgctl14(q, IPC_SET, got));
	o_msgctl(q, IPC_STAT, &ds);
	line("set taken", ds.msg_perm.uid == 123 && (ds.msg_perm.mode & 0777) == 0640 &&
	    ds.msg_qbytes == 100);
	// The multiplexer's other functions are the current calls.
	static struct {
		int32_t type;
		char text[8];
	} mb = {7, "oldmsg"}, rb;
	// Sizes count the text only, without the 4-byte type in front: "oldmsg" is 6, and the receive
	// offers room for 8.
	line("msgsys send", o_msgsys(2, q, (uint32_t)&mb, 6, 0, 0));
	line("msgsys receive", o_msgsys(3, q, (uint32_t)&rb, 8, 0, 0));
	line("received", rb.type == 7 && bytes_eq(rb.text, "oldmsg", 6));
	int q2 = o_msgsys(1, 0, IPC_CREAT | 0600, 0, 0, 0);
	line("msgsys get", q2 >= 0 && q2 != q);
	line("msgctl50 remove", o_msgctl50(q2, IPC_RMID, 0));
	line("msgctl14 stat unreadable", o_msgctl14(q, IPC_STAT, (void *)16));
	line("msgctl14 removed", o_msgctl14(q2, IPC_STAT, got));

	// Semaphore sets.
	int s = o_semsys(1, 0, 3, IPC_CREAT | 0600, 0);
	line("semsys get", s >= 0);
	// semsys takes the value itself as its last argument, while the semctl calls take the address
	// of a word holding the value or pointer. That is why word is reloaded before several of them.
	line("semsys setval", o_semsys(0, s, 1, SETVAL, 42));
	uint32_t word = 0;
	line("semctl14 getval", o_semctl14(s, 1, GETVAL, &word));
	word = 7;
	line("semctl50 setval", o_semctl50(s, 2, SETVAL, &word));
	// Starting from 9 shows that the 0 of the untouched first semaphore was really written. The
	// set should read 0, 42, 7.
	uint16_t vals[3] = {9, 9, 9};
	word = (uint32_t)vals;
	line("semctl14 getall", o_semctl14(s, 0, GETALL, &word));
	line("values", vals[0] == 0 && vals[1] == 42 && vals[2] == 7);
	line("semsys config", o_semsys(3, 0, 0, 0, 0));
	struct semid_ds sds;
	memset(&sds, 0, sizeof(sds));
	word = (uint32_t)&sds;
	o_semctl(s, 0, IPC_STAT, &word);
	poison();
	line("semsys stat", o_semsys(0, s, 0, IPC_STAT, (uint32_t)got));
	perm14(want, &sds.sem_perm);
	put16(want, 20, sds.sem_nsems);
	put32(want, 24, (uint32_t)sds.sem_otime);
	put32(want, 32, (uint32_t)sds.sem_ctime);
	line("semsys record", bytes_eq(got, want, 56) && got[56] == 0xa5);
	poison();
	word = (uint32_t)got;
	line("semctl50 stat", o_semctl50(s, 0, IPC_STAT, &word));
	perm50(want, &sds.sem_perm);
	put16(want, 28, sds.sem_nsems);
	put32(want, 32, (uint32_t)sds.sem_otime);
	put32(want, 36, (uint32_t)sds.sem_ctime);
	line("semctl50 record", bytes_eq(got, want, 44) && got[44] == 0xa5);
	line("semsys function 4", o_semsys(4, s, 0, IPC_RMID, 0));

	// Shared memory.
	int m = o_shmsys(3, 0, 8192, IPC_CREAT | 0600);
	line("shmsys get", m >= 0);
	int at = o_shmsys(0, m, 0, 0);
	// An address above 0x7fffffff is negative as an int, so the sign alone does not mean failure.
	// Only -4096 to 0 count as errors; 0xb0000000, for one, passes.
	line("shmsys attach", at > 0 || at < -4096);
	struct shmid_ds mds;
	memset(&mds, 0, sizeof(mds));
	// Read while the segment is attached, so the attachment count in the records, printed below
	// from got[28], should be 1.
	o_shmctl(m, IPC_STAT, &mds);
	poison();
	line("shmsys stat", o_shmsys(1, m, IPC_STAT, (int)got));
	perm14(want, &mds.shm_perm);
	put32(want, 16, mds.shm_segsz);
	put32(want, 20, (uint32_t)mds.shm_lpid);
	put32(want, 24, (uint32_t)mds.shm_cpid);
	// The count is 16 bits wide here and 32 bits in the release-5.0 record, where it is at offset
	// 40.
	put16(want, 28, mds.shm_nattch);
	put32(want, 32, (uint32_t)mds.shm_atime);
	put32(want, 36, (uint32_t)mds.shm_dtime);
	put32(want, 40, (uint32_t)mds.shm_ctime);
	line("shmsys record", bytes_eq(got, want, 48) && got[48] == 0xa5);
	line("one attachment", got[28]);
	poison();
	line("shmctl50 stat", o_shmctl50(m, IPC_STAT, got));
	perm50(want, &mds.shm_perm);
	put32(want, 28, mds.shm_segsz);
	put32(want, 32, (uint32_t)mds.shm_lpid);
	put32(want, 36, (uint32_t)mds.shm_cpid);
	put32(want, 40, mds.shm_nattch);
	put32(want, 44, (uint32_t)mds.shm_atime);
	put32(want, 48, (uint32_t)mds.shm_dtime);
	put32(want, 52, (uint32_t)mds.shm_ctime);
	line("shmctl50 record", bytes_eq(got, want, 60) && got[60] == 0xa5);
	poison();
	line("shmctl14 stat", o_shmctl14(m, IPC_STAT, got));
	line("shmsys detach", o_shmsys(2, at, 0, 0));
	line("shmsys function 4", o_shmsys(4, m, 0, 0));

	// The export's release-5.0 codes: every set in 48-byte records.
	const uint32_t semmni = 10;
	uint32_t len = 0;
	line("sets size", export(2, 0, &len));
	line("sets size 40 + 48 each", len == 40 + 48 * semmni);
	memset(info, 0xa5, sizeof(info));
	len = 40 + 48 * semmni;
	line("sets", export(2, info, &len));
	line("sets length", len);
	uint32_t nlen = sizeof(info2);
	line("current sets", export(5, info2, &nlen));
	line("current sets length", nlen);
	int same = bytes_eq(info, info2, 40);
	int found = 0;
	// Old records are 48 bytes apart and current ones 56. The first 36 bytes agree, word 36 of the
	// old one is zero, and its words 40 and 44 match words 40 and 48 of the current one.
	for (uint32_t i = 0; i < semmni; i++) {
		const uint8_t *o = info + 40 + 48 * i, *c = info2 + 40 + 56 * i;
		same &= bytes_eq(o, c, 36) && get32(o, 36) == 0 && get32(o, 40) == get32(c, 40) &&
		    get32(o, 44) == get32(c, 48);
		// Three semaphores with mode 0600 describe the set made above, so the count should come to
		// 1.
		found += get32(o, 32) == 3 && (get32(o, 24) & 0777) == 0600;
	}
	line("sets same", same);
	line("the one set", found);
	// The export's mode carries the facility's own bits as well.
	const uint8_t *mine = info + 40 + 48 * (uint32_t)(s & 0xffff);
	memset(want, 0, sizeof(want));
	sds.sem_perm.mode = get32(mine, 24);
	perm_sysctl(want, &sds.sem_perm);
	line("permission part", bytes_eq(mine, want, 32));
	// One byte less than the table needs, 519, to see the error and the length reported for a
	// buffer that is too small.
	len = 40 + 48 * semmni - 1;
	line("sets short", export(2, info, &len));
	line("sets short length", len);
	len = 0;
	line("queues size", export(1, 0, &len));
	line("queues size 24 + 80 each", len == 24 + 80 * 40);
	len = 0;
	line("segments size", export(3, 0, &len));
	// The number of segment slots is not assumed, only that whole 64-byte records follow the
	// 24-byte header.
	line("segments 64 each", (len - 24) % 64 == 0 && len > 24);
	len = sizeof(info);
	memset(info, 0, sizeof(info));
	line("segments", export(3, info, &len));
	found = 0;
	// Counts records with the 8192-byte size of the segment made above and a zero last word. The
	// bound stops at the last whole record within len.
	for (uint32_t off = 24; off + 64 <= len; off += 64)
		found += get32(info, off + 32) == 8192 && get32(info, off + 60) == 0;
	line("the one segment", found);
	line("code 7", export(7, info, &len));

	word = 0;
	o_semctl(s, 0, IPC_RMID, &word);
	o_shmctl(m, IPC_RMID, 0);
	o_msgctl(q, IPC_RMID, 0);
}


// Serves for both the old action and the old vector calls. mask has a single word, so it covers
// signals 1 to 32, with signal n at bit n - 1.
struct act13 {
	uint32_t handler, mask;
	int32_t flags;
};

struct act {
	uint32_t handler, mask[4];
	int32_t flags;
};

// The order of the fields is what the kernel reads, so they must not be moved. r holds r0 to r12;
// the two stack and link registers and the pc follow.
struct ctx13 {
	int32_t onstack;
	uint32_t mask, spsr, r[13], usr_sp, usr_lr, svc_lr, pc;
};

// Only its address matters, as a handler value to store and read back. Signals 29 and 30 are put
// back to default before this test sends a signal.
static void
never(int sig)
{
	(void)sig;
}

static void finish(void) __attribute__((noreturn));
static void after_sigreturn(int, int) __attribute__((noreturn));

// Has to run last: it ends by resuming at after_sigreturn or by calling finish, and does not go
// back to main.
static void __attribute__((noreturn))
sig_calls(void)
{
	// The release-1.3 action: the old word is the first of four.
	const struct act13 a13 = {(uint32_t)never, 0x5, 3};
	line("sigaction13", o_sigaction13(30, &a13, 0));
	struct act cur;
	memset(&cur, 0xa5, sizeof(cur));
	line("sigaction14 read", o_sigaction14(30, 0, &cur));
	// The action blocks its own signal as well.
	const uint32_t mask30 = 5 | 1u << 29;
	line("current action", cur.handler == (uint32_t)never && cur.mask[0] == mask30 &&
	    cur.mask[1] == 0 && cur.mask[2] == 0 && cur.mask[3] == 0 && cur.flags == 3);
	struct act13 o13;
	memset(&o13, 0xa5, sizeof(o13));
	line("sigaction13 read", o_sigaction13(30, 0, &o13));
	line("same action", o13.handler == a13.handler && o13.mask == mask30 && o13.flags == 3);
	line("sigaction13 signal 64", o_sigaction13(64, &a13, 0));

	// The vector's interrupt bit is the inverse of restart.
	struct act13 v = {(uint32_t)never, 0, 0};
	line("sigvec flags 0", o_sigvec(29, &v, 0));
	o_sigaction14(29, 0, &cur);
	// Prints the flag bit as it stands, so 2 when restart is set and 0 when it is clear.
	line("restart set", cur.flags & 2);
	v.flags = 2;
	line("sigvec flags 2", o_sigvec(29, &v, 0));
	o_sigaction14(29, 0, &cur);
	line("restart clear", cur.flags & 2);
	memset(&v, 0xa5, sizeof(v));
	line("sigvec read", o_sigvec(29, 0, &v));
	line("read back flags", v.flags);
	// Handler 0 is the default action; both signals are restored before the mask and group checks.
	const struct act13 dfl = {0, 0, 0};
	o_sigaction13(29, &dfl, 0);
	o_sigaction13(30, &dfl, 0);

	// Masks: the old word in, the previous word out.
	line("sigblock", o_sigblock(1u << 30));
	// Each call returns the mask from before it: first signal 31 alone, then 31 and 4. After the
	// unblock only 31 stays blocked, which the child below relies on.
	line("sigsetmask", o_sigsetmask(1u << 30 | 1u << 3) == (int)(1u << 30));
	line("sigprocmask13 unblock", o_sigprocmask13(2, 1u << 3) == (int)(1u << 30 | 1u << 3));
	line("sigprocmask13 how 4", o_sigprocmask13(4, 0));

	// A group number keeps its low 16 bits.
	line("setsid", o_setsid());
	line("process group", o_getpgrp());
	line("killpg signal 64", o_killpg(1, 64));
	line("killpg signal -1", o_killpg(1, -1));
	// The group's member is a child: the first process is never signalled.
	int pfd[2];
	// The pipe holds the child back until the group signal has been sent; otherwise it could look
	// at its pending signals too early.
	ev_pipe2(pfd, 0);
	int kid = ev_fork();
	if (kid == 0) {
		char b;
		ev_read(pfd[0], &b, 1);
		// Signal 31 is blocked in the mask inherited from the parent, so it stays pending instead
		// of acting. The exit code 7 reports that exactly this one is waiting.
		sys_exit(o_sigpending13() == (int)(1u << 30) ? 7 : 1);
	}
	// 65537 & 0xffff = 1, so the signal goes to group 1, which the child joined by being forked
	// from its leader.
	line("killpg group 65537", o_killpg(65537, 31));
	ev_write(pfd[1], "g", 1);
	int status = 0;
	ev_wait4(kid, &status, 0, 0);
	line("child saw 31 pending", (status >> 8) & 0xff);
	line("first process skipped", o_sigpending13());
	line("killpg no group", o_killpg(4242, 31));

	// Only signals 1-32 show in the old word.
	uint32_t all[4] = {~0u, ~0u, ~0u, ~0u}, old[4];
	// Replaces the whole mask, so both signals sent next stay pending. The previous mask is kept
	// in old and restored below.
	ev_sigprocmask(3, all, old);
	ev_kill(sys_getpid(), 33);
	ev_kill(sys_getpid(), 31);
	uint32_t pend[4] = {0, 0, 0, 0};
	ev_sigpending(pend);
	// Signal 33 is bit 0 of the second word, (33 - 1) / 32 = 1, out of reach of the single old
	// word, where only 31 may show.
	line("33 pending natively", pend[1] & 1);
	line("sigpending13", o_sigpending13() == (int)(1u << 30));
	// Handler 1 ignores a signal, and setting it discards one that is pending. It must come before
	// the old mask returns, since 33 is not blocked there and would be delivered.
	const struct act13 ign = {1, 0, 0};
	o_sigaction13(31, &ign, 0);
	o_sigaction13(33, &ign, 0);
	line("none pending", o_sigpending13());
	ev_sigprocmask(3, old, 0);
	o_sigaction13(31, &dfl, 0);
	o_sigaction13(33, &dfl, 0);

	// Stacks: the 4.3 record has no size (40960 taken) and an on-stack word.
	static uint8_t alt[8192], alt2[8192];
	// Base, size and flags; the 4.3 record used with sigstack is just the base and the on-stack
	// word.
	const uint32_t ss13[3] = {(uint32_t)alt, sizeof(alt), 0};
	line("sigaltstack13", o_sigaltstack13(ss13, 0));
	uint32_t st43[2] = {0xa5a5a5a5, 0xa5a5a5a5};
	line("sigstack read", o_sigstack(0, st43));
	line("sigstack record", st43[0] == (uint32_t)alt && st43[1] == 0);
	const uint32_t nst43[2] = {(uint32_t)alt2, 0};
	line("sigstack set", o_sigstack(nst43, 0));
	uint32_t oss13[3] = {0, 0, 0};
	line("sigaltstack13 read", o_sigaltstack13(0, oss13));
	line("size 40960", oss13[0] == (uint32_t)alt2 && oss13[1] == 40960 && oss13[2] == 0);
	// Flag 4 disables the alternate stack, so the pointer and size do not matter.
	const uint32_t off13[3] = {0, 0, 4};
	line("sigaltstack13 disable", o_sigaltstack13(off13, 0));
	line("sigaltstack13 unreadable", o_sigaltstack13((void *)16, 0));

	// A context for a privileged mode or with interrupts off is refused
	// and changes nothing.
	static struct ctx13 c;
	static uint8_t stack[8192] __attribute__((aligned(8)));
	memset(&c, 0, sizeof(c));
	c.mask = 0xff;
	c.r[0] = 1234;
	c.r[1] = 5678;
	// The stack grows downward, so the starting pointer is the end of the array, which is 8-byte
	// aligned as ARM calls expect.
	c.usr_sp = (uint32_t)(stack + sizeof(stack));
	c.pc = (uint32_t)after_sigreturn;
	// The low five bits are the processor mode, 0x10 being user: 0x13, 0x1f and 0x11 are
	// privileged. 0x90 and 0x50 are user mode with IRQ or FIQ masked. All five should give -22, so
	// refused is 5.
	const uint32_t bad[] = {0x13, 0x1f, 0x90, 0x50, 0x11};
	int refused = 0;
	for (unsigned i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		c.spsr = bad[i];
		refused += o_sigreturn13(&c) == -22;
	}
	line("contexts refused", refused);
	// Blocking an empty set only reads the mask. It should still be signal 31 alone, printed as
	// 1073741824; the 0xff in the refused contexts would show here had it been applied.
	line("mask untouched", o_sigprocmask13(1, 0));
	line("sigreturn13 none", o_sigreturn13(0));
	line("sigreturn13 unreadable", o_sigreturn13((void *)16));
	// User mode with both interrupts enabled, the one status word in this test meant to be
	// accepted.
	c.spsr = 0x10;
	c.mask = 1u << 27;
	o_sigreturn13(&c);
	// Reached only when the call above comes back, because an accepted context continues at
	// after_sigreturn.
	line("sigreturn13 returned", 1);
	finish();
}

static void
after_sigreturn(int a, int b)
{
	// The arguments arrive in r0 and r1, which the restored context set to 1234 and 5678. With
	// usr_lr zero there is nowhere to return to, so this must end in finish.
	line("sigreturn13 registers", a == 1234 && b == 5678);
	line("sigreturn13 mask", o_sigprocmask13(3, 0) == (int)(1u << 27));
	finish();
}


#pragma pack(push, 4)
// Packing to 4 places 64-bit members on 4-byte boundaries, so ino lies at 12 directly after mode.
// Natural ARM alignment would move it to 16 and break the 124-byte layout.
struct tspec { int64_t sec; int32_t nsec; };
struct st { uint64_t dev; uint32_t mode; uint64_t ino; uint32_t nlink, uid, gid; uint64_t rdev;
	struct tspec at, mt, ct, bt; int64_t size, blocks; uint32_t blksize, flags, gen, spare[2]; };
#pragma pack(pop)
_Static_assert(sizeof(struct st) == 124, "stat");

// The release-1.2 record laid out from the current one, byte by byte.
static void
stat12_of(uint8_t *w, const struct st *n)
{
	memset(w, 0, 96);
	put32(w, 0, (uint32_t)n->dev);
	put32(w, 4, (uint32_t)n->ino);
	put16(w, 8, n->mode & 0xffff);
	// The old link count is a signed 16-bit field, so large counts are capped instead of cut:
	// 40000 becomes 32767.
	put16(w, 10, n->nlink >= 32768 ? 32767 : n->nlink);
	put32(w, 12, n->uid);
	put32(w, 16, n->gid);
	put32(w, 20, (uint32_t)n->rdev);
	put32(w, 24, (uint32_t)n->at.sec);
	put32(w, 28, (uint32_t)n->at.nsec);
	put32(w, 32, (uint32_t)n->mt.sec);
	put32(w, 36, (uint32_t)n->mt.nsec);
	put32(w, 40, (uint32_t)n->ct.sec);
	put32(w, 44, (uint32_t)n->ct.nsec);
	put64(w, 48, (uint64_t)n->size);
	put64(w, 56, (uint64_t)n->blocks);
	put32(w, 64, n->blksize);
	put32(w, 68, n->flags);
	put32(w, 72, n->gen);
}

static int
str_eq(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

static int
sysctl_str(int a, int b, char *out, uint32_t size)
{
	int mib[2] = {a, b};
	uint32_t len = size;
	// Zeroed first, so a failed call leaves an empty string for the comparisons to reject or
	// match.
	memset(out, 0, size);
	return ev_sysctl(mib, 2, out, &len, 0, 0);
}

// A 32-byte old field: at most 32 bytes of s, zero after.
static int
field_eq(const char *f, const char *s)
{
	// i carries on from the first loop into the second. "brimos" needs 6 equal bytes and 26 zeros;
	// a string of 40 characters is compared on its first 32 with no terminator expected.
	int i = 0;
	for (; i < 32 && s[i]; i++)
		if (f[i] != s[i])
			return 0;
	for (; i < 32; i++)
		if (f[i] != 0)
			return 0;
	return 1;
}

static void
file_calls(void)
{
	// Status records of files, directories and descriptors.
	const char *const paths[] = {"/sbin/init", "/", "/dev/console"};
	int same = 0;
	struct st n;
	for (unsigned i = 0; i < 3; i++) {
		memset(&n, 0, sizeof(n));
		o_stat50(paths[i], &n);
		stat12_of(want, &n);
		memset(got, 0xa5, sizeof(got));
		// Each path can add 2, one for stat12 and one for lstat12, so the line printed after the
		// loop should show 6.
		same += o_stat12(paths[i], got) == 0 && bytes_eq(got, want, 96) && got[96] == 0xa5;
		memset(got, 0xa5, sizeof(got));
		same += o_lstat12(paths[i], got) == 0 && bytes_eq(got, want, 96) && got[96] == 0xa5;
	}
	line("stat12 and lstat12 records", same);
	o_stat50("/dev/console", &n);
	stat12_of(want, &n);
	memset(got, 0xa5, sizeof(got));
	// The old call is evaluated before line prints its answer, so no output of this program falls
	// between the reference record and the old one to change the console's times.
	line("fstat12", o_fstat12(0, got));
	line("fstat12 record", bytes_eq(got, want, 96));
	line("stat12 missing", o_stat12("/nonesuch", got));
	line("fstat12 bad descriptor", o_fstat12(99, got));

	// Old directory reads: the base is the offset before the read.
	static uint8_t dbuf[512];
	int d = ev_open("/", 0, 0);
	// A pattern that no offset here should equal, so an unwritten base can be told from a base of
	// 0. The failing calls below must leave it in place.
	uint32_t base = 0xa5a5a5a5;
	int n1 = o_getdirentries12(d, dbuf, sizeof(dbuf), &base);
	line("getdirentries12", n1 > 0);
	line("first base", base);
	base = 0xa5a5a5a5;
	int n2 = o_getdirentries12(d, dbuf, sizeof(dbuf), &base);
	line("second base past the first", n2 >= 0 && base != 0 && base != 0xa5a5a5a5);
	// A fresh descriptor starts again at offset 0, so there are entries to deliver and the bad
	// buffer is what makes the call fail.
	d = ev_open("/", 0, 0);
	base = 0xa5a5a5a5;
	line("getdirentries12 unwritable buffer", o_getdirentries12(d, (void *)16, 512, &base));
	line("base untouched", base == 0xa5a5a5a5);
	int f = ev_open("/sbin/init", 0, 0);
	line("getdirentries12 of a file", o_getdirentries12(f, dbuf, sizeof(dbuf), &base));
	line("base still untouched", base == 0xa5a5a5a5);
	static uint32_t margs[32];
	// The root must be writable for the next open, which creates a file. Descriptor w is
	// write-only, so reading a directory through it is refused before its type could matter.
	line("remount root", o_mount("ext2fs", "/", 0x10000, margs, 0));
	int w = ev_open("/oldrel.wo", 0x201, 0644);
	line("write-only", w >= 0);
	line("getdirentries12 write-only", o_getdirentries12(w, dbuf, sizeof(dbuf), &base));
	o_unlink("/oldrel.wo");

	// Limits: anything beyond 31 bits reads as 0x7fffffff.
	int32_t ol[2] = {0, 0};
	line("getrlimit43 file size", o_getrlimit43(1, ol));
	line("unlimited", ol[0] == 0x7fffffff && ol[1] == 0x7fffffff);
	const uint64_t cases[][2] = {
		{1ull << 32, ~0ull >> 1}, {3ull << 30, ~0ull >> 1}, {100000, 1ull << 32},
		{0x7fffffff, 0x80000000u},
	};
	// One row per row of cases, soft limit then hard. 3 << 30 is 3221225472, above 2147483647, and
	// is capped; 100000 fits and passes through; 0x80000000 is the first value that no longer
	// fits.
	const int32_t expect[][2] = {
		{0x7fffffff, 0x7fffffff}, {0x7fffffff, 0x7fffffff}, {100000, 0x7fffffff},
		{0x7fffffff, 0x7fffffff},
	};
	int limits = 0;
	for (unsigned i = 0; i < 4; i++) {
		o_setrlimit(1, cases[i]);
		ol[0] = ol[1] = 0;
		limits += o_getrlimit43(1, ol) == 0 && ol[0] == expect[i][0] && ol[1] == expect[i][1];
	}
	line("wide limits", limits);
	const int32_t nl[2] = {5000, 0x7fffffff};
	line("setrlimit43", o_setrlimit43(1, nl));
	uint64_t rl[2] = {0, 0};
	o_getrlimit(1, rl);
	// 0x7fffffff is taken as that number when set through the old call, not turned back into
	// unlimited.
	line("set limits", rl[0] == 5000 && rl[1] == 0x7fffffff);
	line("getrlimit43 resource 11", o_getrlimit43(11, ol));
	const uint64_t inf[2] = {~0ull >> 1, ~0ull >> 1};
	// Lifts the 5000-byte file size limit again so it does not bind the rest of the program.
	o_setrlimit(1, inf);

	// Old maps: 0x0012 is a shared anonymous one, 0x0002 a private one.
	line("getpagesize", o_getpagesize());
	int seen = 0;
	for (int k = 0; k < 2; k++) {
		const int flags = k == 0 ? 0x0012 : 0x0002;
		int a = o_mmap43(0, 4096, 6, flags, -1, 0);
		// volatile makes the parent read the page again after the wait instead of reusing the 1 it
		// stored.
		volatile uint32_t *pg = (volatile uint32_t *)a;
		*pg = 1;
		int kid = ev_fork();
		if (kid == 0) {
			*pg = 2;
			sys_exit(0);
		}
		int status;
		ev_wait4(kid, &status, 0, 0);
		// One decimal digit per map: 2 when the child's write is seen, 1 when it is not. Shared
		// then private gives 21.
		seen = seen * 10 + (int)*pg;
		if (k == 0)
			line("msync12", o_msync12((uint32_t)a, 4096));
	}
	line("child's write seen, then not", seen);

	// Host names and the version field.
	static uint8_t u[161];
	// Five 32-byte fields fill 160 bytes, and the last byte, still 0xa5 afterwards, shows that
	// nothing was written beyond them.
	memset(u, 0xa5, sizeof(u));
	line("uname09", o_uname09(u));
	static char s1[256];
	int names = 0;
	sysctl_str(1, 1, s1, sizeof(s1));
	names += field_eq((char *)u, s1) && str_eq(s1, "Zorvex");
	sysctl_str(1, 10, s1, sizeof(s1));
	names += field_eq((char *)u + 32, s1);
	sysctl_str(1, 2, s1, sizeof(s1));
	names += field_eq((char *)u + 64, s1);
	sysctl_str(6, 1, s1, sizeof(s1));
	names += field_eq((char *)u + 128, s1) && str_eq(s1, "brimos");
	line("names", names);
	sysctl_str(1, 4, s1, sizeof(s1));
	char vf[32];
	memset(vf, 0, sizeof(vf));
	int k = 0, j = 0;
	// Takes the text between the first '(' and the next ')', at most 31 characters so vf stays
	// terminated: "X (GEN) 1" gives "GEN". The check also needs k > 0, so a string without
	// brackets fails.
	while (s1[j] && s1[j] != '(')
		j++;
	if (s1[j] == '(')
		for (j++; s1[j] && s1[j] != ')' && k < 31; j++)
			vf[k++] = s1[j];
	line("version field", field_eq((char *)u + 96, vf) && k > 0 && u[160] == 0xa5);
	line("setdomainname", o_setdomainname("old.example", 11));
	char dn[32];
	// Filled with 0xa5 so the comparison succeeds only if the call wrote the terminator too.
	memset(dn, 0xa5, sizeof(dn));
	line("getdomainname", o_getdomainname(dn, sizeof(dn)));
	line("domain name", str_eq(dn, "old.example"));

	// The old wait: the status in the second result word.
	int kid = ev_fork();
	if (kid == 0)
		sys_exit(5);
	int status = -1;
	// Children forked earlier have all been waited for, so this one is the only candidate and the
	// third wait finds none.
	line("wait43 child", o_wait43(&status) == kid);
	line("wait43 status", (status >> 8) & 0xff);
	line("wait43 none left", o_wait43(&status));

	// File-system types by old number.
	int mib[4] = {3, 0, 1, 0};
	int32_t maxt = 0;
	uint32_t len = sizeof(maxt);
	line("maxtypenum", ev_sysctl(mib, 3, &maxt, &len, 0, 0));
	line("maxtypenum value", maxt);
	static uint8_t vc[48];
	// The third number selects the question: 1 is the highest type number, 2 is the record of the
	// type given in the fourth.
	mib[2] = 2;
	const int types[] = {1, 8, 0, 10, -1};
	for (unsigned i = 0; i < sizeof(types) / sizeof(types[0]); i++) {
		mib[3] = types[i];
		memset(vc, 0xa5, sizeof(vc));
		len = sizeof(vc);
		int e = ev_sysctl(mib, 4, vc, &len, 0, 0);
		out_str("type ");
		out_dec(types[i]);
		// The empty label joins the text already written, giving lines such as "type 1: 0".
		line("", e);
		if (types[i] == 1)
			line("type 1 record", len == 40 && str_eq((char *)vc + 4, "ffs") &&
			    get32(vc, 20) == 1 && get32(vc, 0) != 0 && get32(vc, 28) == 0 &&
			    get32(vc, 36) == 0);
	}
	len = sizeof(vc);
	line("conf without a type", ev_sysctl(mib, 3, vc, &len, 0, 0));
	const uint32_t one = 1;
	mib[3] = 1;
	// Passes a new value of 4 bytes and no output buffer, to see the answer to an attempted write.
	line("conf read-only", ev_sysctl(mib, 4, 0, 0, &one, sizeof(one)));
}


// Six bytes, the size carried in bits 16 and up of the request codes 0x40067408, 0x80067409 and
// 0x8006740a. The speeds are codes, not rates: 13 goes with 9600 below.
struct sgtty {
	int8_t ispeed, ospeed, erase, kill;
	int16_t flags;
};

#define TIOCGETA 0x402c7413u
#define TIOCSETA 0x802c7414u

static void
tty_calls(void)
{
	// Eleven words, the 44 bytes encoded as 0x2c in TIOCGETA: t[0] to t[3] are the input, output,
	// control and local flags, t[4] to t[8] the characters, t[9] and t[10] the speeds.
	uint32_t saved[11], t[11];
	ev_ioctl(0, TIOCGETA, saved);
	// Raw through the settings record: non-canonical, no signals, eight
	// bits, no output processing, as termios shows it.
	struct sgtty sg;
	// Results from here on are kept in variables and printed only after saved is restored, because
	// the output goes to the same terminal whose modes and speed are being changed.
	const int getp = ev_ioctl(0, 0x40067408, &sg);
	sg.ispeed = 13;
	sg.ospeed = 13;
	sg.flags = 0x20;
	const int setn = ev_ioctl(0, 0x8006740a, &sg);
	ev_ioctl(0, TIOCGETA, t);
	const int raw = (t[3] & (0x100 | 0x80 | 0x400)) == 0 && (t[2] & 0x300) == 0x300 &&
	    (t[1] & 1) == 0 && (t[2] & 0x1000) == 0;
	const int speeds = t[9] == 9600 && t[10] == 9600;
	// Cleared so that the flag and speeds found afterwards must have come from the kernel.
	memset(&sg, 0, sizeof(sg));
	const int getp2 = ev_ioctl(0, 0x40067408, &sg);
	const int back = (sg.flags & 0x20) != 0 && sg.ispeed == 13 && sg.ospeed == 13;
	// Cooked again, with literal output and 8-bit input cleared from the
	// local word first: canonical, signals, seven bits, output processed.
	int eight = 0x0820;
	const int lbic = ev_ioctl(0, 0x8004747e, &eight);
	sg.flags = 0x18;
	const int setp = ev_ioctl(0, 0x80067409, &sg);
	ev_ioctl(0, TIOCGETA, t);
	const int cooked = (t[3] & (0x100 | 0x80 | 0x400 | 0x8)) == (0x100 | 0x80 | 0x400 | 0x8) &&
	    (t[2] & 0x300) == 0x200 && (t[1] & 3) == 3 && (t[0] & 0x100) != 0;
	// A speed outside the table.
	memcpy(t, saved, sizeof(t));
	t[9] = 7200;
	t[10] = 7200;
	const int odd = ev_ioctl(0, TIOCSETA, t);
	ev_ioctl(0, 0x40067408, &sg);
	// 7200 has no code of its own in the old table, and both speeds should read back as 17.
	const int code17 = sg.ispeed == 17 && sg.ospeed == 17;
	ev_ioctl(0, TIOCSETA, saved);
	line("getp", getp);
	line("setn raw", setn);
	line("raw in termios", raw);
	line("9600 both ways", speeds);
	line("getp again", getp2);
	line("raw read back", back);
	line("lbic literal and 8-bit", lbic);
	line("setp cooked", setp);
	line("cooked in termios", cooked);
	line("speed 7200", odd);
	line("reads as code 17", code17);

	// Special characters: a break of 0xff disables the second end of line.
	const int8_t tc[6] = {3, 0x1c, 0x11, 0x13, 4, -1};
	line("setc", ev_ioctl(0, 0x80067411, (void *)tc));
	ev_ioctl(0, TIOCGETA, t);
	// Points into t, so each later TIOCGETA into t refreshes what cc shows and it need not be set
	// again.
	const uint8_t *cc = (const uint8_t *)&t[4];
	line("second end of line off", cc[1] == 0xff && cc[2] == 0xff && cc[8] == 3 &&
	    cc[9] == 0x1c && cc[12] == 0x11 && cc[13] == 0x13 && cc[0] == 4);
	int8_t tc2[6];
	memset(tc2, 0, sizeof(tc2));
	line("getc", ev_ioctl(0, 0x40067412, tc2));
	line("getc same", bytes_eq(tc, tc2, 6));
	const int8_t lt[6] = {0x1a, 0x19, 0x12, 0x0f, 0x17, 0x16};
	line("setltc", ev_ioctl(0, 0x80067475, (void *)lt));
	ev_ioctl(0, TIOCGETA, t);
	line("local characters", cc[10] == 0x1a && cc[11] == 0x19 && cc[6] == 0x12 &&
	    cc[15] == 0x0f && cc[4] == 0x17 && cc[14] == 0x16);
	int8_t lt2[6];
	line("getltc", ev_ioctl(0, 0x40067474, lt2));
	line("getltc same", bytes_eq(lt, lt2, 6));

	// The local mode word.
	int w = 0x1000;
	line("lbis echo control", ev_ioctl(0, 0x8004747f, &w));
	ev_ioctl(0, TIOCGETA, t);
	// Taken before the clear below, so that one printed number can cover both states.
	const int ctl_on = (t[3] & 0x40) != 0;
	int lw = 0;
	ev_ioctl(0, 0x4004747c, &lw);
	const int lget_on = (lw & 0x1000) != 0;
	line("lbic echo control", ev_ioctl(0, 0x8004747e, &w));
	ev_ioctl(0, TIOCGETA, t);
	// 11 is the good answer: 10 for the bit seen in termios, 1 for the bit seen in the local word,
	// and 100 more if it is still on after the clear.
	line("echo control on, then off", ctl_on * 10 + lget_on + ((t[3] & 0x40) != 0) * 100);
	ev_ioctl(0, 0x4004747c, &lw);
	line("lget off", lw & 0x1000);
	// lset replaces the whole local word, unlike lbis and lbic, which change only the bits given.
	w = 0x0100;
	line("lset no hang-up", ev_ioctl(0, 0x8004747d, &w));
	ev_ioctl(0, TIOCGETA, t);
	line("hang-up off", t[2] & 0x4000);
	line("hpcl", ev_ioctl(0, 0x20007402, 0));
	ev_ioctl(0, TIOCGETA, t);
	line("hang-up on", (t[2] & 0x4000) != 0);
	int ld = -1;
	line("old getd", ev_ioctl(0, 0x40047400, &ld));
	line("discipline", ld);
	line("unlisted command", ev_ioctl(0, 0x40067499, &ld));
	ev_ioctl(0, TIOCSETA, saved);
}


// An IPv4 loopback address and port, as the current calls take it.
static void
inet(uint8_t *a, int port)
{
	memset(a, 0, 16);
	// Byte 0 is the length and byte 1 the family. The port goes high byte first: 12345 is 0x3039,
	// stored as 0x30 0x39.
	a[0] = 16;
	a[1] = 2;
	a[2] = (uint8_t)(port >> 8);
	a[3] = (uint8_t)port;
	a[4] = 127;
	a[7] = 1;
}

static void
socket_calls(void)
{
	uint8_t addr[16], nat[32], old[32];
	int u = o_socket(2, 2, 0);
	line("udp socket", u >= 0);
	// 127.0.0.1 on lo0 (no start-up scripts run before this program).
	static uint8_t ar[64];
	// A 16-byte name followed by three 16-byte addresses, 64 bytes in all, matching the 0x40 in
	// the request code. The middle address stays zero.
	memset(ar, 0, sizeof(ar));
	memcpy(ar, "lo0", 4);
	inet(ar + 16, 0);
	inet(ar + 48, 0);
	ar[52] = 255;
	ar[53] = ar[54] = ar[55] = 0;
	const int aerr = ev_ioctl(u, 0x8040691a, ar);
	// -17 means the address already exists, which serves just as well.
	line("lo0 address", aerr == 0 || aerr == -17);
	inet(addr, 12345);
	line("bind", o_bind(u, addr, 16));
	uint32_t nlen = sizeof(nat), olen = sizeof(old);
	o_getsockname(u, nat, &nlen);
	memset(old, 0xa5, sizeof(old));
	line("getsockname43", o_getsockname43(u, old, &olen));
	// The current form starts with a length and a family byte, 16 and 2; the old one has the
	// family in both, 2 and 0. The other 14 bytes are the same, and byte 16 must stay untouched.
	line("family 2 in two bytes", old[0] == 2 && old[1] == 0 && olen == 16 &&
	    bytes_eq(old + 2, nat + 2, 14) && old[16] == 0xa5);
	olen = sizeof(old);
	line("getsockname43 unwritable", o_getsockname43(u, (void *)16, &olen));
	// Connected to its own address, the socket receives what it sends, so one process can play
	// both sides and the sender equals nat.
	line("connect", o_connect(u, addr, 16));
	line("send43", o_send43(u, "abc", 3, 0));
	char buf[8];
	memset(buf, 0, sizeof(buf));
	line("recv43", o_recv43(u, buf, sizeof(buf), 0));
	line("received abc", bytes_eq(buf, "abc", 3));
	o_send43(u, "defg", 4, 0);
	memset(old, 0xa5, sizeof(old));
	olen = sizeof(old);
	line("recvfrom43", o_recvfrom43(u, buf, sizeof(buf), 0, old, &olen));
	line("sender family 2", old[0] == 2 && old[1] == 0 && olen == 16 &&
	    bytes_eq(old + 2, nat + 2, 14));
	o_send43(u, "h", 1, 0);
	line("recvfrom43 without address", o_recvfrom43(u, buf, sizeof(buf), 0, 0, 0));

	int lst = o_socket(2, 1, 0);
	inet(addr, 12346);
	o_bind(lst, addr, 16);
	line("listen", o_listen(lst, 1));
	int c = o_socket(2, 1, 0);
	// Completes before accept is called, as the kernel finishes the handshake for a listening
	// socket with room in its queue. Otherwise this single process would block here.
	line("tcp connect", o_connect(c, addr, 16));
	memset(old, 0xa5, sizeof(old));
	olen = sizeof(old);
	int a = o_accept43(lst, old, &olen);
	line("accept43", a >= 0);
	nlen = sizeof(nat);
	o_getsockname(c, nat, &nlen);
	// The peer seen by accept is the connecting socket's own address, read just above into nat.
	line("peer family 2", old[0] == 2 && old[1] == 0 && olen == 16 &&
	    bytes_eq(old + 2, nat + 2, 14));
	memset(old, 0xa5, sizeof(old));
	olen = sizeof(old);
	line("getpeername43", o_getpeername43(a, old, &olen));
	line("same peer", old[0] == 2 && old[1] == 0 && bytes_eq(old + 2, nat + 2, 14));
	line("getpeername43 unconnected", o_getpeername43(lst, old, &olen));

	// Access rights: descriptors in the old header.
	int sv[2];
	line("socketpair", o_socketpair(1, 2, 0, sv));
	int pp[2];
	ev_pipe2(pp, 0);
	static int32_t rights[60];
	static uint32_t iov[2];
	static char data[4] = "x";
	iov[0] = (uint32_t)data;
	iov[1] = 1;
	// Name, name length, vector, vector count, rights, rights length in bytes. The old header has
	// no flags word, and descriptors are passed as a bare array.
	uint32_t om[6] = {0, 0, (uint32_t)iov, 1, (uint32_t)rights, 4};
	rights[0] = pp[0];
	line("sendmsg43 one descriptor", o_sendmsg43(sv[0], om, 0));
	static int32_t got_rights[60];
	memset(got_rights, 0xff, sizeof(got_rights));
	static char rbuf[8];
	static uint32_t riov[2];
	riov[0] = (uint32_t)rbuf;
	riov[1] = sizeof(rbuf);
	uint32_t rm[6] = {0, 0, (uint32_t)riov, 1, (uint32_t)got_rights, 64};
	line("recvmsg43", o_recvmsg43(sv[1], rm, 0));
	line("rights length 4", (int)rm[5]);
	static uint8_t fst[128];
	// The receiver gets a new number for the same open pipe end, so it must differ from pp[0],
	// which is still open, and must answer fstat.
	line("received descriptor open", got_rights[0] > 2 && got_rights[0] != pp[0] &&
	    o_fstat(got_rights[0], fst) == 0);
	for (int i = 0; i < 60; i++)
		rights[i] = pp[1];
	// 212 / 4 = 53 descriptors, all copies of one pipe end. The 216 bytes tried later are one
	// descriptor more.
	om[5] = 212;
	line("sendmsg43 212 bytes", o_sendmsg43(sv[0], om, 0));
	rm[5] = 224;
	memset(got_rights, 0xff, sizeof(got_rights));
	line("recvmsg43 212 bytes", o_recvmsg43(sv[1], rm, 0));
	line("rights length 212", (int)rm[5]);
	om[5] = 216;
	line("sendmsg43 216 bytes", o_sendmsg43(sv[0], om, 0));
	om[5] = (uint32_t)-4;
	line("sendmsg43 negative", o_sendmsg43(sv[0], om, 0));
	rm[5] = 225;
	// If the two sends above were refused, no message is waiting, so the call can only come back
	// by rejecting the length itself.
	line("recvmsg43 room 225", o_recvmsg43(sv[1], rm, 0));
	// Rights that do not fit are dropped, their descriptors closed.
	om[5] = 4;
	o_sendmsg43(sv[0], om, 0);
	// The kernel writes the received length back into this word, so the room has to be set again
	// before each receive.
	rm[5] = 4;
	line("recvmsg43 room of one", o_recvmsg43(sv[1], rm, 0));
	line("one fits exactly", (int)rm[5]);
	o_sendmsg43(sv[0], om, 0);
	// Two bytes cannot hold even one descriptor, so the length should come back as 0.
	rm[5] = 2;
	line("recvmsg43 no room", o_recvmsg43(sv[1], rm, 0));
	line("rights length 0", (int)rm[5]);
}

int
main(void)
{
	if (ev_open("/dev/console", 2, 0) == 0) {
		ev_dup2(0, 1);
		ev_dup2(0, 2);
	}
	// Signals come last because sig_calls does not return. The terminal checks put their settings
	// back, so the later lines print as before.
	ipc_calls();
	file_calls();
	tty_calls();
	socket_calls();
	sig_calls();
}

static void
finish(void)
{
	out_str("oldrel: done\n");
	out_flush();
	// Waits until the terminal has sent everything, so the halt does not cut the last lines short.
	ev_ioctl(1, TIOCDRAIN, 0);
	ev_reboot(RB_HALT, 0);
	// Reached only if the halt request returns; it also keeps the promise that finish does not.
	sys_exit(0);
}
