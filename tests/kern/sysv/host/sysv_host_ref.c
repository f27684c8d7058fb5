// The board test's checks where the host's own System V IPC is the
// reference: the same calls through the host's C library, printing the
// board test's line names with what the host answers. Left out where this
// system differs from the host on purpose: an empty operation array (the
// host refuses it), the ten undo entries and the 2048-byte queues.
#include <errno.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>

// Runs message queue, semaphore and shared memory calls on the host and prints one named number
// per check. Results pass through rc, which turns a failure into a negative error in this system's
// numbering, so the output can be compared line by line. The checks run in sequence and build on
// what earlier ones left in the queue, set or segment. Both send and the receives use the one
// buffer m.
static struct {
	long type;
	char text[2100];
} m;

static void
line(const char *what, int v)
{
	printf("%s: %d\n", what, v);
}

// The host's error numbers in this system's numbering.
static int
ours(int e)
{
	switch (e) {
	case EAGAIN:
		return 35;
	case ENOMSG:
		return 83;
	case EIDRM:
		return 82;
	default:
		return e;	// the two agree below 35
	}
}

// Reads errno, so it must wrap the call directly, before anything else can change it.
static int
rc(int r)
{
	return r < 0 ? -ours(errno) : r;
}

static int
send(int q, long type, const char *text, int n, int flags)
{
	m.type = type;
	for (int i = 0; i < n; i++)
		m.text[i] = text ? text[i] : 'x';
	return rc(msgsnd(q, &m, (size_t)n, flags));
}

// An exit status carries only 8 bits, so children exit with the positive error number and the
// parent negates it where needed.
static int
child_status(int kid)
{
	int status = -1;
	waitpid(kid, &status, 0);
	return WEXITSTATUS(status);
}

static void
sleep_ms(int ms)
{
	struct timespec t = {0, ms * 1000000L};
	nanosleep(&t, 0);
}

int
main(void)
{
	int q = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
	line("send empty", send(q, 9, 0, 0, 0));
	m.type = 0;
	line("receive empty", rc((int)msgrcv(q, &m, 100, 0, 0)));
	line("empty type", (int)m.type);
	line("type 0", send(q, 0, "a", 1, 0));
	send(q, 1, 0, 2048, 0);
	// The refused receive leaves the message queued. The truncating one then returns 100 and
	// removes the whole message, so the third finds nothing.
	line("short buffer", rc((int)msgrcv(q, &m, 100, 0, IPC_NOWAIT)));
	line("truncated", rc((int)msgrcv(q, &m, 100, 0, IPC_NOWAIT | MSG_NOERROR)));
	line("empty no wait", rc((int)msgrcv(q, &m, 100, 0, IPC_NOWAIT)));
	send(q, 7, "s", 1, 0);
	send(q, 3, "t", 1, 0);
	send(q, 1, "u", 1, 0);
	send(q, 1, "v", 1, 0);
	// Of types 7, 3, 1 and 1, -5 picks the lowest type up to 5, the oldest first: u, then v, then
	// t. The printed number joins type and letter, so u gives 1 * 1000 + 117 = 1117.
	msgrcv(q, &m, 10, -5, 0);
	line("type -5", (int)m.type * 1000 + m.text[0]);
	msgrcv(q, &m, 10, -5, 0);
	line("type -5 again", (int)m.type * 1000 + m.text[0]);
	msgrcv(q, &m, 10, -5, 0);
	line("type -5 third", (int)m.type * 1000 + m.text[0]);
	line("type -5 none left", rc((int)msgrcv(q, &m, 10, -5, IPC_NOWAIT)));
	msgrcv(q, &m, 10, 7, 0);
	line("type 7", (int)m.type * 1000 + m.text[0]);
	int kid = fork();
	// The child leaves through _exit so that it does not flush its copy of the parent's buffered
	// output.
	if (kid == 0)
		_exit(-rc((int)msgrcv(q, &m, 10, 0, 0)));
	// Gives the child time to fall asleep in msgrcv before the queue is removed.
	sleep_ms(50);
	line("remove", rc(msgctl(q, IPC_RMID, 0)));
	line("sleeping receiver", -child_status(kid));

	int s = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
	line("sem setval", rc(semctl(s, 0, SETVAL, 1)));
	// The first decrement could go ahead, but the second fails on a value of 0. The array applies
	// whole or not at all, so semaphore 0 keeps its 1.
	struct sembuf two[2] = {{0, -1, 0}, {1, -1, IPC_NOWAIT}};
	line("sem no wait", rc(semop(s, two, 2)));
	line("sem value 0", semctl(s, 0, GETVAL));
	line("sem value 1", semctl(s, 1, GETVAL));
	semctl(s, 0, SETVAL, 3);
	kid = fork();
	if (kid == 0) {
		struct sembuf t = {0, -1, SEM_UNDO};
		_exit(-rc(semop(s, &t, 1)));
	}
	line("sem undo child", child_status(kid));
	line("sem undo given back", semctl(s, 0, GETVAL));
	semctl(s, 1, SETVAL, 1);
	kid = fork();
	if (kid == 0) {
		// 1 + 2 - 3 leaves 0. Undoing the +2 at exit would give -2, which stops at 0.
		struct sembuf up = {1, 2, SEM_UNDO}, down = {1, -3, 0};
		int a = semop(s, &up, 1), b = semop(s, &down, 1);
		_exit(a == 0 && b == 0 ? 0 : 1);
	}
	line("sem undo clamp child", child_status(kid));
	line("sem undo clamped at 0", semctl(s, 1, GETVAL));
	line("sem setval -1", rc(semctl(s, 0, SETVAL, -1)));
	line("sem setval 32768", rc(semctl(s, 0, SETVAL, 32768)));
	line("sem setval 32767", rc(semctl(s, 0, SETVAL, 32767)));
	semctl(s, 0, IPC_RMID);

	int s1 = shmget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
	struct shmid_ds hd;
	shmctl(s1, IPC_STAT, &hd);
	line("shm size", (int)hd.shm_segsz);
	volatile char *a1 = shmat(s1, 0, 0);
	// Only one byte was asked for, but memory is mapped in whole pages.
	a1[4095] = 7;
	line("shm last byte of the page", a1[4095]);
	line("shm detach", rc(shmdt((const void *)a1)));
	line("shm detach again", rc(shmdt((const void *)a1)));
	line("shm unaligned", shmat(s1, (const void *)(a1 + 1), 0) == (void *)-1 ? -ours(errno) : 0);
	volatile char *r1 = shmat(s1, (const void *)(a1 + 1), SHM_RND);
	line("shm rounded down", r1 == a1);
	line("shm kept contents", r1[4095]);
	shmdt((const void *)r1);
	line("shm remove", rc(shmctl(s1, IPC_RMID, 0)));
	int k1 = shmget(0x5a17, 4096, IPC_CREAT | 0600);
	volatile int *ka = shmat(k1, 0, 0);
	ka[0] = 42;
	line("shm remove attached", rc(shmctl(k1, IPC_RMID, 0)));
	line("shm still usable", ka[0]);
	// Removal took the key away from the old segment even though it is still attached, so the same
	// key creates a new one.
	int k2 = shmget(0x5a17, 4096, IPC_CREAT | 0600);
	line("shm new segment for the key", k2 >= 0 && k2 != k1);
	line("shm last detach", rc(shmdt((const void *)ka)));
	shmctl(k2, IPC_RMID, 0);
	return 0;
}
