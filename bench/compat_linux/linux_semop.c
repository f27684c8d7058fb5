// An old-convention Linux ARM program: ROUNDS round trips of a token
// through two semaphores between two processes, each semop through the
// multiplexed IPC row, between the "sem-start" and "sem-done" marks.
#include "linux_sys.h"

enum { NR_ipc = 117, SEMOP = 1, SEMGET = 2, SEMCTL = 3, ROUNDS = 450000 };

static void
say(const char *s)
{
	size_t n = 0;
	while (s[n] != '\0')
		n++;
	(void)L3(NR_write, 1, s, n);
}

static void
semop1(int32_t id, int16_t num, int16_t op)
{
	const int16_t sop[3] = {num, op, 0};
	(void)L6(NR_ipc, SEMOP, id, 1, 0, sop, 0);
}

int
main(void)
{
	const int32_t id = L6(NR_ipc, SEMGET, 0, 2, 01000 | 0600, 0, 0);
	const int32_t kid = L0(NR_fork);
	if (kid == 0) {
		for (int i = 0; i < ROUNDS; i++) {
			semop1(id, 0, -1);
			semop1(id, 1, 1);
		}
		(void)L1(NR_exit_group, 0);
	}
	say("sem-start\n");
	for (int i = 0; i < ROUNDS; i++) {
		semop1(id, 0, 1);
		semop1(id, 1, -1);
	}
	say("sem-done\n");
	(void)L3(NR_wait4, kid, 0, 0);
	const uint32_t word = 0;
	(void)L6(NR_ipc, SEMCTL, id, 0, 0, &word, 0);
	if (L0(NR_getpid) == 1)
		board_halt();
	(void)L1(NR_exit_group, 0);
	return 0;
}
