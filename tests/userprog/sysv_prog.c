// Run as the first program of a root image: System V message queues and
// the kern.ipc export as a program sees them, one "name: value" line per
// answer (errors negative), then it halts the board.
#include "lib.h"
#include "sysv_calls.h"

// Walks through the export, queues, semaphore sets and segments in one long sequence, with answers
// printed by line(). Checks that need a second process fork a child, which reports through its
// exit code; child_status() reads it back. A 50 ms sleep gives a child time to reach its blocking
// call before the parent acts. The exec check starts this same program again with two arguments,
// and main takes the short branch at its top. Objects, limits and identifiers carry over from step
// to step, so moving or dropping one can change the answers after it.
int ev_fork(void);
int ev_open(const char *, int, int);
int ev_ioctl(int, uint32_t, void *);
int ev_dup2(int, int);
int ev_reboot(int, const char *);
int ev_nanosleep(const void *, void *);
int ev_wait4(int, int *, int, void *);
int ev_setuid(int);
int ev_execve(const char *, char **, char **);
int ev_sysctl(const int *, uint32_t, void *, uint32_t *, const void *, uint32_t);

enum { O_RDWR = 2, RB_HALT = 8 };
#define TIOCDRAIN 0x2000745eu

// Flushing here means that a later fork copies no pending output into the child.
static void
line(const char *what, int v)
{
	out_str(what);
	out_str(": ");
	out_dec(v);
	out_nl();
	out_flush();
}

// Good for less than one second: 50 becomes 50000000 nanoseconds, and the field must stay below
// 1000000000.
static void
sleep_ms(int ms)
{
	struct {
		int64_t sec;
		int32_t nsec, pad;
	} t = {0, ms * 1000000, 0};
	ev_nanosleep(&t, 0);
}

// The exit code is bits 8 to 15 of the wait status, so a child leaving with 35 has status 0x2300
// and gives 35. A failed wait leaves -1, which reads as 255.
static int
child_status(int kid)
{
	int status = -1;
	ev_wait4(kid, &status, 0, 0);
	return (status >> 8) & 0xff;
}

static struct {
	int32_t type;
	char text[2100];
} m;

static char info[8192];

// A null text fills the message with 'x'. Neither type nor length is checked, so that the kernel
// judges them; n may not exceed the 2100 bytes of m.text.
static int
send(int q, int type, const char *text, int n, int flags)
{
	m.type = type;
	for (int i = 0; i < n; i++)
		m.text[i] = text ? text[i] : 'x';
	return sv_msgsnd(q, &m, n, flags);
}

// The number of the node called name under kern.ipc, or -1.
static int
ipc_node(const char *name)
{
	static char nodes[96 * 32];
	int mib[3] = {1, 82, -2};
	static uint32_t query[24] = {0x01000000};
	uint32_t len = sizeof(nodes);
	if (ev_sysctl(mib, 3, nodes, &len, query, sizeof(query)) != 0)
		return -1;
	for (uint32_t off = 0; off + 96 <= len; off += 96) {
		const char *n = nodes + off + 8;
		int i = 0;
		while (name[i] && n[i] == name[i])
			i++;
		if (name[i] == 0 && n[i] == 0)
			return *(int32_t *)(nodes + off + 4);
	}
	return -1;
}

static int
ipc_set(const char *name, int v)
{
	int mib[3] = {1, 82, ipc_node(name)};
	return ev_sysctl(mib, 3, 0, 0, &v, sizeof(v));
}

// len is both the room offered and the length the kernel answers with; a null buffer asks for the
// size alone.
static int
export(int facility, void *buf, uint32_t *len)
{
	int mib[4] = {1, 82, 1, facility};
	return ev_sysctl(mib, 4, buf, len, 0, 0);
}

