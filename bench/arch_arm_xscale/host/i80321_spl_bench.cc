// ns per raise-and-splx pair and per held source run at the splx on the
// i80321's levels (its own over the coprocessor-6 unit), against the
// DE2120's pic levels over the Orion controller on the same loops. The two
// models cannot share an image, so the DE2120 side is a peer executable
// (this file built with SPL_PIC_PEER) that prints its phases' amounts and
// seconds.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/host/benchlib.h"
#include "sim/arm/core.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"
#ifndef SPL_PIC_PEER
#include "sim/soc/i80321/i80321.h"
#endif

void spl_bench_boot(void);
long spl_bench_raise(long n);
long spl_bench_deferred(long n);

namespace {

constexpr double kPhase = 0.5;

double
since(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Rounds of CHUNK calls until a phase has passed; 0 when a round did not
// run its handlers.
long
run_for(long (*fn)(long), long expect, double *seconds)
{
	constexpr long chunk = 100000;
	long calls = 0;
	auto t0 = std::chrono::steady_clock::now();
	do {
		if (fn(chunk) != chunk * expect)
			return 0;
		calls += chunk;
	} while (since(t0) < kPhase);
	*seconds = since(t0);
	return calls;
}

#ifndef SPL_PIC_PEER
sim::i80321::Soc *g_soc;

sim::BoardDesc
board()
{
	sim::BoardDesc b;
	b.name = "i80321-bench";
	b.ram_base = 0xA0000000u;
	b.ram_size = 16u << 20;
	b.attach_devices = [](sim::Machine &m) {
		sim::arm::core_install(m, sim::arm::xscale_config(0x69052e22));
		auto soc = std::make_unique<sim::i80321::Soc>(m, sim::i80321::Config{});
		g_soc = soc.get();
		g_soc->attach();
		m.devices.push_back(std::move(soc));
		m.test_hooks["i80321_assert"] = [](int64_t a) -> int64_t {
			g_soc->set_source((unsigned)(a & 0xff), (a >> 8) & 1);
			return 0;
		};
	};
	return b;
}
#endif

} // namespace

int
main(int argc, char **argv)
{
#ifdef SPL_PIC_PEER
	(void)argc;
	(void)argv;
	sim::machine_create(*sim::board_find("DE2120"));
	spl_bench_boot();
	double rs = 0, ds = 0;
	const long r = run_for(spl_bench_raise, 0, &rs);
	const long d = run_for(spl_bench_deferred, 1, &ds);
	std::printf("%ld %.9f %ld %.9f\n", r, rs, d, ds);
	return r == 0 || d == 0;
#else
	sim::machine_create(board());
	spl_bench_boot();
	double rs = 0, ds = 0;
	const long r = run_for(spl_bench_raise, 0, &rs);
	const long d = run_for(spl_bench_deferred, 1, &ds);
	if (r == 0 || d == 0) {
		std::printf("i80321 spl: handlers did not run\n");
		return 1;
	}
	std::string peer = argv[0];
	peer = peer.substr(0, peer.rfind('/') + 1) + "../bench-peers/bench_i80321_spl_pic_peer";
	(void)argc;
	FILE *f = popen(peer.c_str(), "r");
	long pr = 0, pd = 0;
	double prs = 0, pds = 0;
	const bool ok = f != nullptr && std::fscanf(f, "%ld %lf %ld %lf", &pr, &prs, &pd, &pds) == 4;
	if (f != nullptr)
		pclose(f);
	if (!ok) {
		bench_skipped("i80321 splvm and splx", "the DE2120 peer did not run");
		return 0;
	}
	bench_timed("i80321 splvm and splx", (double)r, rs, "DE2120 pic levels", prs, "ns/pair",
	    true, 1e9, nullptr, (double)pr);
	bench_timed("i80321 held source to its handler at splx", (double)d, ds,
	    "DE2120 pic levels", pds, "ns/interrupt", true, 1e9,
	    "the i80321 re-enables the source and takes it again; the pic layer runs it from its pending set",
	    (double)pd);
	return 0;
#endif
}
