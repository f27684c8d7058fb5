// The machine core: physical memory behind kernel addresses, the mirror's
// TLB behaviour, device registers, the virtual clock, kernel contexts and
// supervisor data aborts.

#include <sys/mman.h>
#include <sys/resource.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sim/arm/mmu.h"
#include "sim/boards/boards.h"
#include "sim/machine/machine.h"
#include "sim/machine/mirror.h"
#include "sys/hw.h"

namespace {

constexpr uint32_t kL1 = 0x4000;
constexpr uint32_t kL2 = 0x8000;	// one coarse table, 1 KiB aligned

class MachineTest : public testing::Test {
protected:
	void SetUp() override { m_ = &sim::machine_create(*sim::board_find("DE2120")); }
	void TearDown() override { sim::machine_destroy(); }

	void l1(uint32_t va, uint32_t desc) { hw_phys_write(kL1 + (va >> 20) * 4, &desc, 4); }
	void section(uint32_t va, uint32_t pa, uint32_t ap = 1)
	{
		l1(va, (pa & 0xfff00000u) | (ap << 10) | 0x2);
	}
	void mmu_on()
	{
		hw_cp15_write(3, 0, 0, 0, 0x1);
		hw_cp15_write(2, 0, 0, 0, kL1);
		hw_cp15_write(1, 0, 0, 0, hw_cp15_read(1, 0, 0, 0) | 1);
	}
	uint32_t phys32(uint32_t pa)
	{
		uint32_t v;
		hw_phys_read(pa, &v, 4);
		return v;
	}
	void set_phys32(uint32_t pa, uint32_t v) { hw_phys_write(pa, &v, 4); }
	// Maps n sections from base onto the megabyte at 0x00200000, whose
	// pages each begin with their offset in it.
	void sections_onto_one_megabyte(uint32_t base, uint32_t n)
	{
		for (uint32_t s = 0; s < n; s++)
			section(base + (s << 20), 0x00200000u);
		for (uint32_t off = 0; off < (1u << 20); off += 4096)
			set_phys32(0x00200000u + off, off);
	}

