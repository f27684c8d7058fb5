// The host side of the System V benchmark: the host's own calls under the
// names the board program uses, and its own timing.
#ifndef SYSVIPC_HOST_H
#define SYSVIPC_HOST_H
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/wait.h>

struct op {
	unsigned short num;
	short op, flg;
};
#define sv_msgget msgget
#define sv_msgsnd msgsnd
#define sv_msgrcv msgrcv
#define sv_semget semget
#define sv_semop(id, ops, n) semop(id, (struct sembuf *)(ops), n)
static int rmid_msg(int q) { return msgctl(q, IPC_RMID, 0); }
static int rmid_sem(int s) { return semctl(s, 0, IPC_RMID); }
static int child_fork(void) { return fork(); }
static void child_wait(int kid) { waitpid(kid, 0, 0); }
static void leave(int code) { exit(code); }
static struct timespec t0;
static void
mark(const char *name, int start)
{
	struct timespec t1;
	if (start) {
		clock_gettime(CLOCK_MONOTONIC, &t0);
		return;
	}
	clock_gettime(CLOCK_MONOTONIC, &t1);
	printf("%s-us %ld\n", name,
	    (long)((t1.tv_sec - t0.tv_sec) * 1000000 + (t1.tv_nsec - t0.tv_nsec) / 1000));
	fflush(stdout);
}
#endif
