// The host's own fork + exec + exit + wait, ROUNDS times, of this same
// program, which told nothing exits at once: the upper bound a user
// knows for starting a process on this machine. Built static, as the
// board's program is, and run as a process of its own, so the loop forks
// a small process and not the benchmark's.
//
//	hostforkexec ROUNDS
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

int
main(int argc, char **argv)
{
	if (argc < 2)
		return 0;
	const int rounds = atoi(argv[1]);
	for (int i = 0; i < rounds; i++) {
		const pid_t pid = fork();
		if (pid == 0) {
			char *args[] = {argv[0], NULL};
			execv("/proc/self/exe", args);
			_exit(127);
		}
		int status = -1;
		if (pid < 0 || waitpid(pid, &status, 0) != pid || status != 0) {
			fprintf(stderr, "hostforkexec: round %d failed\n", i);
			return 1;
		}
	}
	return 0;
}
