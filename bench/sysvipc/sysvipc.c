// The System V interprocess benchmark: two processes pass a message to and
// fro through one queue (types 1 and 2), then a token through two
// semaphores. Each phase is bracketed by console lines the host times;
// built natively for the host (HOSTED) it times itself.
#ifdef HOSTED
#include "host/sysvipc_host.h"
#else
#include "lib.h"
#include "sysv_calls.h"

int ev_fork(void);
int ev_open(const char *, int, int);
int ev_ioctl(int, uint32_t, void *);
int ev_dup2(int, int);
int ev_reboot(int, const char *);
int ev_wait4(int, int *, int, void *);

// Passed unconverted to sv_semop, so field order and widths must match the System V sembuf:
// number, operation, flags.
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
	// Drains the console first, so the halt can't cut off the last line.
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

// Parent and child must loop equally often, or one blocks forever; 450000 rounds make 900000
// messages.
enum { ROUNDS = 450000 };

// Each process has its own copy after the fork; sizes passed count text only, not type.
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
			// The receive stored 1 here; replying with type 2 keeps the child from taking back its
			// own message.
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
	// Marked before the wait, so the child's exit isn't timed.
	mark("msg", 0);
	child_wait(kid);
	// A queue outlives its processes unless removed.
	rmid_msg(q);
}

static void
semaphores(void)
{
	int s = sv_semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
	// For example, down1 blocks until semaphore 1 is positive, then takes one.
	struct op up0 = {0, 1, 0}, down0 = {0, -1, 0}, up1 = {1, 1, 0}, down1 = {1, -1, 0};
	int kid = child_fork();
	if (kid == 0) {
		for (int i = 0; i < ROUNDS; i++) {
			// Relies on semaphore 0 starting at zero, so the child waits for the parent's up0.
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
	// Descriptor 0 means no console was open yet, so output and error are copied from it.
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