int
main(uint32_t ps_strings)
{
	const uint32_t *ps = (const uint32_t *)ps_strings;
	// Word 1 is the argument count, which is 2 for the exec further down that passes "init" and
	// "exec".
	if (ps[1] == 2) {
		// Run again by exec from a process that had a segment attached:
		// the exec dropped the attachment.
		struct shmid_ds d;
		int h = sv_shmget(0x5e6, 0, 0600);
		sv_shmctl(h, IPC_STAT, &d);
		// An attachment count of 0 is the wanted answer; 100 says that the segment was not found.
		sys_exit(h < 0 ? 100 : (int)d.shm_nattch);
	}
	if (ev_open("/dev/console", O_RDWR, 0) == 0) {
		ev_dup2(0, 1);
		ev_dup2(0, 2);
	}
	uint32_t len = 0;
	int rc = export(4, 0, &len);
	line("export size", rc == 0 ? (int)len : rc);
	len = 24;
	rc = export(4, info, &len);
	line("export limits", rc);
	line("export limits length", (int)len);
	line("export queues", ((int32_t *)info)[1]);
	line("export queue bytes", ((int32_t *)info)[2]);
	len = 25;
	rc = export(4, info, &len);
	line("export one more", rc);
	line("export one more length", (int)len);
	len = 23;
	line("export short", export(4, info, &len));
	line("export short length", (int)len);
	line("export other facility", export(7, info, &len));

	// Permissions: a caller in no group of the queue.
	int q604 = sv_msgget(0, IPC_CREAT | 0604);
	int q666 = sv_msgget(0, IPC_CREAT | 0666);
	line("created", q604 >= 0 && q666 >= 0);
	int kid = ev_fork();
	if (kid == 0) {
		// The group goes first: once the user is changed the process may no longer set it.
		sv_setgid(1000);
		ev_setuid(1000);
		// The queue is empty, so ENOMSG means that the read permission check was passed, whereas
		// EACCES would mean it was not.
		int r = -sv_msgrcv(q604, &m, 10, 0, IPC_NOWAIT);
		int w = -send(q604, 1, "a", 1, IPC_NOWAIT);
		int mod = -sv_msgctl(q666, IPC_RMID, 0);
		sys_exit(r == ENOMSG && w == EACCES && mod == EPERM ? 0 : 100 + w);
	}
	line("read yes, write EACCES, modify EPERM", child_status(kid));
	line("superuser removes", sv_msgctl(q604, IPC_RMID, 0));
	line("superuser removes 0666", sv_msgctl(q666, IPC_RMID, 0));

	int q = sv_msgget(1234, IPC_CREAT | 0600);
	line("key queue", q >= 0);
	line("key again", sv_msgget(1234, 0600) == q);
	line("key exclusive", sv_msgget(1234, IPC_CREAT | IPC_EXCL | 0600));
	line("key missing", sv_msgget(4321, 0600));
	// A zero-length message.
	line("send empty", send(q, 9, 0, 0, 0));
	struct msqid_ds ds;
	sv_msgctl(q, IPC_STAT, &ds);
	line("empty queued", (int)ds.msg_qnum);
	line("empty bytes", (int)ds._msg_cbytes);
	// Cleared because send() left 9 here; the type printed below must come from the receive.
	m.type = 0;
	line("receive empty", sv_msgrcv(q, &m, 100, 0, 0));
	line("empty type", m.type);
	line("type 0", send(q, 0, "a", 1, 0));
	line("2049 bytes", send(q, 1, 0, 2049, 0));
	line("one byte", send(q, 1, "a", 1, 0));
	// Does not fit beside the byte already queued. The child below repeats it without IPC_NOWAIT
	// and sleeps until the byte is taken.
	line("2048 no wait", send(q, 2, 0, 2048, IPC_NOWAIT));
	kid = ev_fork();
	if (kid == 0)
		sys_exit(-send(q, 2, 0, 2048, 0));
	sleep_ms(50);
	sv_msgctl(q, IPC_STAT, &ds);
	line("blocked sender, queued", (int)ds.msg_qnum);
	line("take the byte", sv_msgrcv(q, &m, 10, 1, 0));
	line("sender through", child_status(kid));
	sv_msgctl(q, IPC_STAT, &ds);
	line("then queued bytes", (int)ds._msg_cbytes);
	// Without MSG_NOERROR the 2048-byte message is refused and stays queued; the next call cuts it
	// to 100 bytes and removes it, which leaves the queue empty.
	line("short buffer", sv_msgrcv(q, &m, 100, 0, IPC_NOWAIT));
	line("truncated", sv_msgrcv(q, &m, 100, 0, IPC_NOWAIT | MSG_NOERROR));
	line("empty no wait", sv_msgrcv(q, &m, 100, 0, IPC_NOWAIT));

	// A negative type: the lowest type at most |T|, first among equals.
	send(q, 7, "s", 1, 0);
	send(q, 3, "t", 1, 0);
	send(q, 1, "u", 1, 0);
	send(q, 1, "v", 1, 0);
	sv_msgrcv(q, &m, 10, -5, 0);
	// Type and letter share one number: the first answer is 1 * 1000 + 'u' = 1117, then 1118 for
	// 'v' and 3116 for 't'. Type 7 is above 5, so the fourth receive finds nothing.
	line("type -5", m.type * 1000 + m.text[0]);
	sv_msgrcv(q, &m, 10, -5, 0);
	line("type -5 again", m.type * 1000 + m.text[0]);
	sv_msgrcv(q, &m, 10, -5, 0);
	line("type -5 third", m.type * 1000 + m.text[0]);
	line("type -5 none left", sv_msgrcv(q, &m, 10, -5, IPC_NOWAIT));
	sv_msgrcv(q, &m, 10, 7, 0);
	line("type 7", m.type * 1000 + m.text[0]);

	// Removal under a sleeping receiver.
	kid = ev_fork();
	if (kid == 0)
		sys_exit(-sv_msgrcv(q, &m, 10, 0, 0));
	sleep_ms(50);
	line("remove", sv_msgctl(q, IPC_RMID, 0));
	line("sleeping receiver", -child_status(kid));
	line("removed id", sv_msgsnd(q, &m, 1, 0));

	// Re-creating one slot: the sequence stays non-negative and wraps.
	int first = sv_msgget(0, IPC_CREAT | 0600), negative = 0, again = -1;
	sv_msgctl(first, IPC_RMID, 0);
	// Each queue is removed before the next is made, so one slot is reused; after 32768 steps a
	// 15-bit sequence is back at its start and the identifier equals the first.
	for (int i = 1; i <= 32768; i++) {
		int id = sv_msgget(0, IPC_CREAT | 0600);
		if (id < 0)
			negative++;
		if (i == 32768)
			again = id;
		sv_msgctl(id, IPC_RMID, 0);
	}
	line("negative identifiers", negative);
	line("sequence wraps", again == first);

	// Resizing the queue table.
	int qs[6];
	for (int i = 0; i < 6; i++)
		qs[i] = sv_msgget(0, IPC_CREAT | 0600);
	// Leaves in use just the queue made sixth, which then gets two messages, so the resizes have
	// both an occupied slot and queued text to preserve.
	for (int i = 0; i < 5; i++)
		sv_msgctl(qs[i], IPC_RMID, 0);
	send(qs[5], 5, "abcdefghijklmnopq", 17, 0);
	send(qs[5], 4, "xyz", 3, 0);
	line("lower msgmni", ipc_set("msgmni", 3));
	line("raise msgmni", ipc_set("msgmni", 60));
	len = 0;
	export(4, 0, &len);
	line("export size after", (int)len);
	sv_msgrcv(qs[5], &m, 100, 0, 0);
	// Index 16 is the last of 17 letters, 'q', so an intact message gives 5 * 1000 + 113 = 5113;
	// the second gives 4122.
	line("kept first", m.type * 1000 + m.text[16]);
	sv_msgrcv(qs[5], &m, 100, 0, 0);
	line("kept second", m.type * 1000 + m.text[2]);
	line("msgseg 32768", ipc_set("msgseg", 32768));
	line("msgseg 4096", ipc_set("msgseg", 4096));
	len = 24;
	export(4, info, &len);
	line("largest text", ((int32_t *)info)[0]);
	line("still usable", send(qs[5], 1, "a", 1, 0));
	line("remove last", sv_msgctl(qs[5], IPC_RMID, 0));

	// Semaphore sets.
	len = 0;
	export(5, 0, &len);
	line("sem export size", (int)len);
	int s = sv_semget(0, 2, IPC_CREAT | 0600);
	line("sem created", s >= 0);
	struct semid_ds sd;
	// Semaphore control calls take the address of this pointer, as the union is passed by
	// reference. GETVAL and GETNCNT do not use it.
	void *arg = &sd;
	sv_semctl(s, 0, IPC_STAT, &arg);
	line("sem nsems", sd.sem_nsems);
	line("sem otime before", sd.sem_otime != 0);
	line("sem empty operations", sv_semop(s, 0, 0));
	sv_semctl(s, 0, IPC_STAT, &arg);
	line("sem otime after", sd.sem_otime != 0);
	int one = 1;
	line("sem setval", sv_semctl(s, 0, SETVAL, &one));
	// Semaphore 0 holds 1 and semaphore 1 holds 0, so the second operation fails. The list is
	// applied whole or not at all, and value 0 must still be 1 afterwards.
	struct sembuf two[2] = {{0, -1, 0}, {1, -1, IPC_NOWAIT}};
	line("sem no wait", sv_semop(s, two, 2));
	line("sem value 0", sv_semctl(s, 0, GETVAL, &arg));
	line("sem value 1", sv_semctl(s, 1, GETVAL, &arg));
	kid = ev_fork();
	if (kid == 0) {
		struct sembuf w[2] = {{0, -1, 0}, {1, -1, 0}};
		sys_exit(-sv_semop(s, w, 2));
	}
	sleep_ms(50);
	line("sem blocked, value 0", sv_semctl(s, 0, GETVAL, &arg));
	line("sem blocked, waiting", sv_semctl(s, 1, GETNCNT, &arg));
	line("sem setval 1", sv_semctl(s, 1, SETVAL, &one));
	line("sem blocked one through", child_status(kid));
	line("sem after, value 0", sv_semctl(s, 0, GETVAL, &arg));
	line("sem after, value 1", sv_semctl(s, 1, GETVAL, &arg));
	int three = 3;
	sv_semctl(s, 0, SETVAL, &three);
	kid = ev_fork();
	if (kid == 0) {
		// The child takes 3 down to 2, and its exit adds the 1 back, so the parent reads 3.
		struct sembuf t = {0, -1, SEM_UNDO};
		sys_exit(-sv_semop(s, &t, 1));
	}
	line("sem undo child", child_status(kid));
	line("sem undo given back", sv_semctl(s, 0, GETVAL, &arg));
	sv_semctl(s, 1, SETVAL, &one);
	kid = ev_fork();
	if (kid == 0) {
		// From 1 the child goes up to 3, then down to 0. Undoing the +2 at exit would give -2, and
		// the value is held at 0.
		struct sembuf up = {1, 2, SEM_UNDO}, down = {1, -3, 0};
		int a = sv_semop(s, &up, 1), b = sv_semop(s, &down, 1);
		sys_exit(a == 0 && b == 0 ? 0 : 1);
	}
	line("sem undo clamp child", child_status(kid));
	line("sem undo clamped at 0", sv_semctl(s, 1, GETVAL, &arg));
	int minus = -1, big = 32768;
	line("sem setval -1", sv_semctl(s, 0, SETVAL, &minus));
	line("sem setval 32768", sv_semctl(s, 0, SETVAL, &big));
	line("sem setval 32767", sv_semctl(s, 0, SETVAL, &(int){32767}));
	line("sem number out of range", sv_semop(s, &(struct sembuf){2, 1, 0}, 1));
	// Ten undo entries, then an eleventh.
	int s11 = sv_semget(0, 11, IPC_CREAT | 0600);
	kid = ev_fork();
	if (kid == 0) {
		for (int i = 0; i < 10; i++) {
			struct sembuf u = {(uint16_t)i, 1, SEM_UNDO};
			if (sv_semop(s11, &u, 1) != 0)
				sys_exit(100 + i);
		}
		struct sembuf u = {10, 1, SEM_UNDO};
		int r = -sv_semop(s11, &u, 1);
		int v = sv_semctl(s11, 10, GETVAL, &arg);
		sys_exit(r == EINVAL && v == 0 ? 0 : 200 + r);
	}
	line("sem eleventh undo", child_status(kid));
	line("sem undo of ten given back", sv_semctl(s11, 9, GETVAL, &arg));
	// Removal of a set in front of another.
	int sa = sv_semget(0, 2, IPC_CREAT | 0600), sb = sv_semget(0, 3, IPC_CREAT | 0600);
	uint16_t vals[3] = {5, 6, 7}, got[3] = {0, 0, 0};
	void *va = vals, *ga = got;
	sv_semctl(sb, 0, SETALL, &va);
	line("sem remove front", sv_semctl(sa, 0, IPC_RMID, 0));
	line("sem later set", sv_semctl(sb, 0, GETALL, &ga));
	line("sem later values", got[0] * 100 + got[1] * 10 + got[2]);
	line("sem removed set", sv_semctl(sa, 0, GETVAL, &arg));
	kid = ev_fork();
	if (kid == 0) {
		// An operation of 0 waits for the value to become 0; it is 5, so the child sleeps until
		// the set is removed.
		struct sembuf w = {0, 0, 0};
		sys_exit(-sv_semop(sb, &w, 1));
	}
	sleep_ms(50);
	line("sem remove under sleeper", sv_semctl(sb, 0, IPC_RMID, 0));
	line("sem sleeper", -child_status(kid));
	// The sets still in use hold 2 + 11 = 13 semaphores, one more than this limit.
	line("sem lower semmns", ipc_set("semmns", 12));
	line("sem raise semmns", ipc_set("semmns", 100));
	line("sem raise semmni", ipc_set("semmni", 20));
	line("sem value kept", sv_semctl(s, 0, GETVAL, &arg));
	line("sem still usable", sv_semop(s, &(struct sembuf){0, -1, 0}, 1));
	len = 0;
	export(5, 0, &len);
	line("sem export size after", (int)len);
	sv_semctl(s, 0, IPC_RMID, 0);
	sv_semctl(s11, 0, IPC_RMID, 0);

	// Shared memory segments.
	len = 0;
	export(6, 0, &len);
	line("shm export size", (int)len);
	int pgs[3] = {1, 82, 8}, pages = 0;
	uint32_t plen = sizeof(pages);
	ev_sysctl(pgs, 3, &pages, &plen, 0, 0);
	line("shm pages limit", pages > 0);
	int onepage = 1;
	// Room for one page: the one-byte segment takes it whole, so the second has none. The old
	// limit must come back before the larger segments below.
	ev_sysctl(pgs, 3, 0, 0, &onepage, sizeof(onepage));
	int s1 = sv_shmget(0, 1, IPC_CREAT | 0600);
	line("shm one byte", s1 >= 0);
	line("shm second page", sv_shmget(0, 1, IPC_CREAT | 0600));
	ev_sysctl(pgs, 3, 0, 0, &pages, sizeof(pages));
	struct shmid_ds hd;
	sv_shmctl(s1, IPC_STAT, &hd);
	line("shm size", (int)hd.shm_segsz);
	volatile char *a1 = sv_shmat(s1, 0, 0);
	line("shm attached", (int)(uintptr_t)a1 > 0 && ((uintptr_t)a1 & 4095) == 0);
	a1[4095] = 7;
	line("shm last byte of the page", a1[4095]);
	sv_shmctl(s1, IPC_STAT, &hd);
	line("shm attachments", (int)hd.shm_nattch);
	line("shm detach", sv_shmdt((const void *)a1));
	line("shm detach again", sv_shmdt((const void *)a1));
	line("shm unaligned", (int)(intptr_t)sv_shmat(s1, (const void *)(a1 + 1), 0));
	// The address is free again after the detach, so rounding a1 + 1 down gives a1 itself.
	volatile char *r1 = sv_shmat(s1, (const void *)(a1 + 1), SHM_RND);
	line("shm rounded down", r1 == a1);
	line("shm kept contents", r1[4095]);
	sv_shmdt((const void *)r1);
	line("shm remove", sv_shmctl(s1, IPC_RMID, 0));

	// Removal while attached.
	int k1 = sv_shmget(77, 4096, IPC_CREAT | 0600);
	volatile int *ka = sv_shmat(k1, 0, 0);
	ka[0] = 42;
	line("shm remove attached", sv_shmctl(k1, IPC_RMID, 0));
	line("shm still usable", ka[0]);
	// Removal freed the key at once though ka is still attached, so the same key makes a different
	// segment.
	int k2 = sv_shmget(77, 4096, IPC_CREAT | 0600);
	line("shm new segment for the key", k2 >= 0 && k2 != k1);
	line("shm old identifier", sv_shmctl(k1, IPC_STAT, &hd));
	line("shm last detach", sv_shmdt((const void *)ka));
	sv_shmctl(k2, IPC_RMID, 0);

	// Fork, then a detach in the child.
	int sA = sv_shmget(0, 8192, IPC_CREAT | 0600), sB = sv_shmget(0, 4096, IPC_CREAT | 0600);
	volatile int *pa = sv_shmat(sA, 0, 0), *pb = sv_shmat(sB, 0, 0);
	pa[0] = 11;
	pb[0] = 22;
	kid = ev_fork();
	if (kid == 0) {
		if (sv_shmdt((const void *)pa) != 0)
			sys_exit(1);
		pb[0] = 33;
		struct shmid_ds c;
		sv_shmctl(sA, IPC_STAT, &c);
		// The fork raised A's count to 2 and the detach brings it back to 1, the parent's own;
		// another count n leaves as 10 + n.
		sys_exit(c.shm_nattch == 1 ? 0 : 10 + (int)c.shm_nattch);
	}
	line("shm child detach", child_status(kid));
	line("shm parent keeps A", pa[0]);
	line("shm shared B", pb[0]);
	sv_shmctl(sA, IPC_STAT, &hd);
	line("shm A attachments", (int)hd.shm_nattch);
	sv_shmctl(sB, IPC_STAT, &hd);
	line("shm B attachments", (int)hd.shm_nattch);
	kid = ev_fork();
	if (kid == 0)
		sys_exit(pb[0] == 33 ? 0 : 1);
	line("shm child exits attached", child_status(kid));
	sv_shmctl(sB, IPC_STAT, &hd);
	line("shm B after exit", (int)hd.shm_nattch);

	// Exec drops the attachments of the address space it replaces.
	int sE = sv_shmget(0x5e6, 4096, IPC_CREAT | 0600);
	kid = ev_fork();
	if (kid == 0) {
		if ((intptr_t)sv_shmat(sE, 0, 0) <= 0)
			sys_exit(101);
		char *argv[] = {"init", "exec", 0}, *envp[] = {0};
		// Success does not return here; the new program's exit code reaches the parent through the
		// same wait.
		ev_execve("/sbin/init", argv, envp);
		sys_exit(102);
	}
	line("shm attachments after exec", child_status(kid));
	sv_shmctl(sE, IPC_STAT, &hd);
	line("shm attachments after its exit", (int)hd.shm_nattch);
	sv_shmctl(sE, IPC_RMID, 0);

	// Lowering the slot count behind a free slot.
	int sC = sv_shmget(0, 4096, IPC_CREAT | 0600);
	// Frees B, so A and C remain with a free slot between them: two segments are in use, but a
	// table of two slots cannot hold C in its place.
	sv_shmdt((const void *)pb);
	sv_shmctl(sB, IPC_RMID, 0);
	int shmni = 6;
	int nodes_mni[3] = {1, 82, 6};
	shmni = 2;
	line("shm lower shmmni", ev_sysctl(nodes_mni, 3, 0, 0, &shmni, sizeof(shmni)));
	shmni = 3;
	line("shm lower shmmni to 3", ev_sysctl(nodes_mni, 3, 0, 0, &shmni, sizeof(shmni)));
	line("shm behind a free slot", sv_shmctl(sC, IPC_STAT, &hd));
	line("shm A kept", pa[0]);
	len = 0;
	export(6, 0, &len);
	line("shm export size after", (int)len);
	sv_shmdt((const void *)pa);
	sv_shmctl(sA, IPC_RMID, 0);
	sv_shmctl(sC, IPC_RMID, 0);

	// The limits' page count is a positive 32-bit number: a negative page
	// count, or a largest segment whose pages would not fit, is refused.
	int nodes_max[3] = {1, 82, 5}, neg = -1, before = 0, after = 0;
	uint32_t blen = sizeof(before);
	ev_sysctl(pgs, 3, &before, &blen, 0, 0);
	line("shm negative pages", ev_sysctl(pgs, 3, 0, 0, &neg, sizeof(neg)));
	// One page more than 0x7fffffff; the cast keeps the product 64 bits wide, where 32 bits would
	// wrap to 0.
	uint64_t shmmax = (uint64_t)0x80000000u * 4096;
	line("shm shmmax past the pages", ev_sysctl(nodes_max, 3, 0, 0, &shmmax, sizeof(shmmax)));
	shmmax = (uint64_t)0x7fffffffu * 4096;
	line("shm shmmax at the pages", ev_sysctl(nodes_max, 3, 0, 0, &shmmax, sizeof(shmmax)));
	ev_sysctl(pgs, 3, &after, &blen, 0, 0);
	line("shm pages at the top", after == 0x7fffffff);
	ev_sysctl(pgs, 3, 0, 0, &before, sizeof(before));
	// Attachments per address space: none at all is a limit, fewer is not.
	int nodes_seg[3] = {1, 82, 7}, seg = 0, seg0 = 0;
	ev_sysctl(nodes_seg, 3, &seg0, &blen, 0, 0);
	line("shm no attachments allowed", ev_sysctl(nodes_seg, 3, 0, 0, &seg, sizeof(seg)));
	seg = -1;
	line("shm negative attachments", ev_sysctl(nodes_seg, 3, 0, 0, &seg, sizeof(seg)));
	ev_sysctl(nodes_seg, 3, 0, 0, &seg0, sizeof(seg0));

	out_str("sysvipc: done\n");
	out_flush();
	ev_ioctl(1, TIOCDRAIN, 0);
	ev_reboot(RB_HALT, 0);
	sys_exit(0);
}
