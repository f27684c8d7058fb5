// Mutex/condition-variable ping-pong: two LWPs of the kernel against two
// host threads with pthread mutexes and condition variables, in one run.

#include <chrono>
#include <cstdio>
#include <pthread.h>

#include "bench/host/benchlib.h"
#include "sim/boards/boards.h"

void sync_bench_boot(void);
long sync_bench_pingpong(long rounds);

namespace {

// Rounds for a phase of over half a second: the host's hand-offs wake a
// thread through its kernel, far slower than ours.
constexpr long kRounds = 6000000;
constexpr long kHostRounds = 150000;

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_cv = PTHREAD_COND_INITIALIZER;
int g_turn;

void *
player(void *arg)
{
	int me = (int)(intptr_t)arg;

	pthread_mutex_lock(&g_lock);
	for (long i = 0; i < kHostRounds; i++) {
		while (g_turn != me)
			pthread_cond_wait(&g_cv, &g_lock);
		g_turn = 1 - me;
		pthread_cond_signal(&g_cv);
	}
	pthread_mutex_unlock(&g_lock);
	return nullptr;
}

double
seconds(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int
main()
{
	sim::machine_create(*sim::board_find("DE2120"));
	sync_bench_boot();
	sync_bench_pingpong(1000); // warm up
	auto t0 = std::chrono::steady_clock::now();
	long switches = sync_bench_pingpong(kRounds);
	double ours = seconds(t0);

	pthread_t a, b;
	t0 = std::chrono::steady_clock::now();
	pthread_create(&a, nullptr, player, (void *)0);
	pthread_create(&b, nullptr, player, (void *)1);
	pthread_join(a, nullptr);
	pthread_join(b, nullptr);
	double peer = seconds(t0);

	fprintf(stderr, "sync_pingpong: %ld switches\n", switches);
	bench_timed("sync_pingpong mutex/condvar hand-offs between kernel LWPs", 2.0 * kRounds, ours,
	    "host pthreads", peer, "hand-offs/s", false, 1,
	    "the host's threads are scheduled by its kernel on several processors",
	    2.0 * kHostRounds);
	return 0;
}
