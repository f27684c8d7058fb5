// Run as the first program of a root image: two processes drive message
// queues, semaphore sets and shared memory segments with calls drawn from
// a seed (bad addresses, odd sizes and types, removal and re-creation,
// table resizes), never waiting, for a fixed number of rounds. Then the
// parent removes what is left and checks that every table is empty again.
#include "lib.h"
#include "sysv_calls.h"

// Looks up six table-size nodes, forks, and lets parent and child each run round_of_calls() over
// the same three keys, so that they create, use and remove each other's objects. draw() feeds the
// choice of call and its arguments; a failed lookup is not caught, so its negative identifier goes
// into the next call. The parent then reaps the child, detaches what it recorded in attached,
// removes objects by key, and counts through count_used() what the export still shows.
int ev_fork(void);
int ev_open(const char *, int, int);
int ev_ioctl(int, uint32_t, void *);
int ev_dup2(int, int);
int ev_reboot(int, const char *);
int ev_wait4(int, int *, int, void *);
int ev_sysctl(const int *, uint32_t, void *, uint32_t *, const void *, uint32_t);

enum { O_RDWR = 2, RB_HALT = 8, ROUNDS = 20000, KEYS = 3 };
#define TIOCDRAIN 0x2000745eu

static uint32_t rng;

// A linear congruential step; the low eight bits are dropped because they repeat with short
// periods. Yields 0 to n-1, and n must not be 0. Each process has its own state after the fork.
static uint32_t
draw(uint32_t n)
{
	rng = rng * 1103515245u + 12345u;
	return (rng >> 8) % n;
}

static struct {
	int32_t type;
	char text[4100];
} m;

static uint32_t
addr(void)
{
	static const uint32_t bad[] = {0, 0x10, 0xc0000000u, 0xfffff000u, 0x7ffffffcu};
	if (draw(8) == 0)
		return bad[draw(5)];
	return (uint32_t)&m;
}

static int
size(void)
{
	// Values on both sides of 8 and 2048; -1 reaches the calls as 0xffffffff once cast to
	// unsigned.
	static const int sizes[] = {0, 1, 7, 8, 9, 2047, 2048, 2049, 4096, -1, 0x7fffffff};
	return sizes[draw(11)];
}

// The number of the node called name under kern.ipc, or -1.
static int
ipc_node(const char *name)
{
	static char nodes[96 * 32];
	static uint32_t query[24] = {0x01000000};
	int mib[3] = {1, 82, -2};
	uint32_t len = sizeof(nodes);
	if (ev_sysctl(mib, 3, nodes, &len, query, sizeof(query)) != 0)
		return -1;
	for (uint32_t off = 0; off + 96 <= len; off += 96) {
		const char *n = nodes + off + 8;
		int i = 0;
		while (name[i] && n[i] == name[i])
			i++;
		// Both names must end here, or a name would match a longer one that starts with it.
		if (name[i] == 0 && n[i] == 0)
			return *(int32_t *)(nodes + off + 4);
	}
	return -1;
}

// Holds node numbers under kern.ipc, not sizes; filled before the fork so that both processes have
// them.
static int counts[6];

// A table size, sometimes below what is in use.
static void
resize(void)
{
	int mib[3] = {1, 82, counts[draw(6)]};
	int v = (int)draw(200);
	ev_sysctl(mib, 3, 0, 0, &v, sizeof(v));
}

// One slot per round is enough, since a round records at most one attachment.
static void *attached[ROUNDS];
static int nattached;

