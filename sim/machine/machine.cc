#include "sim/machine/machine.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include "sim/machine/mirror.h"
#include "sys/hw.h"

namespace sim {

namespace {

uint64_t
host_mono_ns()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}
} // namespace

// ---- Bus ----

void
Bus::attach(uint32_t base, uint32_t size, Device *dev)
{
	auto it = std::lower_bound(windows_.begin(), windows_.end(), base,
	    [](const Window &w, uint32_t b) { return w.base < b; });
	if (it != windows_.end() && it->base == base)
		*it = Window{base, size, dev};
	else
		windows_.insert(it, Window{base, size, dev});
	last_ = &kNoWindow;
}

Device *
Bus::find_slow(uint32_t pa, uint32_t *off)
{
	auto it = std::upper_bound(windows_.begin(), windows_.end(), pa,
	    [](uint32_t a, const Window &w) { return a < w.base; });
	if (it == windows_.begin())
		return nullptr;
	--it;
	if (pa - it->base >= it->size)
		return nullptr;
	last_ = &*it;
	*off = pa - it->base;
	return it->dev;
}

int
Bus::read(uint32_t pa, uint32_t width, uint32_t *val)
{
	uint32_t off;
	accesses++;
	Device *d = find(pa, &off);
	if (d == nullptr || !d->read(off, width, val)) {
		bus_errors++;
		*val = 0xffffffffu;
		return HW_BUS_ERROR;
	}
	return 0;
}

int
Bus::write(uint32_t pa, uint32_t width, uint32_t val)
{
	uint32_t off;
	accesses++;
	Device *d = find(pa, &off);
	if (d == nullptr || !d->write(off, width, val)) {
		bus_errors++;
		return HW_BUS_ERROR;
	}
	return 0;
}

// ---- Physical memory ----