	sim::Machine *m_;
};

volatile uint32_t *
kva(uint32_t va)
{
	return (volatile uint32_t *)(uintptr_t)va;
}

TEST_F(MachineTest, one_physical_page_seen_through_two_kernel_addresses)
{
	section(0xC0000000u, 0x00100000u);
	section(0xC0100000u, 0x00100000u);
	// A coarse table mapping one small page onto the same frame.
	l1(0xC0200000u, kL2 | 0x11);
	uint32_t small = 0x00100000u | (3u << 4) | (3u << 6) | (3u << 8) | (3u << 10) | 0x2;
	hw_phys_write(kL2 + 5 * 4, &small, 4);
	mmu_on();

	*kva(0xC0000010u) = 0xdeadbeef;
	EXPECT_EQ(*kva(0xC0100010u), 0xdeadbeefu);
	EXPECT_EQ(*kva(0xC0205010u), 0xdeadbeefu);
	EXPECT_EQ(phys32(0x00100010u), 0xdeadbeefu);
	*kva(0xC0205010u) = 7;
	EXPECT_EQ(*kva(0xC0000010u), 7u);
}

TEST_F(MachineTest, mirror_keeps_a_stale_page_until_the_tlb_is_flushed)
{
	set_phys32(0x00200000u, 0xaaaa);
	set_phys32(0x00300000u, 0xbbbb);
	section(0xC0400000u, 0x00200000u);
	mmu_on();
	EXPECT_EQ(*kva(0xC0400000u), 0xaaaau);

	section(0xC0400000u, 0x00300000u);
	EXPECT_EQ(*kva(0xC0400000u), 0xaaaau) << "no flush yet: the old translation stands";

	hw_cp15_write(8, 0, 7, 1, 0xC0400000u);	// invalidate one entry
	EXPECT_EQ(*kva(0xC0400000u), 0xbbbbu);

	section(0xC0400000u, 0x00200000u);
	hw_cp15_write(8, 0, 7, 0, 0);		// invalidate all
	EXPECT_EQ(*kva(0xC0400000u), 0xaaaau);
}

struct Scratch : sim::Device {
	uint32_t regs[4] = {};
	const char *name() const override { return "scratch"; }
	bool read(uint32_t off, uint32_t width, uint32_t *val) override
	{
		if (off >= sizeof regs || width != 4)
			return false;
		*val = regs[off / 4];
		return true;
	}
	bool write(uint32_t off, uint32_t width, uint32_t val) override
	{
		if (off >= sizeof regs || width != 4)
			return false;
		regs[off / 4] = val;
		return true;
	}
};

TEST_F(MachineTest, registers_reach_their_model_and_unclaimed_addresses_bus_error)
{
	auto *dev = m_->add_device<Scratch>(0x90000000u, 0x10);
	uint64_t t0 = hw_clock_ns();
	EXPECT_EQ(hw_reg_write(0x90000004u, 4, 0x1234), 0);
	uint32_t v = 0;
	EXPECT_EQ(hw_reg_read(0x90000004u, 4, &v), 0);
	EXPECT_EQ(v, 0x1234u);
	EXPECT_EQ(dev->regs[1], 0x1234u);
	EXPECT_GT(hw_clock_ns(), t0) << "register accesses cost virtual time";

	EXPECT_EQ(hw_reg_read(0x90000100u, 4, &v), HW_BUS_ERROR);
	EXPECT_EQ(hw_reg_write(0x90000002u, 2, 1), HW_BUS_ERROR) << "a width the model refuses";
	EXPECT_EQ(m_->bus.bus_errors, 2u);
}

TEST_F(MachineTest, deterministic_clock_runs_events_in_time_order)
{
	std::vector<std::pair<int, uint64_t>> seen;
	auto &c = m_->clock;
	c.schedule(300, [&] { seen.push_back({3, c.now()}); });
	c.schedule(100, [&] {
		seen.push_back({1, c.now()});
		c.schedule(150, [&] { seen.push_back({15, c.now()}); });
	});
	c.schedule(200, [&] { seen.push_back({2, c.now()}); });
	// Events due at one time run in the order they were scheduled.
	c.schedule(200, [&] { seen.push_back({21, c.now()}); });
	c.schedule(200, [&] { seen.push_back({22, c.now()}); });
	uint64_t gone = c.schedule(250, [&] { seen.push_back({99, c.now()}); });
	EXPECT_TRUE(c.cancel(gone));
	c.advance(220);
	ASSERT_EQ(seen.size(), 5u);
	hw_idle();	// nothing pending: jump to the next event
	std::vector<std::pair<int, uint64_t>> want{{1, 100}, {15, 150}, {2, 200}, {21, 200},
	    {22, 200}, {3, 300}};
	EXPECT_EQ(seen, want);
	EXPECT_EQ(hw_clock_ns(), 300u);
}

// Time moved a register access at a time (a few nanoseconds a step) runs
// each event at its own time, whatever came and went ahead of it: one
// scheduled before the first, the first cancelled, one scheduled by an
// event before those still waiting. The next event's time follows.
TEST_F(MachineTest, small_steps_run_each_event_at_its_time_as_the_first_changes)
{
	auto &c = m_->clock;
	std::vector<std::pair<int, uint64_t>> seen;
	c.schedule(100, [&] {
		seen.push_back({1, c.now()});
		c.schedule(105, [&] { seen.push_back({3, c.now()}); });
	});
	EXPECT_EQ(c.next_event(), 100u);
	uint64_t early = c.schedule(40, [&] { seen.push_back({99, c.now()}); });
	c.schedule(60, [&] { seen.push_back({0, c.now()}); });
	EXPECT_EQ(c.next_event(), 40u);
	EXPECT_TRUE(c.cancel(early));
	EXPECT_EQ(c.next_event(), 60u);
	c.schedule(130, [&] { seen.push_back({4, c.now()}); });
	uint32_t v;
	while (c.now() < 140)
		hw_reg_read(0x90000000u, 4, &v);
	std::vector<std::pair<int, uint64_t>> want{{0, 60}, {1, 100}, {3, 105}, {4, 130}};
	ASSERT_EQ(seen.size(), want.size());
	for (size_t i = 0; i < want.size(); i++) {
		EXPECT_EQ(seen[i].first, want[i].first) << "event " << i;
		// Each runs at the access that reaches its time.
		EXPECT_GE(seen[i].second, want[i].second) << "event " << i;
		EXPECT_LT(seen[i].second, want[i].second + m_->reg_cost_ns) << "event " << i;
	}
	EXPECT_EQ(c.next_event(), UINT64_MAX);
}

TEST_F(MachineTest, real_time_clock_follows_the_host_and_orders_events)
{
	m_->clock.reset(sim::Clock::Mode::RealTime);
	std::vector<int> seen;
	uint64_t t0 = hw_clock_ns();
	m_->clock.schedule_in(4000000, [&] { seen.push_back(2); });
	m_->clock.schedule_in(2000000, [&] { seen.push_back(1); });
	while (seen.size() < 2)
		hw_idle();
	EXPECT_EQ(seen, (std::vector<int>{1, 2}));
	EXPECT_GE(hw_clock_ns() - t0, 4000000u);
}

// Reading the host's clock is what a real-time board pays most for at
// each register access and delay pass: one reading decides every event
// due.
TEST_F(MachineTest, real_time_events_due_together_take_one_clock_reading)
{
	m_->clock.reset(sim::Clock::Mode::RealTime);
	int ran = 0;
	uint64_t t0 = hw_clock_ns();
	for (int i = 0; i < 50; i++)
		m_->clock.schedule(t0, [&] { ran++; });
	uint64_t before = m_->clock.host_reads();
	m_->clock.run_due();
	EXPECT_EQ(ran, 50);
	EXPECT_EQ(m_->clock.host_reads() - before, 1u);
}

// A register polled in real time: the host clock is read once per
// kAccessReadEvery accesses, and an event the last reading made due runs
// at the next access.
TEST_F(MachineTest, real_time_register_accesses_share_clock_readings)
{
	m_->clock.reset(sim::Clock::Mode::RealTime);
	const unsigned every = sim::Clock::kAccessReadEvery;
	uint64_t before = m_->clock.host_reads();
	for (unsigned i = 0; i < 4 * every; i++)
		m_->clock.run_due_access();
	EXPECT_EQ(m_->clock.host_reads() - before, 4u);
	bool ran = false;
	m_->clock.schedule(m_->clock.now(), [&] { ran = true; });
	before = m_->clock.host_reads();
	m_->clock.run_due_access();
	EXPECT_TRUE(ran);
	EXPECT_EQ(m_->clock.host_reads(), before);
}

// A driver's polled wait in real time: each pass a short delay, as on the
// board. A completion the device scheduled ends the wait at its time; one
// that never comes ends it at the loop's bound in board time, which short
// delays must not stretch by the host's wake-up latency.
TEST_F(MachineTest, real_time_polled_wait_sees_its_event_and_ends_in_board_time)
{
	m_->clock.reset(sim::Clock::Mode::RealTime);
	bool done = false;
	uint64_t t0 = hw_clock_ns();
	m_->clock.schedule_in(50000, [&] { done = true; });
	int passes = 0;
	while (!done && passes < 100000) {
		hw_delay_ns(1000);
		passes++;
	}
	EXPECT_TRUE(done);
	EXPECT_GE(hw_clock_ns() - t0, 50000u);
	EXPECT_LT(passes, 100000);

	// A bound of 300 ms (100,000 passes of 2 + 1 microseconds). How long it
	// takes in host time depends on the host's load; what must not happen
	// is a sleep per short delay, so the thread gives up the processor of
	// its own accord far fewer times than there are delays.
	const int kPasses = 100000;
	struct rusage r0, r1;
	getrusage(RUSAGE_THREAD, &r0);
	t0 = hw_clock_ns();
	for (int i = 0; i < kPasses; i++) {
		hw_delay_ns(2000);
		hw_delay_ns(1000);
	}
	const uint64_t took = hw_clock_ns() - t0;
	getrusage(RUSAGE_THREAD, &r1);
	EXPECT_GE(took, 3000ull * kPasses);
	EXPECT_LT(r1.ru_nvcsw - r0.ru_nvcsw, kPasses / 100);
}

// The board idle in real time for what it has just set going (a
// transmit engine's start, a peer's answer on a host link) has it within
// tens of microseconds; a host sleep each time would cost the host's
// wake-up latency instead. So such waits end without the thread giving
// up the processor, with a host link watched as a TAP is.
TEST_F(MachineTest, real_time_idle_wait_for_a_near_event_does_not_sleep)
{
	m_->clock.reset(sim::Clock::Mode::RealTime);
	int link[2];
	ASSERT_EQ(pipe(link), 0);
	m_->clock.watch_fd(link[0], [] {});
	const int kWaits = 2000;
	struct rusage r0, r1;
	getrusage(RUSAGE_THREAD, &r0);
	const uint64_t t0 = hw_clock_ns();
	for (int i = 0; i < kWaits; i++) {
		bool done = false;
		m_->clock.schedule_in(20000, [&] { done = true; });
		while (!done)
			hw_idle();
	}
	const uint64_t took = hw_clock_ns() - t0;
	getrusage(RUSAGE_THREAD, &r1);
	m_->clock.unwatch_fd(link[0]);
	close(link[0]);
	close(link[1]);
	EXPECT_GE(took, 20000ull * kWaits);
	EXPECT_LT(r1.ru_nvcsw - r0.ru_nvcsw, kWaits / 10);
}

// A board that starts in deterministic time and goes to real time as
// its first program starts: its clock goes on from where it stood, a wait
// from then on lasts its time on the host's clock instead of jumping, and
// a host link looked at before idle jumps wakes an idle wait as soon as
// the host writes to it.
TEST_F(MachineTest, clock_gone_to_real_time_goes_on_from_its_deterministic_time)
{
	auto &c = m_->clock;
	int link[2];
	ASSERT_EQ(pipe(link), 0);
	int taken = 0;
	c.watch_fd_idle(link[0], [&] {
		char b;
		if (read(link[0], &b, 1) == 1)
			taken++;
	}, [] { return sim::Clock::IdleWait{}; });
	c.advance(30000000000ull);
	c.go_realtime();
	EXPECT_EQ(c.mode(), sim::Clock::Mode::RealTime);
	const uint64_t t0 = hw_clock_ns();
	EXPECT_GE(t0, 30000000000ull);
	EXPECT_LT(t0, 31000000000ull);

	const auto w0 = std::chrono::steady_clock::now();
	bool done = false;
	c.schedule_in(20000000, [&] { done = true; });
	while (!done)
		hw_idle();
	const auto waited = std::chrono::steady_clock::now() - w0;
	EXPECT_GE(waited, std::chrono::milliseconds(20));
	// Not the host's clock since the board began: 30 s of it.
	EXPECT_LT(waited, std::chrono::seconds(10));
	EXPECT_GE(hw_clock_ns() - t0, 20000000u);

	ASSERT_EQ(write(link[1], "x", 1), 1);
	done = false;
	const uint64_t far = c.schedule_in(10000000000ull, [&] { done = true; });
	while (!done && taken == 0)
		hw_idle();
	EXPECT_EQ(taken, 1);
	EXPECT_FALSE(done);
	c.cancel(far);
	c.unwatch_fd(link[0]);
	close(link[0]);
	close(link[1]);
}

// A delay the host preempts anywhere: a one-shot host timer, armed at a
// different offset before each delay, takes the thread away for longer
// than the delay. Wherever that falls, the delay ends; a watcher thread
// fails the test if one has not ended after seconds.
std::atomic<uint64_t> g_delays_done;

void
spin_handler(int)
{
	timespec a, b;
	clock_gettime(CLOCK_MONOTONIC, &a);
	do
		clock_gettime(CLOCK_MONOTONIC, &b);
	while ((b.tv_sec - a.tv_sec) * 1000000000l + (b.tv_nsec - a.tv_nsec) < 5000);
}

TEST_F(MachineTest, real_time_delay_ends_wherever_the_host_preempts_it)
{
	m_->clock.reset(sim::Clock::Mode::RealTime);
	struct sigaction sa = {};
	sa.sa_handler = spin_handler;
	ASSERT_EQ(sigaction(SIGUSR2, &sa, nullptr), 0);
	sigevent ev = {};
	ev.sigev_notify = SIGEV_SIGNAL;
	ev.sigev_signo = SIGUSR2;
	timer_t tid;
	ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &ev, &tid), 0);
	std::atomic<bool> over{false};
	std::thread watcher([&] {
		uint64_t seen = g_delays_done;
		for (int quiet = 0; !over; ) {
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
			if (g_delays_done != seen) {
				seen = g_delays_done;
				quiet = 0;
			} else if (++quiet == 100) {
				fprintf(stderr, "a delay has not ended after 10 s\n");
				abort();
			}
		}
	});
	for (int i = 0; i < 20000; i++) {
		itimerspec it = {};
		it.it_value.tv_nsec = 100 + (i * 7) % 900;
		timer_settime(tid, 0, &it, nullptr);
		hw_delay_ns(1000);
		g_delays_done++;
	}
	over = true;
	watcher.join();
	timer_delete(tid);
	signal(SIGUSR2, SIG_DFL);
	EXPECT_EQ(g_delays_done, 20000u);
}

struct PingPong {
	uint64_t main_ctx[HW_CTX_WORDS];
	uint64_t a_ctx[HW_CTX_WORDS];
	uint64_t b_ctx[HW_CTX_WORDS];
	std::vector<int> trace;
};
PingPong *g_pp;