static void
round_of_calls(void)
{
	const int key = 100 + (int)draw(KEYS);
	const int flags = (draw(2) ? IPC_CREAT : 0) | (draw(4) == 0 ? IPC_EXCL : 0) | 0600;
	switch (draw(12)) {
	case 0: {
		int q = sv_msgget(key, flags);
		// Runs from -1 to 3, so two values in five are not valid for sending.
		m.type = (int32_t)draw(5) - 1;
		sv_msgsnd(q, (void *)addr(), (uint32_t)size(), IPC_NOWAIT | (int)draw(2) * MSG_NOERROR);
		break;
	}
	case 1: {
		int q = sv_msgget(key, 0600);
		sv_msgrcv(q, (void *)addr(), (uint32_t)size(), (int)draw(9) - 4,
		    IPC_NOWAIT | (int)draw(2) * MSG_NOERROR);
		break;
	}
	case 2: {
		int q = sv_msgget(key, 0600);
		sv_msgctl(q, (int)draw(4), (void *)addr());
		break;
	}
	case 3: {
		int s = sv_semget(key, (int)draw(5), flags);
		struct sembuf ops[4];
		const uint32_t n = draw(5);
		for (uint32_t i = 0; i < n; i++) {
			ops[i].num = (uint16_t)draw(5);
			ops[i].op = (int16_t)((int)draw(7) - 3);
			ops[i].flg = (int16_t)(IPC_NOWAIT | (draw(2) ? SEM_UNDO : 0));
		}
		sv_semop(s, draw(8) ? ops : (void *)addr(), draw(10) ? n : 200);
		break;
	}
	case 4: {
		int s = sv_semget(key, 0, 0600);
		// From -100 to 39899, which passes both ends of the 0 to 32767 range of a semaphore value.
		int v = (int)draw(40000) - 100;
		void *arg = draw(2) ? (void *)&v : (void *)addr();
		sv_semctl(s, (int)draw(5) - 1, (int)draw(11), arg);
		break;
	}
	case 5: {
		int s = sv_semget(key, 0, 0600);
		sv_semctl(s, 0, IPC_RMID, 0);
		break;
	}
	case 6: {
		int h = sv_shmget(key, (uint32_t)size(), flags);
		void *a = sv_shmat(h, draw(4) ? 0 : (void *)(addr() + draw(3)), (int)draw(2) * SHM_RND);
		if ((intptr_t)a > 0) {
			// The offset stays within the first page, which an attach maps even for a one-byte
			// segment.
			if (draw(2))
				((volatile char *)a)[draw(4096)] = 1;
			if (draw(2))
				sv_shmdt(a);
			else
				attached[nattached++] = a;
		}
		break;
	}
	case 7: {
		int h = sv_shmget(key, 0, 0600);
		struct shmid_ds d;
		sv_shmctl(h, (int)draw(6), draw(4) ? (void *)&d : (void *)addr());
		break;
	}
	case 8:
		resize();
		break;
	case 9: {
		int mib[4] = {1, 82, 1, 4 + (int)draw(4)};
		uint32_t len = draw(2) ? draw(400) : 0;
		ev_sysctl(mib, 4, draw(6) ? (void *)m.text : (void *)addr(), &len, 0, 0);
		break;
	}
	case 10: {
		int q = sv_msgget(key, 0600);
		sv_msgctl(q, IPC_RMID, 0);
		break;
	}
	default:
		sv_shmdt((void *)addr());
		break;
	}
}

static int
count_used(int facility, int recsize, uint32_t used)
{
	static char buf[16384];
	int mib[4] = {1, 82, 1, facility};
	uint32_t len = sizeof(buf);
	if (ev_sysctl(mib, 4, buf, &len, 0, 0) != 0)
		return -1;
	const int head = facility == 5 ? 40 : 24;
	int n = 0;
	for (uint32_t off = (uint32_t)head; off + (uint32_t)recsize <= len; off += (uint32_t)recsize) {
		const uint32_t mode = *(uint32_t *)(buf + off + 24);
		const uint32_t qbytes = *(uint32_t *)(buf + off + 40);
		// A queue counts as used when its byte limit is nonzero; the other two tables show it by a
		// flag in the mode word.
		if (facility == 4 ? qbytes != 0 : (mode & used) != 0)
			n++;
	}
	return n;
}

int
main(uint32_t ps_strings)
{
	(void)ps_strings;
	if (ev_open("/dev/console", O_RDWR, 0) == 0) {
		ev_dup2(0, 1);
		ev_dup2(0, 2);
	}
	static const char *const names[6] = {"msgmni", "msgseg", "semmni", "semmns", "semmnu", "shmmni"};
	for (int i = 0; i < 6; i++)
		counts[i] = ipc_node(names[i]);
	int kid = ev_fork();
	rng = kid == 0 ? 0x5eed5eedu : 0x2b7e1516u;
	for (int i = 0; i < ROUNDS; i++) {
		round_of_calls();
		// The board stops a console that stays quiet.
		if (kid != 0 && i % 1000 == 0) {
			out_str("rounds: ");
			out_dec(i);
			out_nl();
			out_flush();
		}
	}
	if (kid == 0)
		sys_exit(0);
	int status = -1;
	// Reaped first, because a living child could still hold attachments and undo entries when the
	// tables are counted.
	ev_wait4(kid, &status, 0, 0);
	out_str("child status: ");
	out_dec(status);
	out_nl();
	// A removed segment lives on until its last detach, so these must go before the count.
	for (int i = 0; i < nattached; i++)
		sv_shmdt(attached[i]);
	for (int k = 0; k < KEYS; k++) {
		sv_msgctl(sv_msgget(100 + k, 0600), IPC_RMID, 0);
		sv_semctl(sv_semget(100 + k, 0, 0600), 0, IPC_RMID, 0);
		sv_shmctl(sv_shmget(100 + k, 0, 0600), IPC_RMID, 0);
	}
	out_str("queues left: ");
	out_dec(count_used(4, 92, 0));
	out_nl();
	out_str("sets left: ");
	out_dec(count_used(5, 56, 01000));
	out_nl();
	out_str("segments left: ");
	out_dec(count_used(6, 76, 04000));
	out_nl();
	out_str("sysvfuzz: done\n");
	out_flush();
	ev_ioctl(1, TIOCDRAIN, 0);
	ev_reboot(RB_HALT, 0);
	sys_exit(0);
}