void
PhysMem::create(uint32_t base, uint32_t size, int fd)
{
	if (fd >= 0) {
		fd_ = fd;
		fcntl(fd_, F_SETFD, FD_CLOEXEC);
	} else {
		fd_ = memfd_create("zorvex-ram", MFD_CLOEXEC);
	}
	if (fd_ < 0 || ftruncate(fd_, size) != 0) {
		perror("zorvex: physical memory");
		abort();
	}
	void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
	if (p == MAP_FAILED) {
		perror("zorvex: physical memory map");
		abort();
	}
	host_ = (uint8_t *)p;
	base_ = base;
	size_ = size;
	// Its signals stay the machine thread's: the thread starts with them
	// all blocked.
	if (populating_.joinable()) {
		stop_populating_ = true;
		populating_.join();
	}
	sigset_t all, old;
	sigfillset(&all);
	pthread_sigmask(SIG_SETMASK, &all, &old);
	stop_populating_ = false;
	populating_ = std::thread([this] { populate(); });
	pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Allocated through the memory object, not through the mapping: the
// host then takes no lock of the process's address space, which the
// mirror's host calls need (populating the mapping made a boot five times
// as long). An allocation leaves what a page holds as it is, so the
// machine may use its memory meanwhile; its first touch of a page is then
// only the mapping of a page that exists.
void
PhysMem::populate()
{
	setpriority(PRIO_PROCESS, (id_t)gettid(), 19);
	constexpr uint32_t kStep = 2u << 20;
	for (uint32_t off = 0; off < size_ && !stop_populating_; off += kStep) {
		const uint32_t len = size_ - off < kStep ? size_ - off : kStep;
		if (fallocate(fd_, 0, (off_t)off, (off_t)len) != 0)
			return;
	}
}

void
PhysMem::destroy()
{
	if (populating_.joinable()) {
		stop_populating_ = true;
		populating_.join();
	}
	if (host_)
		munmap(host_, size_);
	if (fd_ >= 0)
		close(fd_);
	host_ = nullptr;
	fd_ = -1;
}

bool
PhysMem::read32(uint32_t pa, uint32_t *val) const
{
	if ((pa & 3) || !contains(pa, 4))
		return false;
	memcpy(val, host(pa), 4);
	return true;
}

// ---- Clock ----

void
Clock::reset(Mode mode)
{
	mode_ = mode;
	now_ = 0;
	access_unread_ = 0;
	rt_origin_ = host_mono_ns();
	// Real time waits for events a character time apart: the host's
	// default timer slack would make each of them late.
	if (mode == Mode::RealTime)
		prctl(PR_SET_TIMERSLACK, 1UL);
	events_.clear();
	next_t_ = UINT64_MAX;
	fds_.clear();
}

void
Clock::go_realtime()
{
	if (mode_ == Mode::RealTime)
		return;
	publish();
	rt_origin_ = host_mono_ns() - now_;
	access_unread_ = 0;
	prctl(PR_SET_TIMERSLACK, 1UL);
	for (auto &f : idle_fds_)
		fds_[f.first] = std::move(f.second.fn);
	idle_fds_.clear();
	mode_ = Mode::RealTime;
}

uint64_t
Clock::now()
{
	if (mode_ == Mode::RealTime) {
		host_reads_++;
		uint64_t t = host_mono_ns() - rt_origin_;
		if (t > now_)
			now_ = t;
	}
	return now_;
}

uint64_t
Clock::schedule(uint64_t t, Event fn)
{
	uint64_t id = next_id_++;
	events_.emplace(t, Pending{id, std::move(fn)});
	if (t < next_t_)
		next_t_ = t;
	return id;
}

bool
Clock::cancel(uint64_t id)
{
	for (auto it = events_.begin(); it != events_.end(); ++it) {
		if (it->second.id == id) {
			events_.erase(it);
			first_changed();
			return true;
		}
	}
	return false;
}

void
Clock::run_due()
{
	run_due_by(now());
}

// A board polling a register reads it far more often than its events
// fall due, and the host clock reading cost more than the access itself;
// an event seen a few accesses late is still seen in the same poll.
void
Clock::run_due_access()
{
	if (mode_ == Mode::RealTime && ++access_unread_ < kAccessReadEvery) {
		if (next_t_ <= now_)
			run_due_by(now_);
		return;
	}
	access_unread_ = 0;
	run_due();
}

// In real time, t is the one host reading of this pass: the events due by
// it run, and those falling due while they run wait for the next pass.
// Deterministic time moves only when an event advances it, so each event
// is compared with the time as it stands.
void
Clock::run_due_by(uint64_t t)
{
	if (running_due_)
		return;
	// An answer the host sent before a timer fell due is taken before the
	// timer runs: a board the host kept from running for a while must not
	// retransmit, or give up, with the answer waiting unread.
	if (mode_ == Mode::RealTime && !fds_.empty() && !events_.empty() &&
	    events_.begin()->first <= t)
		poll_fds_now();
	running_due_ = true;
	for (;;) {
		auto it = events_.begin();
		if (it == events_.end() || it->first > (mode_ == Mode::RealTime ? t : now_))
			break;
		Event fn = std::move(it->second.fn);
		events_.erase(it);
		first_changed();
		fn();
	}
	running_due_ = false;
}

void
Clock::advance(uint64_t dt)
{
	if (mode_ == Mode::Deterministic) {
		uint64_t target = now_ + dt;
		if (running_due_) {
			// Time passing inside an event: the events it makes due run
			// when the outer pass continues.
			now_ = target;
			return;
		}
		if (next_t_ > target) {
			now_ = target;
			publish();
			return;
		}
		// Step through the events in between so each sees its own time.
		for (;;) {
			auto it = events_.begin();
			if (it == events_.end() || it->first > target)
				break;
			if (it->first > now_)
				now_ = it->first;
			run_due();
		}
		now_ = target;
		publish();
		run_due();
		return;
	}
	// The board's delay is a busy wait on its timer. A host sleep per short
	// wait lasts the host's wake-up latency instead, many times the wait on
	// a loaded host, and a polling loop's time-out of seconds would take
	// minutes; so the last stretch spins, and events falling due meanwhile
	// run at their time as they do in deterministic mode. The time left
	// comes from the one reading it was compared with: a host that preempts
	// the board between two readings would make it wrap round. That same
	// reading decides which events run, so a pass reads the host clock
	// once; an event falling due while others ran takes a pass of its own
	// instead of a sleep.
	constexpr uint64_t kSpinNs = 100000;
	uint64_t t = now();
	const uint64_t until = t + dt;
	for (;; t = now()) {
		run_due_by(t);
		if (t >= until)
			break;
		uint64_t left = until - t;
		const uint64_t next = next_event();
		if (next <= t)
			continue;
		if (next < until)
			left = next - t;
		if (left <= kSpinNs)
			continue;
		left -= kSpinNs;
		timespec ts{(time_t)(left / 1000000000ull), (long)(left % 1000000000ull)};
		nanosleep(&ts, nullptr);
	}
}

uint64_t
Clock::next_event() const
{
	return next_t_;
}

void
Clock::watch_fd(int fd, std::function<void()> fn)
{
	fds_[fd] = std::move(fn);
}

void
Clock::unwatch_fd(int fd)
{
	fds_.erase(fd);
	idle_fds_.erase(fd);
}

void
Clock::watch_fd_idle(int fd, std::function<void()> fn, std::function<IdleWait()> wait)
{
	idle_fds_[fd] = IdleFd{std::move(fn), std::move(wait)};
}

void
Clock::poll_fds_now()
{
	if (polling_fds_)
		return;
	polling_fds_ = true;
	pfds_.clear();
	for (auto &f : fds_)
		pfds_.push_back(pollfd{f.first, POLLIN, 0});
	const timespec zero{};
	if (ppoll(pfds_.data(), pfds_.size(), &zero, nullptr) > 0) {
		for (auto &p : pfds_) {
			auto it = fds_.find(p.fd);
			if (p.revents && it != fds_.end())
				it->second();
		}
	}
	polling_fds_ = false;
}

bool
Clock::poll_idle_fds(uint64_t wait_ns)
{
	pfds_.clear();
	for (auto &f : idle_fds_)
		pfds_.push_back(pollfd{f.first, POLLIN, 0});
	timespec ts{(time_t)(wait_ns / 1000000000ull), (long)(wait_ns % 1000000000ull)};
	if (ppoll(pfds_.data(), pfds_.size(), &ts, nullptr) <= 0)
		return false;
	bool any = false;
	for (auto &p : pfds_) {
		auto it = idle_fds_.find(p.fd);
		if (p.revents && it != idle_fds_.end()) {
			it->second.fn();
			any = true;
		}
	}
	return any;
}

// The host links' part of an idle wait in deterministic time: true when
// it has moved the board on (an answer came, or time passed). While an
// answer is owed the board waits in wall time for as long as its clock
// would jump, so a late answer, from a slow peer or a loaded host, still
// comes before the board's timers do; one that never comes costs the
// protocol's time-out in wall time, up to the link's limit. The wait is
// cut into slices so that a link whose host stops owing lets the rest of
// the jump go at once. An answer is taken at the board's time as it
// stands: the host's own latency is not the board's.
bool
Clock::wait_idle_fds(uint64_t next)
{
	constexpr uint64_t kSliceNs = 100000000;
	bool owed = false;
	uint64_t wait_ns = 0;
	for (auto &f : idle_fds_) {
		if (!f.second.wait)
			continue;
		const IdleWait w = f.second.wait();
		owed |= w.owed;
		wait_ns = std::max<uint64_t>(wait_ns, (uint64_t)w.min_ms * 1000000u);
	}
	uint64_t gap = 0;
	if (owed) {
		gap = next == UINT64_MAX ? kSliceNs : next > now_ ? next - now_ : 0;
		wait_ns = std::max<uint64_t>(wait_ns, std::min<uint64_t>(gap, kSliceNs));
	}
	const uint64_t start = owed ? host_mono_ns() : 0;
	if (poll_idle_fds(wait_ns))
		return true;
	if (!owed || gap == 0)
		return false;
	const uint64_t waited = host_mono_ns() - start;
	if (next == UINT64_MAX)
		return true;
	if (waited >= gap)
		return false;
	now_ += waited;
	return true;
}

bool
Clock::wait_next()
{
	uint64_t next = next_event();
	if (mode_ == Mode::Deterministic) {
		if (!idle_fds_.empty() && wait_idle_fds(next)) {
			run_due();
			return true;
		}
		if (next == UINT64_MAX)
			return false;
		if (next > now_)
			now_ = next;
		publish();
		run_due();
		return true;
	}
	if (next == UINT64_MAX && fds_.empty())
		return false;
	// To the nanosecond: a character on a serial line takes less than a
	// millisecond, and rounding each wait up to one would pace the line
	// at a thousand characters a second whatever its rate.
	timespec ts{}, *timeout = nullptr;
	if (next != UINT64_MAX) {
		uint64_t t = now(), left = next <= t ? 0 : next - t;
		ts.tv_sec = (time_t)(left / 1000000000ull);
		ts.tv_nsec = (long)(left % 1000000000ull);
		timeout = &ts;
	}
	pfds_.clear();
	for (auto &f : fds_)
		pfds_.push_back(pollfd{f.first, POLLIN, 0});
	// The board idles mostly for what it has just set going: a transmit
	// engine's start a microsecond on, a host peer's acknowledgement of
	// the segments it sent (a sender allowed a few segments a call waits
	// for one after each burst) or its reply. Each comes within some tens
	// of microseconds, and a host sleep for it lasts the host's wake-up
	// latency instead, several times that on a loaded host; so the first
	// stretch of a wait polls without sleeping, as advance() spins.
	constexpr uint64_t kIdleSpinNs = 100000;
	const uint64_t start = now();
	const uint64_t spin_until = next < start + kIdleSpinNs ? next : start + kIdleSpinNs;
	int n = 0;
	for (uint64_t t = start; t < spin_until; t = now()) {
		const timespec zero{};
		n = ppoll(pfds_.data(), pfds_.size(), &zero, nullptr);
		if (n != 0)
			break;
	}
	if (n == 0) {
		if (timeout != nullptr) {
			uint64_t t = now(), left = next <= t ? 0 : next - t;
			ts.tv_sec = (time_t)(left / 1000000000ull);
			ts.tv_nsec = (long)(left % 1000000000ull);
		}
		n = ppoll(pfds_.data(), pfds_.size(), timeout, nullptr);
	}
	if (n > 0) {
		for (auto &p : pfds_) {
			if (p.revents) {
				auto it = fds_.find(p.fd);
				if (it != fds_.end())
					it->second();
			}
		}
	}
	run_due();
	return true;
}

// ---- HostOwed ----

namespace {

uint64_t
host_mono_ms()
{
	return host_mono_ns() / 1000000ull;
}

} // namespace

void
HostOwed::sent(bool to_group)
{
	// Counted from the first unanswered send, so a board that keeps
	// asking a silent peer is not waited for without end.
	Ask &a = to_group ? group_ : peer_;
	if (!a.owed)
		a.since_ms = host_mono_ms();
	a.owed = true;
}

bool
HostOwed::owed()
{
	const uint64_t now = host_mono_ms();
	if (peer_.owed && now - peer_.since_ms > kLimitMs)
		peer_.owed = false;
	if (group_.owed && now - group_.since_ms > kAskAllMs)
		group_.owed = false;
	return peer_.owed || group_.owed;
}

// ---- Machine ----

Machine::Machine(const BoardDesc &b, Clock::Mode mode) : board(b)
{
	ram.create(board.ram_base, board.ram_size, board.ram_fd);
	clock.reset(mode);
	mirror_ = std::make_unique<Mirror>(*this);
	if (board.attach_devices)
		board.attach_devices(*this);
}

Machine *Machine::current_;

Machine::~Machine()
{
	mirror_.reset();
	devices.clear();
	parts.clear();
	ram.destroy();
}

void
Machine::fatal(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	fprintf(stderr, "zorvex machine: ");
	vfprintf(stderr, fmt, ap);
	fprintf(stderr, "\n");
	va_end(ap);
	fflush(stderr);
	abort();
}

void
Machine::refuse(int status, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	fprintf(stderr, "zorvex machine: ");
	vfprintf(stderr, fmt, ap);
	fprintf(stderr, "\n");
	va_end(ap);
	fflush(stdout);
	fflush(stderr);
	// The machine may be half built: no destructors.
	_exit(status);
}

void
Machine::publish_lines()
{
	hw_intr_pending = (cpu.irq_line ? HW_PENDING_IRQ : 0u) |
	    (cpu.fiq_line ? HW_PENDING_FIQ : 0u);
}

void
Machine::take_interrupts()
{
	for (;;) {
		uint32_t exc;
		if (cpu.fiq_line && !(cpu.cpsr & HW_PSR_F))
			exc = HW_EXC_FIQ;
		else if (cpu.irq_line && !(cpu.cpsr & HW_PSR_I))
			exc = HW_EXC_IRQ;
		else
			return;
		auto fn = cpu.entries[exc];
		if (fn == nullptr)
			fatal("interrupt taken with no vector installed");
		// Taking the exception masks IRQ (and FIQ for FIQ); the entry's
		// return restores the interrupted status.
		note_progress();
		uint32_t saved = cpu.cpsr;
		cpu.cpsr |= HW_PSR_I | (exc == HW_EXC_FIQ ? (uint32_t)HW_PSR_F : 0u);
		fn(nullptr);
		cpu.cpsr = saved;
	}
}

void
Machine::tlb_flush_all()
{
	mirror_->flush_all();
}

void
Machine::tlb_flush_va(uint32_t va)
{
	mirror_->flush_va(va);
}

void
Machine::tlb_ttb_changed(uint32_t old_ttb)
{
	mirror_->ttb_changed(old_ttb);
}

void
Machine::tlb_rights_changed(uint32_t old_dacr, uint32_t old_ctrl)
{
	mirror_->rights_changed(old_dacr, old_ctrl);
}

Machine &
machine_create(const BoardDesc &board, Clock::Mode mode)
{
	machine_destroy();
	mirror_reserve();
	Machine::current_ = new Machine(board, mode);
	Machine::current_->publish_lines();
	return *Machine::current_;
}

void
machine_destroy()
{
	// A machine ended by its owner (a test's, between cases) ends its run
	// as an image's end does: the models that leave files behind remove
	// them.
	if (Machine::current_ != nullptr)
		for (auto &fn : Machine::current_->at_end)
			fn();
	delete Machine::current_;
	Machine::current_ = nullptr;
	hw_intr_pending = 0;
}

} // namespace sim
