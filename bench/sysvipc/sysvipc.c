// The System V interprocess benchmark: two processes pass a message to and
// fro through one queue (types 1 and 2), then a token through two
// semaphores. Each phase is bracketed by console lines the host times;
// built natively for the host (HOSTED) it times itself.
#ifdef HOSTED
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
#else
#include "lib.h"
#include "sysv_calls.h"

int ev_fork(void);
int ev_open(const char *, int, int);
int ev_ioctl(int, uint32_t, void *);
int ev_dup2(int, int);
int ev_reboot(int, const char *);
int ev_wait4(int, int *, int, void *);

struct op {
	uint16_t num;
	int16_t op, flg;
};
static int rmid_msg(int q) { return sv_msgctl(q, IPC_RMID, 0); }
static int rmid_sem(int s) { return sv_semctl(s, 0, IPC_RMID, 0); }
static int child_fork(void) { return ev_fork(); }
static void child_wait(int kid) { ev_wait4(kid, 0, 0, 0); }
static void
leave(int code)
{
	ev_ioctl(1, 0x2000745eu, 0);
	ev_reboot(8, 0);
	sys_exit(code);
}
static void
mark(const char *name, int start)
{
	out_str(name);
	out_str(start ? "-start\n" : "-done\n");
	out_flush();
}
#define IPC_PRIVATE 0
#endif

enum { ROUNDS = 20000 };

static struct {
	long type;
	char text[64];
} m;

static void
messages(void)
{
	int q = sv_msgget(IPC_PRIVATE, IPC_CREAT | 0600);
	int kid = child_fork();
	if (kid == 0) {
		for (int i = 0; i < ROUNDS; i++) {
			sv_msgrcv(q, &m, sizeof(m.text), 1, 0);
			m.type = 2;
			sv_msgsnd(q, &m, sizeof(m.text), 0);
		}
#ifdef HOSTED
		_exit(0);
#else
		sys_exit(0);
#endif
	}
	mark("msg", 1);
	for (int i = 0; i < ROUNDS; i++) {
		m.type = 1;
		sv_msgsnd(q, &m, sizeof(m.text), 0);
		sv_msgrcv(q, &m, sizeof(m.text), 2, 0);
	}
	mark("msg", 0);
	child_wait(kid);
	rmid_msg(q);
}

static void
semaphores(void)
{
	int s = sv_semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
	struct op up0 = {0, 1, 0}, down0 = {0, -1, 0}, up1 = {1, 1, 0}, down1 = {1, -1, 0};
	int kid = child_fork();
	if (kid == 0) {
		for (int i = 0; i < ROUNDS; i++) {
			sv_semop(s, &down0, 1);
			sv_semop(s, &up1, 1);
		}
#ifdef HOSTED
		_exit(0);
#else
		sys_exit(0);
#endif
	}
	mark("sem", 1);
	for (int i = 0; i < ROUNDS; i++) {
		sv_semop(s, &up0, 1);
		sv_semop(s, &down1, 1);
	}
	mark("sem", 0);
	child_wait(kid);
	rmid_sem(s);
}

#ifdef HOSTED
int
main(void)
#else
int
main(uint32_t ps_strings)
#endif
{
#ifndef HOSTED
	(void)ps_strings;
	if (ev_open("/dev/console", 2, 0) == 0) {
		ev_dup2(0, 1);
		ev_dup2(0, 2);
	}
#endif
	messages();
	semaphores();
	leave(0);
	return 0;
}