void
ctx_a(void *arg)
{
	volatile int mine = 100;
	for (int i = 0; i < 3; i++) {
		g_pp->trace.push_back(mine + i);
		hw_ctx_switch(g_pp->a_ctx, g_pp->b_ctx);
	}
	hw_ctx_switch(g_pp->a_ctx, g_pp->main_ctx);
}

void
ctx_b(void *arg)
{
	volatile int mine = 200;
	for (int i = 0;; i++) {
		g_pp->trace.push_back(mine + i);
		hw_ctx_switch(g_pp->b_ctx, g_pp->a_ctx);
	}
}

TEST_F(MachineTest, two_contexts_switch_back_and_forth_on_their_own_kernel_stacks)
{
	section(0xC0000000u, 0x00400000u);
	mmu_on();
	PingPong pp;
	g_pp = &pp;
	hw_ctx_init(pp.a_ctx, (void *)0xC0000000u, 0x8000, ctx_a, nullptr);
	hw_ctx_init(pp.b_ctx, (void *)0xC0008000u, 0x8000, ctx_b, nullptr);
	hw_ctx_switch(pp.main_ctx, pp.a_ctx);
	EXPECT_EQ(pp.trace, (std::vector<int>{100, 200, 101, 201, 102, 202}));
	// The stacks really were the kernel pages.
	EXPECT_NE(pp.a_ctx[0], 0u);
	EXPECT_GE(pp.a_ctx[0], 0xC0000000u);
	EXPECT_LT(pp.a_ctx[0], 0xC0008000u);
}

struct AbortLog {
	uint32_t fsr = 0, far = 0;
	int calls = 0;
};
AbortLog g_abort;

int
map_on_abort(uint32_t fsr, uint32_t far, uint32_t pc)
{
	g_abort.fsr = fsr;
	g_abort.far = far;
	g_abort.calls++;
	uint32_t desc = 0x00500000u | (1u << 10) | 0x2;
	hw_phys_write(kL1 + (far >> 20) * 4, &desc, 4);
	return 0;
}

TEST_F(MachineTest, kernel_fault_resolved_by_the_abort_handler_is_retried)
{
	set_phys32(0x00500010u, 0x600d);
	mmu_on();
	g_abort = {};
	hw_set_kernel_abort(map_on_abort);
	EXPECT_EQ(*kva(0xC0600010u), 0x600du);
	EXPECT_EQ(g_abort.calls, 1);
	EXPECT_EQ(g_abort.fsr & 0xf, (uint32_t)sim::arm::FSR_TRANS_SECT);
	EXPECT_EQ(g_abort.fsr & sim::arm::FSR_WNR, 0u);
	EXPECT_EQ(g_abort.far, 0xC0600010u);
	EXPECT_EQ(hw_cp15_read(6, 0, 0, 0), 0xC0600010u);

	// A write fault reports its direction.
	*kva(0xC0700020u) = 5;
	EXPECT_EQ(g_abort.calls, 2);
	EXPECT_NE(g_abort.fsr & sim::arm::FSR_WNR, 0u);
	EXPECT_EQ(phys32(0x00500020u), 5u);
}

int
refuse_abort(uint32_t, uint32_t, uint32_t)
{
	return 1;
}

TEST_F(MachineTest, unresolved_kernel_fault_is_fatal)
{
	mmu_on();
	hw_set_kernel_abort(refuse_abort);
	EXPECT_DEATH((void)*kva(0xC0800000u), "unresolved kernel data abort at 0xc0800000");
}

struct Line : sim::Device {
	sim::Machine *m;
	explicit Line(sim::Machine *mm) : m(mm) {}
	const char *name() const override { return "line"; }
	bool read(uint32_t, uint32_t, uint32_t *v) override { *v = 0; return true; }
	bool write(uint32_t, uint32_t, uint32_t val) override
	{
		m->set_irq(val != 0);
		return true;
	}
};

int g_irqs;

void
irq_entry(void *)
{
	g_irqs++;
	hw_reg_write(0x91000000u, 4, 0);	// the handler quiets its source
}

TEST_F(MachineTest, irq_is_taken_at_delivery_points_only_when_unmasked)
{
	m_->add_device<Line>(0x91000000u, 4, m_);
	hw_set_entry(HW_EXC_IRQ, irq_entry);
	g_irqs = 0;
	hw_reg_write(0x91000000u, 4, 1);
	EXPECT_EQ(g_irqs, 0) << "IRQ is masked at reset";
	hw_cpsr_set_if(HW_PSR_I, 0);
	EXPECT_EQ(g_irqs, 1);
	hw_reg_write(0x91000000u, 4, 1);	// the access itself is a delivery point
	EXPECT_EQ(g_irqs, 2);
}

std::vector<int> g_taken;

void
fiq_entry(void *)
{
	g_taken.push_back(HW_EXC_FIQ);
	sim::Machine::current()->set_fiq(false);
}

void
irq_quiet_entry(void *)
{
	g_taken.push_back(HW_EXC_IRQ);
	sim::Machine::current()->set_irq(false);
}

// Each input is taken at a register access exactly when its own status
// bit lets it through, the other's bit whatever it is; with both pending
// and both let through, FIQ comes first.
TEST_F(MachineTest, each_input_is_taken_at_an_access_only_through_its_own_mask)
{
	hw_set_entry(HW_EXC_FIQ, fiq_entry);
	hw_set_entry(HW_EXC_IRQ, irq_quiet_entry);
	const struct {
		bool irq, fiq;
		uint32_t masked;	// of I and F
		std::vector<int> taken;
	} cases[] = {
		{true, false, HW_PSR_I | HW_PSR_F, {}},
		{true, false, HW_PSR_F, {HW_EXC_IRQ}},
		{true, false, HW_PSR_I, {}},
		{false, true, HW_PSR_I | HW_PSR_F, {}},
		{false, true, HW_PSR_I, {HW_EXC_FIQ}},
		{false, true, HW_PSR_F, {}},
		{true, true, 0, {HW_EXC_FIQ, HW_EXC_IRQ}},
		{true, true, HW_PSR_F, {HW_EXC_IRQ}},
		{true, true, HW_PSR_I, {HW_EXC_FIQ}},
	};
	for (size_t i = 0; i < std::size(cases); i++) {
		const auto &c = cases[i];
		m_->cpu.cpsr = (m_->cpu.cpsr & ~(uint32_t)(HW_PSR_I | HW_PSR_F)) | c.masked;
		m_->set_irq(c.irq);
		m_->set_fiq(c.fiq);
		g_taken.clear();
		uint32_t v;
		hw_reg_read(0x90000000u, 4, &v);
		EXPECT_EQ(g_taken, c.taken) << "case " << i;
		m_->set_irq(false);
		m_->set_fiq(false);
	}
}

TEST_F(MachineTest, pending_word_follows_the_core_inputs_whatever_the_mask)
{
	EXPECT_EQ(hw_intr_pending, 0u);
	m_->set_irq(true);
	EXPECT_EQ(hw_intr_pending, HW_PENDING_IRQ) << "IRQ is masked at reset, yet asserted";
	m_->set_fiq(true);
	EXPECT_EQ(hw_intr_pending, HW_PENDING_IRQ | HW_PENDING_FIQ);
	m_->set_irq(false);
	EXPECT_EQ(hw_intr_pending, HW_PENDING_FIQ);
	// A new machine starts with its inputs low.
	m_ = &sim::machine_create(*sim::board_find("DE2120"));
	EXPECT_EQ(hw_intr_pending, 0u);
}

} // namespace

namespace {

uint64_t g_kmain[HW_CTX_WORDS], g_kctx[HW_CTX_WORDS];
uint32_t g_kread;

void
fault_on_kernel_stack(void *)
{
	g_kread = *kva(0xC0600010u);
	hw_ctx_switch(g_kctx, g_kmain);
}

TEST_F(MachineTest, kernel_fault_taken_on_a_kernel_stack_is_resolved)
{
	// LWPs run on stacks in the kernel range, already mirrored when they
	// fault: the abort record goes on that stack.
	section(0xC0000000u, 0x00400000u);
	set_phys32(0x00500010u, 0x5eed);
	mmu_on();
	g_abort = {};
	hw_set_kernel_abort(map_on_abort);
	hw_ctx_init(g_kctx, (void *)0xC0000000u, 0x8000, fault_on_kernel_stack, nullptr);
	hw_ctx_switch(g_kmain, g_kctx);
	EXPECT_EQ(g_kread, 0x5eedu);
	EXPECT_EQ(g_abort.calls, 1);
}

TEST_F(MachineTest, single_entry_flush_leaves_other_small_pages_stale)
{
	// Two small pages of one coarse table; both entries change, only one
	// is invalidated.
	set_phys32(0x00200000u, 0xa0);
	set_phys32(0x00201000u, 0xa1);
	set_phys32(0x00300000u, 0xb0);
	set_phys32(0x00301000u, 0xb1);
	l1(0xC0200000u, kL2 | 0x11);
	auto small = [](uint32_t pa) { return pa | (0xffu << 4) | 0x2; };
	set_phys32(kL2 + 0 * 4, small(0x00200000u));
	set_phys32(kL2 + 1 * 4, small(0x00201000u));
	mmu_on();
	EXPECT_EQ(*kva(0xC0200000u), 0xa0u);
	EXPECT_EQ(*kva(0xC0201000u), 0xa1u);

	set_phys32(kL2 + 0 * 4, small(0x00300000u));
	set_phys32(kL2 + 1 * 4, small(0x00301000u));
	hw_cp15_write(8, 0, 7, 1, 0xC0200000u);
	EXPECT_EQ(*kva(0xC0200000u), 0xb0u);
	EXPECT_EQ(*kva(0xC0201000u), 0xa1u) << "its entry was not invalidated";
}

} // namespace

namespace {

int
clobber_and_map(uint32_t fsr, uint32_t far, uint32_t pc)
{
	// What a kernel handler may freely change: caller-saved registers,
	// the flags, the vector registers and the SSE control word.
	uint32_t csr = 0x7f80;
	asm volatile("movq $-1, %%rdx\n\tmovq $-1, %%r8\n\tmovq $-1, %%r11\n\t"
		     "pcmpeqd %%xmm1, %%xmm1\n\tpcmpeqd %%xmm9, %%xmm9\n\t"
		     "ldmxcsr %0\n\tclc\n\tstd\n\tcld"
		     :
		     : "m"(csr)
		     : "rdx", "r8", "r11", "xmm1", "xmm9", "cc");
	return map_on_abort(fsr, far, pc);
}

TEST_F(MachineTest, resolved_kernel_fault_resumes_with_every_register_restored)
{
	mmu_on();
	g_abort = {};
	set_phys32(0x00500010u, 0x77);
	hw_set_kernel_abort(clobber_and_map);
	uint64_t out[6] = {};
	uint32_t csr = 0;
	asm volatile("movq $0x1234, %%rdx\n\t"
		     "movq $0x5678, %%r8\n\t"
		     "movq $0x9abc, %%r11\n\t"
		     "movq %%rdx, %%xmm1\n\t"
		     "movq %%r8, %%xmm9\n\t"
		     "stc\n\t"
		     "movl (%[addr]), %%eax\n\t"
		     "setc %%cl\n\t"
		     "movzbq %%cl, %%rcx\n\t"
		     "movq %%rcx, 0(%[out])\n\t"
		     "movq %%rdx, 8(%[out])\n\t"
		     "movq %%r8, 16(%[out])\n\t"
		     "movq %%r11, 24(%[out])\n\t"
		     "movq %%xmm1, 32(%[out])\n\t"
		     "movq %%xmm9, 40(%[out])\n\t"
		     "stmxcsr %[csr]"
		     : [csr] "=m"(csr)
		     : [addr] "r"((uintptr_t)0xC0600010u), [out] "r"(out)
		     : "rax", "rcx", "rdx", "r8", "r11", "xmm1", "xmm9", "memory", "cc");
	EXPECT_EQ(g_abort.calls, 1);
	EXPECT_EQ(out[0], 1u) << "carry";
	EXPECT_EQ(out[1], 0x1234u);
	EXPECT_EQ(out[2], 0x5678u);
	EXPECT_EQ(out[3], 0x9abcu);
	EXPECT_EQ(out[4], 0x1234u);
	EXPECT_EQ(out[5], 0x5678u);
	EXPECT_EQ(csr & 0x6000, 0u) << "rounding mode";
}

} // namespace

namespace {

int
make_section_writable(uint32_t fsr, uint32_t far, uint32_t pc)
{
	g_abort.fsr = fsr;
	g_abort.far = far;
	g_abort.calls++;
	uint32_t desc = 0x00500000u | (1u << 10) | (3u << 5) | 0x2;
	hw_phys_write(kL1 + (far >> 20) * 4, &desc, 4);
	hw_cp15_write(8, 0, 7, 1, far);
	return 0;
}

TEST_F(MachineTest, write_to_a_mirrored_read_only_section_is_a_section_permission_fault)
{
	// AP 0 with the S bit: the kernel may read, not write.
	section(0xC0900000u, 0x00500000u, 0);
	l1(0xC0900000u, 0x00500000u | (3u << 5) | 0x2);
	hw_cp15_write(3, 0, 0, 0, 1u << 6);	// domain 3 client
	hw_cp15_write(2, 0, 0, 0, kL1);
	hw_cp15_write(1, 0, 0, 0, hw_cp15_read(1, 0, 0, 0) | sim::arm::CTRL_S | 1);
	g_abort = {};
	hw_set_kernel_abort(make_section_writable);
	EXPECT_EQ(*kva(0xC0900040u), 0u);
	EXPECT_EQ(g_abort.calls, 0);
	*kva(0xC0900040u) = 9;
	EXPECT_EQ(g_abort.calls, 1);
	EXPECT_EQ(g_abort.fsr & 0xff, (uint32_t)sim::arm::FSR_PERM_SECT | (3u << 4));
	EXPECT_EQ(phys32(0x00500040u), 9u);
}

} // namespace

namespace {

TEST_F(MachineTest, time_passing_inside_an_event_runs_the_events_it_makes_due)
{
	auto &c = m_->clock;
	std::vector<std::pair<int, uint64_t>> seen;
	c.schedule(100, [&] {
		seen.push_back({1, c.now()});
		hw_delay_ns(50);	// a driver's delay inside a device event
		seen.push_back({2, c.now()});
	});
	c.schedule(120, [&] { seen.push_back({3, c.now()}); });
	c.advance(200);
	std::vector<std::pair<int, uint64_t>> want{{1, 100}, {2, 150}, {3, 150}};
	EXPECT_EQ(seen, want);
	EXPECT_EQ(hw_clock_ns(), 200u);
}

} // namespace

namespace {

constexpr uint32_t kL1b = 0x10000;	// a second first-level table

TEST_F(MachineTest, table_base_write_keeps_mirrored_translations_until_invalidated)
{
	set_phys32(0x00200000u, 0xaaaa);
	set_phys32(0x00300000u, 0xbbbb);
	section(0xC0400000u, 0x00200000u);
	mmu_on();
	EXPECT_EQ(*kva(0xC0400000u), 0xaaaau);

	// The same page remapped in a new table, the base rewritten.
	uint32_t desc = 0x00300000u | (1u << 10) | 0x2;
	hw_phys_write(kL1b + (0xC0400000u >> 20) * 4, &desc, 4);
	hw_cp15_write(2, 0, 0, 0, kL1b);
	EXPECT_EQ(*kva(0xC0400000u), 0xaaaau) << "no invalidate: the old frame";
	hw_cp15_write(8, 0, 7, 0, 0);
	EXPECT_EQ(*kva(0xC0400000u), 0xbbbbu);
}

TEST_F(MachineTest, page_removed_and_invalidated_faults_on_the_next_access)
{
	set_phys32(0x00200010u, 0xaaaa);
	set_phys32(0x00500010u, 0x5555);
	section(0xC0600000u, 0x00200000u);
	mmu_on();
	EXPECT_EQ(*kva(0xC0600010u), 0xaaaau);
	l1(0xC0600000u, 0);
	hw_cp15_write(8, 0, 7, 1, 0xC0600000u);
	g_abort = {};
	hw_set_kernel_abort(map_on_abort);
	EXPECT_EQ(*kva(0xC0600010u), 0x5555u);
	EXPECT_EQ(g_abort.calls, 1);
	EXPECT_EQ(g_abort.fsr & 0xf, (uint32_t)sim::arm::FSR_TRANS_SECT);
}

int
grant_domain_0(uint32_t fsr, uint32_t far, uint32_t)
{
	g_abort.fsr = fsr;
	g_abort.far = far;
	g_abort.calls++;
	hw_cp15_write(3, 0, 0, 0, 0x1);
	return 0;
}

TEST_F(MachineTest, domain_change_rechecks_held_entries_from_their_own_bits)
{
	set_phys32(0x00200000u, 0xaaaa);
	section(0xC0400000u, 0x00200000u);	// domain 0
	mmu_on();
	EXPECT_EQ(*kva(0xC0400000u), 0xaaaau);

	// The tables move the section to domain 1, without an invalidate;
	// domain 0 becomes no-access, domain 1 a client.
	l1(0xC0400000u, 0x00200000u | (1u << 10) | (1u << 5) | 0x2);
	g_abort = {};
	hw_set_kernel_abort(grant_domain_0);
	hw_cp15_write(3, 0, 0, 0, 0x4);
	EXPECT_EQ(*kva(0xC0400000u), 0xaaaau);
	EXPECT_EQ(g_abort.calls, 1) << "the held entry is in domain 0";
	EXPECT_EQ(g_abort.fsr & 0xff, (uint32_t)sim::arm::FSR_DOMAIN_SECT);

	// Manager access of domain 0 lifts the AP check of the held entry.
	l1(0xC0500000u, 0x00300000u | (0u << 10) | 0x2);	// AP 0: no kernel write
	hw_cp15_write(1, 0, 0, 0, hw_cp15_read(1, 0, 0, 0) | sim::arm::CTRL_S);
	EXPECT_EQ(*kva(0xC0500000u), 0u);
	hw_cp15_write(3, 0, 0, 0, 0x3);
	*kva(0xC0500000u) = 7;
	EXPECT_EQ(phys32(0x00300000u), 7u);
	EXPECT_EQ(g_abort.calls, 1);
}

TEST_F(MachineTest, mirror_holds_a_bounded_number_of_pages_and_evicts_the_oldest)
{
	// More sections than the mirror has entries for pages, all onto one
	// megabyte of memory.
	constexpr uint32_t kBase = 0xC1000000u;
	constexpr uint32_t kPagesTouched = sim::Mirror::kEntries + 512;
	uint32_t sections = (kPagesTouched + 255) / 256;
	sections_onto_one_megabyte(kBase, sections);
	mmu_on();
	for (uint32_t p = 0; p < kPagesTouched; p++)
		ASSERT_EQ(*kva(kBase + (p << 12)), (p << 12) & 0xfffffu) << p;
	EXPECT_EQ(m_->mirror().entries(), sim::Mirror::kEntries);

	// The first pages were pushed out: changing their tables reaches
	// them without an invalidate, while a recent one stays stale.
	set_phys32(0x00300000u, 0xbbbb);
	section(kBase, 0x00300000u);
	uint32_t last = kBase + ((kPagesTouched - 1) << 12);
	section(last, 0x00300000u);
	EXPECT_EQ(*kva(kBase), 0xbbbbu) << "evicted, walked again";
	EXPECT_EQ(*kva(last), ((kPagesTouched - 1) << 12) & 0xfffffu) << "still held";
	EXPECT_EQ(m_->mirror().entries(), sim::Mirror::kEntries);
}

TEST_F(MachineTest, mirror_full_of_pages_that_cannot_merge_stays_within_the_host_limit)
{
	// Every other page of each section: no two mirrored pages are
	// neighbours, so each is a host mapping of its own with the reserved
	// range split around it, the most host mappings a full mirror makes;
	// enough of them that as many pushed-out pages keep a closed mapping.
	constexpr uint32_t kBase = 0xC1000000u;
	constexpr uint32_t kMost = sim::Mirror::kEntries + sim::Mirror::kGhosts;
	uint32_t sections = (kMost + 127) / 128 + 1;
	sections_onto_one_megabyte(kBase, sections);
	mmu_on();
	for (uint32_t s = 0; s < sections; s++)
		for (uint32_t off = 0; off < (1u << 20); off += 8192)
			ASSERT_EQ(*kva(kBase + (s << 20) + off), off) << s;
	EXPECT_EQ(m_->mirror().entries(), sim::Mirror::kEntries);

	uint32_t in_range = 0;
	FILE *maps = fopen("/proc/self/maps", "r");
	ASSERT_NE(maps, nullptr);
	unsigned long lo, hi;
	char line[512];
	while (fgets(line, sizeof line, maps) != nullptr)
		if (sscanf(line, "%lx-%lx", &lo, &hi) == 2 && lo >= sim::kKernelBase &&
		    hi <= sim::kKernelEnd)
			in_range++;
	fclose(maps);
	EXPECT_GT(in_range, sim::Mirror::kEntries);
	EXPECT_LE(in_range, 2 * kMost + 1);
}

// A page whose entry was invalidated and changed, or removed and put
// back, shows what its tables give at the next access, however the
// mirror kept the page meanwhile.
struct RefillCase {
	const char *what;
	uint32_t then_pa;	// the frame mapped after the invalidate
	bool removed_between;	// the entry was absent for one access first
};

class PageRefill : public MachineTest, public testing::WithParamInterface<RefillCase> {};

TEST_P(PageRefill, shows_the_tables_at_the_next_access)
{
	const RefillCase &rc = GetParam();
	auto small = [](uint32_t pa) { return pa | (0xffu << 4) | 0x2; };
	constexpr uint32_t kVa = 0xC0200000u;
	set_phys32(0x00200000u, 0xa0);
	set_phys32(0x00300000u, 0xb0);
	l1(kVa, kL2 | 0x11);
	set_phys32(kL2, small(0x00200000u));
	mmu_on();
	for (int round = 0; round < 3; round++) {
		ASSERT_EQ(*kva(kVa), 0xa0u) << round;
		*kva(kVa + 4) = 0x40 + round;
		EXPECT_EQ(phys32(0x00200004u), 0x40u + round) << round;
		if (rc.removed_between) {
			set_phys32(kL2, 0);
			hw_cp15_write(8, 0, 7, 1, kVa);
			g_abort = {};
			hw_set_kernel_abort(map_on_abort);
			EXPECT_EQ(*kva(kVa), phys32(0x00500000u)) << "the handler mapped a section";
			EXPECT_EQ(g_abort.calls, 1);
			hw_set_kernel_abort(nullptr);
			l1(kVa, kL2 | 0x11);
			hw_cp15_write(8, 0, 7, 1, kVa);
		}
		set_phys32(kL2, small(rc.then_pa));
		hw_cp15_write(8, 0, 7, 1, kVa);
		EXPECT_EQ(*kva(kVa), phys32(rc.then_pa)) << round;
		*kva(kVa + 8) = 0x80 + round;
		EXPECT_EQ(phys32(rc.then_pa + 8), 0x80u + round) << round;
		set_phys32(kL2, small(0x00200000u));
		hw_cp15_write(8, 0, 7, 1, kVa);
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, PageRefill,
    testing::Values(RefillCase{"same_frame", 0x00200000u, false},
	RefillCase{"other_frame", 0x00300000u, false},
	RefillCase{"same_frame_after_removal", 0x00200000u, true},
	RefillCase{"other_frame_after_removal", 0x00300000u, true}),
    [](const testing::TestParamInfo<RefillCase> &i) { return std::string(i.param.what); });

// A window page re-pointed at another frame for each use, as the pager's
// and the page cache's windows are: each use costs the mapping of its
// frame and the closing at its invalidate, however many uses there are.
TEST_F(MachineTest, window_used_over_and_over_costs_two_host_calls_a_use)
{
	auto small = [](uint32_t pa) { return pa | (0xffu << 4) | 0x2; };
	constexpr uint32_t kVa = 0xC0200000u;
	const uint32_t frames[2] = {0x00200000u, 0x00300000u};
	set_phys32(frames[0], 0xa0);
	set_phys32(frames[1], 0xb0);
	l1(kVa, kL2 | 0x11);
	mmu_on();
	constexpr uint32_t kUses = 3 * sim::Mirror::kGhosts;
	uint64_t before = 0;
	for (uint32_t u = 0; u < kUses; u++) {
		if (u == kUses / 2)
			before = m_->mirror().host_calls();
		set_phys32(kL2, small(frames[u & 1]));
		ASSERT_EQ(*kva(kVa), 0xa0u + 0x10 * (u & 1)) << u;
		set_phys32(kL2, 0);
		hw_cp15_write(8, 0, 7, 1, kVa);
	}
	EXPECT_LE(m_->mirror().host_calls() - before, 2u * (kUses - kUses / 2));
}

} // namespace

#include "sim/dev/uart16550.h"

namespace {

// The console UART of the board, its registers at a stride of 4.
constexpr uint32_t kUart = 0xF1012000u;
constexpr uint32_t kLsr = kUart + 5 * 4;

uint32_t
uart_read(uint32_t pa)
{
	uint32_t v = 0;
	EXPECT_EQ(hw_reg_read(pa, 1, &v), 0);
	return v;
}

// 115200 baud from the 166 MHz clock, eight data bits, FIFOs on.
void
uart_setup()
{
	hw_reg_write(kUart + 3 * 4, 1, 0x80);
	hw_reg_write(kUart + 0 * 4, 1, 90);
	hw_reg_write(kUart + 1 * 4, 1, 0);
	hw_reg_write(kUart + 3 * 4, 1, 0x03);
	hw_reg_write(kUart + 2 * 4, 1, 0x01);
}

TEST_F(MachineTest, polling_the_line_status_waits_out_a_byte_in_a_few_reads)
{
	uart_setup();
	sim::Uart16550 *u = sim::console_uart(*m_);
	ASSERT_NE(u, nullptr);
	const uint64_t t = u->char_time_ns();
	ASSERT_GT(t, 100 * m_->reg_cost_ns) << "a byte outlasts many polls";

	// Two bytes: the first shifts out at once, the second waits in the
	// FIFO, so the holding register is empty when the first is sent.
	hw_reg_write(kUart, 1, 'a');
	hw_reg_write(kUart, 1, 'b');
	const uint64_t start = hw_clock_ns();
	int polls = 0;
	while (!(uart_read(kLsr) & sim::Uart16550::LSR_THRE))
		polls++;
	EXPECT_LE(polls, 4);
	const uint64_t took = hw_clock_ns() - start;
	EXPECT_GE(took, t - 4 * m_->reg_cost_ns);
	EXPECT_LE(took, t + 4 * m_->reg_cost_ns) << "the wait ends when the byte is sent";
	while (!(uart_read(kLsr) & sim::Uart16550::LSR_TEMT))
		continue;
	EXPECT_EQ(m_->console_out, "ab");
}

// The last bytes a program writes before a reset are still in the
// transmitter when it resets; the host sees them.
TEST_F(MachineTest, a_reset_puts_what_the_console_transmitter_holds_on_the_line)
{
	struct Reset {
		std::string out;
	};
	uart_setup();
	for (const char *p = "rebooting...\r"; *p != '\0'; p++) {
		while (!(uart_read(kLsr) & sim::Uart16550::LSR_THRE))
			continue;
		hw_reg_write(kUart, 1, (uint8_t)*p);
	}
	m_->on_reset = [this](uint32_t) { throw Reset{m_->console_out}; };
	std::string seen;
	try {
		hw_reset(HW_RESET_WARM);
	} catch (const Reset &r) {
		seen = r.out;
	}
	EXPECT_EQ(seen, "rebooting...\r");
}

TEST_F(MachineTest, a_read_that_ends_a_poll_costs_one_access)
{
	uart_setup();
	hw_reg_write(kUart, 1, 'a');
	hw_reg_write(kUart, 1, 'b');
	// Loops that end on what they read: one read each, the value the
	// same every time, and nothing is skipped for them.
	const uint64_t start = hw_clock_ns();
	for (int i = 0; i < 2; i++)
		EXPECT_FALSE(uart_read(kLsr) & sim::Uart16550::LSR_THRE);
	uint32_t scr = kUart + 7 * 4;
	hw_reg_write(scr, 1, 0x5a);
	for (int i = 0; i < 2; i++)
		EXPECT_FALSE(uart_read(kLsr) & sim::Uart16550::LSR_THRE);
	EXPECT_EQ(hw_clock_ns() - start, 5 * m_->reg_cost_ns);
}

} // namespace

namespace {

// After a whole invalidate the TLB holds nothing: a table store, even
// without another invalidate, is what the next access walks; that access
// fills the entry again, and a later store goes unseen until invalidated.
struct StoreCase {
	const char *what;
	bool second_level;	// the store changes a small page, else a section
	bool through_window;	// a kernel store onto the table, else a physical write
};

class TableStoreAfterFlush : public MachineTest,
			     public testing::WithParamInterface<StoreCase> {};

TEST_P(TableStoreAfterFlush, is_seen_by_the_next_access_only)
{
	const StoreCase &sc = GetParam();
	// The tables themselves are reachable at 0xC0000000.
	section(0xC0000000u, 0x00000000u);
	constexpr uint32_t kVa = 0xC0400000u;
	set_phys32(0x00200000u, 0xaaaa);
	set_phys32(0x00300000u, 0xbbbb);
	set_phys32(0x00310000u, 0xcccc);
	auto small = [](uint32_t pa) { return pa | (0xffu << 4) | 0x2; };
	uint32_t desc_pa;
	uint32_t map_b, map_c;
	if (sc.second_level) {
		l1(kVa, kL2 | 0x11);
		desc_pa = kL2;
		set_phys32(desc_pa, small(0x00200000u));
		map_b = small(0x00300000u);
		map_c = small(0x00310000u);
	} else {
		section(kVa, 0x00200000u);
		desc_pa = kL1 + (kVa >> 20) * 4;
		map_b = 0x00300000u | (1u << 10) | 0x2;
		map_c = 0x00400000u | (1u << 10) | 0x2;
		set_phys32(0x00400000u, 0xcccc);
	}
	auto store = [&](uint32_t v) {
		if (sc.through_window)
			*kva(0xC0000000u + desc_pa) = v;
		else
			set_phys32(desc_pa, v);
	};
	mmu_on();
	EXPECT_EQ(*kva(kVa), 0xaaaau);
	EXPECT_EQ(*kva(0xC0000000u + desc_pa) & 3, 2u) << "the table is readable there";

	hw_cp15_write(8, 0, 7, 0, 0);	// invalidate all
	EXPECT_EQ(m_->mirror().held(), 0u);
	EXPECT_GT(m_->mirror().entries(), 0u) << "what the tables still give stays mapped";
	store(map_b);
	EXPECT_EQ(phys32(desc_pa), map_b);
	EXPECT_EQ(*kva(kVa), 0xbbbbu) << "nothing held: the store is walked";

	store(map_c);
	EXPECT_EQ(*kva(kVa), 0xbbbbu) << "held again since the last access";
	hw_cp15_write(8, 0, 7, 0, 0);
	EXPECT_EQ(*kva(kVa), 0xccccu);
}

INSTANTIATE_TEST_SUITE_P(Cases, TableStoreAfterFlush,
    testing::Values(StoreCase{"section_by_physical_write", false, false},
	StoreCase{"section_by_store", false, true},
	StoreCase{"page_by_physical_write", true, false},
	StoreCase{"page_by_store", true, true}),
    [](const testing::TestParamInfo<StoreCase> &i) { return std::string(i.param.what); });

} // namespace

namespace {

TEST_F(MachineTest, table_cleared_by_one_string_store_after_a_flush_faults_on_the_next_access)
{
	section(0xC0000000u, 0x00000000u);	// the tables, reachable
	constexpr uint32_t kVa = 0xC0400000u;
	set_phys32(0x00200000u, 0xa0);
	set_phys32(0x00201000u, 0xa1);
	set_phys32(0x00501000u, 0x5555);
	l1(kVa, kL2 | 0x11);
	auto small = [](uint32_t pa) { return pa | (0xffu << 4) | 0x2; };
	set_phys32(kL2 + 0 * 4, small(0x00200000u));
	set_phys32(kL2 + 1 * 4, small(0x00201000u));
	mmu_on();
	EXPECT_EQ(*kva(kVa), 0xa0u);
	EXPECT_EQ(*kva(kVa + 0x1000), 0xa1u);
	hw_cp15_write(8, 0, 7, 0, 0);

	// The whole coarse table zeroed by one repeated store.
	void *dst = (void *)(uintptr_t)(0xC0000000u + kL2);
	size_t n = 1024;
	asm volatile("rep stosb" : "+D"(dst), "+c"(n) : "a"(0) : "memory");
	EXPECT_EQ(phys32(kL2), 0u);
	EXPECT_EQ(phys32(kL2 + 1020), 0u);

	g_abort = {};
	hw_set_kernel_abort(map_on_abort);
	EXPECT_EQ(*kva(kVa + 0x1000), 0x5555u) << "the handler mapped a section instead";
	EXPECT_EQ(g_abort.calls, 1);
	EXPECT_EQ(g_abort.fsr & 0xf, (uint32_t)sim::arm::FSR_TRANS_PAGE);
}

} // namespace

namespace {

TEST_F(MachineTest, table_page_stored_to_many_times_after_a_flush_shows_each_store)
{
	section(0xC0000000u, 0x00000000u);	// the tables, reachable
	constexpr uint32_t kVa = 0xC0400000u;
	auto small = [](uint32_t pa) { return pa | (0xffu << 4) | 0x2; };
	l1(kVa, kL2 | 0x11);
	for (uint32_t p = 0; p < 4; p++) {
		set_phys32(0x00200000u + p * 0x1000, 0xa0 + p);
		set_phys32(0x00300000u + p * 0x1000, 0xb0 + p);
		set_phys32(kL2 + p * 4, small(0x00200000u + p * 0x1000));
	}
	mmu_on();
	for (uint32_t p = 0; p < 4; p++)
		ASSERT_EQ(*kva(kVa + p * 0x1000), 0xa0 + p);
	hw_cp15_write(8, 0, 7, 0, 0);

	// Each page is moved by a store of its own, many stores between, all
	// through the window onto the table; none is invalidated.
	volatile uint32_t *table = kva(0xC0000000u + kL2);
	for (uint32_t p = 0; p < 4; p++) {
		for (uint32_t k = 0; k < 100; k++)
			table[200] = k;
		table[p] = small(0x00300000u + p * 0x1000);
		EXPECT_EQ(*kva(kVa + p * 0x1000), 0xb0 + p) << p;
	}
}

// Stores beside a table page's latent entries drop them all at once,
// their pages closed a run at a time: each dropped page walks its tables
// again at its next access (a cleared one faults), while a page held
// amid them stays as it was.
TEST_F(MachineTest, latent_pages_dropped_together_each_walk_again)
{
	section(0xC0000000u, 0x00000000u);	// the tables, reachable
	constexpr uint32_t kVa = 0xC0400000u;
	constexpr uint32_t kPages = 8, kHeld = 4, kCleared = 6;
	auto small = [](uint32_t pa) { return pa | (0xffu << 4) | 0x2; };
	l1(kVa, kL2 | 0x11);
	for (uint32_t p = 0; p < kPages; p++) {
		set_phys32(0x00200000u + p * 0x1000, 0xa0 + p);
		set_phys32(0x00300000u + p * 0x1000, 0xb0 + p);
		set_phys32(kL2 + p * 4, small(0x00200000u + p * 0x1000));
	}
	set_phys32(0x00340000u, 0xc4);
	set_phys32(0x00500000u + kCleared * 0x1000, 0x5555);
	mmu_on();
	for (uint32_t p = 0; p < kPages; p++)
		ASSERT_EQ(*kva(kVa + p * 0x1000), 0xa0 + p);
	hw_cp15_write(8, 0, 7, 0, 0);

	// One page moved and used again: held, the rest latent around it.
	volatile uint32_t *table = kva(0xC0000000u + kL2);
	table[kHeld] = small(0x00340000u);
	ASSERT_EQ(*kva(kVa + kHeld * 0x1000), 0xc4u);
	for (uint32_t k = 0; k < 100; k++)
		table[200] = k;
	EXPECT_EQ(m_->mirror().held(), m_->mirror().entries()) << "the latent entries went";

	// Unwatched now: changed without a store the mirror sees.
	for (uint32_t p = 0; p < kPages; p++)
		if (p != kHeld)
			set_phys32(kL2 + p * 4, p == kCleared ? 0 : small(0x00300000u + p * 0x1000));
	set_phys32(kL2 + kHeld * 4, small(0x00300000u + kHeld * 0x1000));
	EXPECT_EQ(*kva(kVa + kHeld * 0x1000), 0xc4u) << "held until invalidated";
	for (uint32_t p = 0; p < kPages; p++) {
		if (p != kHeld && p != kCleared) {
			EXPECT_EQ(*kva(kVa + p * 0x1000), 0xb0 + p) << p;
		}
	}
	g_abort = {};
	hw_set_kernel_abort(map_on_abort);
	EXPECT_EQ(*kva(kVa + kCleared * 0x1000), 0x5555u) << "the handler mapped a section";
	EXPECT_EQ(g_abort.calls, 1);
	EXPECT_EQ(g_abort.fsr & 0xf, (uint32_t)sim::arm::FSR_TRANS_PAGE);
	EXPECT_EQ(g_abort.far, kVa + kCleared * 0x1000);
}

} // namespace

namespace {

// Stores of every shape the fault handler makes itself, into a
// second-level table after a whole invalidate: each moves a small page
// (bits 31:12 of its descriptor) from 0x002xx000 to 0x003xx000.
TEST_F(MachineTest, stores_of_each_width_into_a_table_after_a_flush_are_seen)
{
	section(0xC0000000u, 0x00000000u);	// the tables, reachable
	constexpr uint32_t kVa = 0xC0400000u;
	auto small = [](uint32_t pa) { return pa | (0xffu << 4) | 0x2; };
	l1(kVa, kL2 | 0x11);
	for (uint32_t p = 0; p < 4; p++) {
		set_phys32(0x00200000u + p * 0x1000, 0xa0 + p);
		set_phys32(0x00300000u + p * 0x1000, 0xb0 + p);
		set_phys32(kL2 + p * 4, small(0x00200000u + p * 0x1000));
	}
	set_phys32(kL2 - 4, 0x12345678);	// the last word of the page before
	mmu_on();
	for (uint32_t p = 0; p < 4; p++)
		ASSERT_EQ(*kva(kVa + p * 0x1000), 0xa0 + p);
	hw_cp15_write(8, 0, 7, 0, 0);

	uintptr_t t = 0xC0000000u + kL2;
	// Page 0: eight bytes from the page before, the last four in the table.
	uint64_t both = (uint64_t)small(0x00300000u) << 32 | 0x9abcdef0u;
	asm volatile("movq %0, -4(%1)" : : "r"(both), "r"(t) : "memory");
	// Page 1: the byte of bits 23:16, from a high byte register.
	asm volatile("movb %%ah, 6(%0)" : : "r"(t), "a"(0x3000u) : "memory");
	// Page 2: the halfword of bits 31:16, an immediate.
	asm volatile("movw $0x0030, 10(%0)" : : "r"(t) : "memory");
	// Page 3: the word, an immediate through an index register.
	asm volatile("movl %1, (%0,%2,4)" : : "r"(t), "i"(small(0x00303000u)), "r"(3ul) : "memory");

	EXPECT_EQ(phys32(kL2 - 4), 0x9abcdef0u);
	for (uint32_t p = 0; p < 4; p++) {
		EXPECT_EQ(phys32(kL2 + p * 4), small(0x00300000u + p * 0x1000)) << p;
		EXPECT_EQ(*kva(kVa + p * 0x1000), 0xb0 + p) << p;
	}
}

} // namespace

namespace {

TEST_F(MachineTest, table_base_write_after_a_flush_is_walked_by_the_next_access)
{
	constexpr uint32_t kOther = 0x10000;	// a second first-level table
	set_phys32(0x00200000u, 0xaaaa);
	set_phys32(0x00300000u, 0xbbbb);
	section(0xC0400000u, 0x00200000u);
	section(0xC0500000u, 0x00200000u);
	mmu_on();
	EXPECT_EQ(*kva(0xC0400000u), 0xaaaau);
	EXPECT_EQ(*kva(0xC0500000u), 0xaaaau);
	hw_cp15_write(8, 0, 7, 0, 0);

	// The other table agrees on one section and not on the other.
	uint32_t same = 0x00200000u | (1u << 10) | 0x2, moved = 0x00300000u | (1u << 10) | 0x2;
	hw_phys_write(kOther + (0xC0400000u >> 20) * 4, &moved, 4);
	hw_phys_write(kOther + (0xC0500000u >> 20) * 4, &same, 4);
	hw_cp15_write(2, 0, 0, 0, kOther);
	EXPECT_EQ(*kva(0xC0400000u), 0xbbbbu) << "nothing held: the new table is walked";
	EXPECT_EQ(*kva(0xC0500000u), 0xaaaau);
	hw_cp15_write(2, 0, 0, 0, kL1);
	EXPECT_EQ(*kva(0xC0400000u), 0xbbbbu) << "held since that access";
}

} // namespace

namespace {

// The mirror's own walk reads descriptors straight from RAM; it must give
// what the core's walker gives for every kind of descriptor.
TEST_F(MachineTest, mirror_walk_agrees_with_the_core_walker)
{
	constexpr uint32_t kFine = 0xC000;	// 4 KiB aligned
	const uint32_t l1s[] = {
	    0,					// no mapping
	    0x00300000u | (2u << 10) | (3u << 5) | 0xe,	// section, cached
	    kL2 | (5u << 5) | 0x11,		// coarse table
	    kFine | (7u << 5) | 0x13,		// fine table
	    0xF0000000u | 0x11,			// coarse table outside RAM
	};
	const uint32_t l2s[] = {
	    0,
	    0x00400000u | (0xe4u << 4) | 0x2,	// small, four subpage APs
	    0x00410000u | (0x1bu << 4) | 0x5,	// large
	    0x00420000u | (2u << 4) | 0x3,		// tiny (a fault in a coarse table)
	    0x00430000u | (0xffu << 4) | 0xa,	// small, one AP
	};
	for (uint32_t i = 0; i < 5; i++)
		l1(0xC0000000u + (i << 20), l1s[i]);
	for (uint32_t i = 0; i < 256; i++)
		set_phys32(kL2 + i * 4, l2s[i % 5]);
	for (uint32_t i = 0; i < 1024; i++)
		set_phys32(kFine + i * 4, l2s[i % 5]);
	auto rd = [this](uint32_t a, uint32_t *v) { return m_->ram.read32(a, v); };
	uint32_t checked = 0;
	for (uint32_t mib = 0; mib < 5; mib++) {
		for (uint32_t off = 0; off < 0x18000; off += 0x400 + 4) {
			uint32_t va = 0xC0000000u + (mib << 20) + off;
			sim::arm::Translation a, b;
			uint32_t fa = sim::arm::walk(rd, kL1, va, &a);
			uint32_t fb = sim::mirror_walk(m_->ram, kL1, va, &b);
			ASSERT_EQ(fa, fb) << std::hex << va;
			if (fa != 0)
				continue;
			checked++;
			EXPECT_EQ(a.pa, b.pa) << std::hex << va;
			EXPECT_EQ(a.page_pa, b.page_pa) << std::hex << va;
			EXPECT_EQ(a.size, b.size) << std::hex << va;
			EXPECT_EQ(a.ap, b.ap) << std::hex << va;
			EXPECT_EQ(a.domain, b.domain) << std::hex << va;
			EXPECT_EQ(a.kind, b.kind) << std::hex << va;
			EXPECT_EQ(a.l1desc, b.l1desc) << std::hex << va;
			EXPECT_EQ(a.l2desc, b.l2desc) << std::hex << va;
			EXPECT_EQ(a.l2pa, b.l2pa) << std::hex << va;
			EXPECT_EQ(a.cacheable, b.cacheable) << std::hex << va;
			EXPECT_EQ(a.bufferable, b.bufferable) << std::hex << va;
		}
	}
	EXPECT_GT(checked, 100u);
}

// A host page is one protection: a kernel page whose subpages differ in
// their rights cannot be mirrored, whichever table holds it; one whose
// subpages agree, or a large page, can.
TEST_F(MachineTest, kernel_page_with_differing_subpage_rights_is_fatal)
{
	constexpr uint32_t kFine = 0xC000;
	set_phys32(0x00400000u, 0x44);
	set_phys32(0x00410000u, 0x41);
	l1(0xC0000000u, kL2 | 0x11);
	l1(0xC0100000u, kFine | 0x13);
	set_phys32(kL2 + 0 * 4, 0x00400000u | (0x55u << 4) | 0x2);	// AP 1 in all four
	set_phys32(kL2 + 1 * 4, 0x00400000u | (0x57u << 4) | 0x2);	// the first differs
	set_phys32(kL2 + 2 * 4, 0x00400000u | (0x75u << 4) | 0x2);	// the last differs
	set_phys32(kL2 + 16 * 4, 0x00410000u | (0x1bu << 4) | 0x1);	// large, APs by 16 KiB
	for (uint32_t k = 0; k < 4; k++) {
		set_phys32(kFine + k * 4, 0x00400000u | (1u << 4) | 0x3);	// tiny, all AP 1
		set_phys32(kFine + (4 + k) * 4, 0x00400000u | (0x55u << 4) | 0x2);
		set_phys32(kFine + (8 + k) * 4, 0x00400000u | ((k == 2 ? 0xaau : 0x55u) << 4) | 0x2);
	}
	mmu_on();
	EXPECT_EQ(*kva(0xC0000000u), 0x44u);
	EXPECT_EQ(*kva(0xC0010000u), 0x41u);
	EXPECT_EQ(*kva(0xC0101000u), 0x44u);
	EXPECT_DEATH((void)*kva(0xC0001000u), "differing subpage permissions");
	EXPECT_DEATH((void)*kva(0xC0002c00u), "differing subpage permissions");
	EXPECT_DEATH((void)*kva(0xC0102000u), "differing subpage permissions");
}

// Latent entries in megabytes far apart, three tables switched between
// many times; a kernel descriptor changed in a table that is not in force,
// by a physical write and by a store through a kernel window, shows at the
// next switch to that table, and the others' pages stay as they were.
TEST_F(MachineTest, kernel_descriptor_changed_in_another_table_shows_after_the_switch)
{
	constexpr uint32_t kB = 0x10000, kC = 0x14000;
	const uint32_t vas[] = {0xC0400000u, 0xC4100000u, 0xFF000000u};
	set_phys32(0x00200000u, 0xaaaa);
	set_phys32(0x00300000u, 0xbbbb);
	uint32_t tables_at = 0x00000000u | (1u << 10) | 0x2;	// the tables, reachable
	uint32_t same = 0x00200000u | (1u << 10) | 0x2, moved = 0x00300000u | (1u << 10) | 0x2;
	for (uint32_t t : {kL1, kB, kC}) {
		set_phys32(t + (0xC0000000u >> 20) * 4, tables_at);
		for (uint32_t va : vas)
			set_phys32(t + (va >> 20) * 4, same);
	}
	mmu_on();
	for (uint32_t va : vas)
		ASSERT_EQ(*kva(va), 0xaaaau);
	hw_cp15_write(8, 0, 7, 0, 0);
	for (int round = 0; round < 4; round++) {
		for (uint32_t t : {kB, kC, kL1}) {
			hw_cp15_write(2, 0, 0, 0, t);
			for (uint32_t va : vas)
				ASSERT_EQ(*kva(va), 0xaaaau) << round;
		}
	}

	set_phys32(kB + (vas[1] >> 20) * 4, moved);
	set_phys32(kB + (vas[2] >> 20) * 4, moved);
	hw_cp15_write(2, 0, 0, 0, kC);
	for (uint32_t va : vas)
		EXPECT_EQ(*kva(va), 0xaaaau);
	hw_cp15_write(2, 0, 0, 0, kB);
	EXPECT_EQ(*kva(vas[0]), 0xaaaau);
	EXPECT_EQ(*kva(vas[1]), 0xbbbbu) << "changed by a physical write";
	EXPECT_EQ(*kva(vas[2]), 0xbbbbu);

	hw_cp15_write(2, 0, 0, 0, kL1);
	hw_cp15_write(8, 0, 7, 0, 0);
	for (uint32_t va : vas)
		ASSERT_EQ(*kva(va), 0xaaaau);
	hw_cp15_write(8, 0, 7, 0, 0);
	*kva(0xC0000000u + kC + (vas[0] >> 20) * 4) = moved;
	hw_cp15_write(2, 0, 0, 0, kB);
	EXPECT_EQ(*kva(vas[0]), 0xaaaau);
	hw_cp15_write(2, 0, 0, 0, kC);
	EXPECT_EQ(*kva(vas[0]), 0xbbbbu) << "changed by a store through the window";
	EXPECT_EQ(*kva(vas[1]), 0xaaaau);
	EXPECT_EQ(*kva(vas[2]), 0xaaaau);
}

} // namespace

namespace {

// A script typed at the console while the board does not read it (a
// loaded host holding a real-time board, here simply time passing with
// the FIFO off) waits for room: every byte arrives, in order, none is
// lost to an overrun.
TEST_F(MachineTest, console_input_waits_for_room_instead_of_overrunning)
{
	uart_setup();
	hw_reg_write(kUart + 2 * 4, 1, 0x00);	// FIFO off: one byte of room
	sim::Uart16550 *u = sim::console_uart(*m_);
	ASSERT_NE(u, nullptr);
	for (char c : std::string("halt\n"))
		m_->console_in.push_back(c);
	ASSERT_TRUE(m_->console_in_ready);
	m_->console_in_ready();
	std::string got;
	for (int i = 0; i < 5; i++) {
		m_->clock.advance(20 * u->char_time_ns());
		ASSERT_TRUE(uart_read(kLsr) & sim::Uart16550::LSR_DR) << "byte " << i;
		EXPECT_FALSE(uart_read(kLsr) & sim::Uart16550::LSR_OE) << "byte " << i;
		got.push_back((char)uart_read(kUart));
	}
	EXPECT_EQ(got, "halt\n");
}

} // namespace

// A machine its owner destroys (a test's, between cases) ends its run as
// an image's end does: what the models asked to run at the end runs once,
// before they are gone.
TEST(MachineEnd, destroying_the_machine_runs_its_end_once)
{
	int runs = 0;
	sim::Machine &m = sim::machine_create(*sim::board_find("DE2120"));
	m.at_end.push_back([&runs] { runs++; });
	m.at_end.push_back([&runs] { runs += 10; });
	EXPECT_EQ(runs, 0);
	sim::machine_destroy();
	EXPECT_EQ(runs, 11);
	sim::machine_destroy();
	EXPECT_EQ(runs, 11);
}

// Memory is populated on a thread of its own while the machine already
// runs: what the machine writes meanwhile, ahead of the populating thread
// and behind it, is what the memory holds after.
TEST(PhysMemPopulate, bytes_written_while_memory_is_populated_stay)
{
	constexpr uint32_t kSize = 512u << 20;
	const int fd = memfd_create("physmem-test", MFD_CLOEXEC);
	ASSERT_GE(fd, 0);
	const int keep = dup(fd);
	sim::PhysMem ram;
	ram.create(0x10000000u, kSize, fd);
	const uint32_t at[] = {0, 4096, kSize / 2, kSize - 4096, kSize - 8};
	for (uint32_t off : at) {
		const uint64_t v = 0x5a5a000000000000ull | off;
		memcpy(ram.host(0x10000000u + off), &v, sizeof v);
	}
	ram.wait_populated();
	ram.destroy();
	for (uint32_t off : at) {
		uint64_t v = 0;
		ASSERT_EQ(pread(keep, &v, sizeof v, off), (ssize_t)sizeof v);
		EXPECT_EQ(v, 0x5a5a000000000000ull | off) << "offset " << off;
	}
	close(keep);
}
