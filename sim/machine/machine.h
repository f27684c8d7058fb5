// The simulated machine: physical memory, the device bus, the virtual clock,
// the core's system state and the host mirror of kernel mappings. One
// machine per host process, driven by one host thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <poll.h>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/arm/cp15.h"
#include "sys/hw.h"

struct hw_where;

namespace sim {

// A device model answering register accesses in a window of the board's
// physical address space. Offsets are relative to the window's base. A
// model returns false for a register the driver must not touch; the bus
// then reports a bus error and the test fails.
struct Device {
	virtual ~Device() = default;
	virtual const char *name() const = 0;
	virtual bool read(uint32_t off, uint32_t width, uint32_t *val) = 0;
	virtual bool write(uint32_t off, uint32_t width, uint32_t val) = 0;
};

class Bus {
public:
	void attach(uint32_t base, uint32_t size, Device *dev);
	// 0 or HW_BUS_ERROR.
	int read(uint32_t pa, uint32_t width, uint32_t *val);
	int write(uint32_t pa, uint32_t width, uint32_t val);
	Device *find(uint32_t pa, uint32_t *off)
	{
		// Drivers poll one register at a time: the window last hit
		// answers almost every access.
		if (pa - last_->base < last_->size) {
			*off = pa - last_->base;
			return last_->dev;
		}
		return find_slow(pa, off);
	}
	// Accesses no model claimed or a model refused, for tests to check.
	uint64_t bus_errors = 0;
	// Register accesses so far: a model tells a polling loop from other
	// work by whether anything came between two of its reads.
	uint64_t accesses = 0;

private:
	struct Window {
		uint32_t base, size;
		Device *dev;
	};
	Device *find_slow(uint32_t pa, uint32_t *off);
	std::vector<Window> windows_;	// by base
	static constexpr Window kNoWindow{0, 0, nullptr};
	const Window *last_ = &kNoWindow;
};

class PhysMem {
public:
	// A new, zeroed memory object; or, given one (fd >= 0), the memory it
	// holds (RAM kept across a restart of the machine).
	void create(uint32_t base, uint32_t size, int fd = -1);
	void destroy();
	bool contains(uint32_t pa, uint32_t len) const
	{
		return pa >= base_ && len <= size_ && pa - base_ <= size_ - len;
	}
	uint8_t *host(uint32_t pa) const { return host_ + (pa - base_); }
	int fd() const { return fd_; }
	uint32_t base() const { return base_; }
	uint32_t size() const { return size_; }
	// Reads a little-endian word; false outside memory.
	bool read32(uint32_t pa, uint32_t *val) const;
	// Returns once every page has been touched (for a test).
	void wait_populated()
	{
		if (populating_.joinable())
			populating_.join();
	}

private:
	// Touches every page once on a thread of its own, so that the host's
	// first-touch faults land at start-up, not in the kernel's first pass
	// over its memory; stopped and joined by destroy.
	void populate();
	int fd_ = -1;
	uint8_t *host_ = nullptr;
	uint32_t base_ = 0, size_ = 0;
	std::thread populating_;
	std::atomic<bool> stop_populating_{false};
};

// Virtual time. Deterministic mode advances only when the machine says so
// (instructions, register accesses, delays, idle jumps); real-time mode
// follows the host's monotonic clock.
class Clock {
public:
	using Event = std::function<void()>;
	enum class Mode { Deterministic, RealTime };

	void reset(Mode mode);
	Mode mode() const { return mode_.load(std::memory_order_relaxed); }
	// From deterministic time to the host's clock, time going on from
	// where it stands: the host links looked at before idle jumps are
	// watched from then on as real time watches them.
	void go_realtime();
	uint64_t now();
	// Schedules fn at absolute virtual time t; returns an id for cancel().
	uint64_t schedule(uint64_t t, Event fn);
	uint64_t schedule_in(uint64_t dt, Event fn) { return schedule(now() + dt, std::move(fn)); }
	bool cancel(uint64_t id);
	// Deterministic time passes; due events run.
	void advance(uint64_t dt);
	// Runs every event due at the current time.
	void run_due();
	// The same at a register access: in real time the host clock is read
	// only every kAccessReadEvery accesses, the events due by the last
	// reading running at once.
	void run_due_access();
	static constexpr unsigned kAccessReadEvery = 16;
	// Time of the next event, or UINT64_MAX.
	uint64_t next_event() const;
	// Waits until the next event (jumping to it when deterministic) or a
	// host link becomes readable; false if there is nothing to wait for.
	bool wait_next();
	// A host link: fn runs when fd becomes readable (real-time mode).
	void watch_fd(int fd, std::function<void()> fn);
	void unwatch_fd(int fd);
	// What a host link asks of an idle wait in deterministic mode: owed,
	// the host owes the board an answer, so the idle board's time passes
	// no faster than the host's wall time until it comes; and at least
	// min_ms of wall time to wait for the host before any jump.
	struct IdleWait {
		bool owed = false;
		unsigned min_ms = 0;
	};
	// A host link in deterministic mode: before each idle jump fn runs
	// when fd is readable, after waiting as wait() asks for it, so an
	// answer owed arrives before the board's clock passes it.
	void watch_fd_idle(int fd, std::function<void()> fn, std::function<IdleWait()> wait);
	// Readings of the host clock in real time so far.
	uint64_t host_reads() const { return host_reads_; }
	// Deterministic time as it last moved, for the watchdog's thread.
	uint64_t published_ns() const { return published_.load(std::memory_order_relaxed); }

private:
	struct Pending {
		uint64_t id;
		Event fn;
	};
	// Read by the watchdog's thread too.
	std::atomic<Mode> mode_{Mode::Deterministic};
	uint64_t now_ = 0;
	uint64_t rt_origin_ = 0;
	uint64_t next_id_ = 1;
	std::multimap<uint64_t, Pending> events_;
	// The first event's time (UINT64_MAX with none), beside now_: a
	// register access, which moves time by a few nanoseconds, compares
	// it with where time goes without reaching into the tree.
	uint64_t next_t_ = UINT64_MAX;
	void first_changed() { next_t_ = events_.empty() ? UINT64_MAX : events_.begin()->first; }
	std::map<int, std::function<void()>> fds_;
	struct IdleFd {
		std::function<void()> fn;
		std::function<IdleWait()> wait;
	};
	std::map<int, IdleFd> idle_fds_;
	// What the waits poll, kept from wait to wait so that an idle board
	// allocates nothing; a handler it runs must not wait.
	std::vector<pollfd> pfds_;
	bool poll_idle_fds(uint64_t wait_ns);
	bool wait_idle_fds(uint64_t next);
	void poll_fds_now();
	bool polling_fds_ = false;
	void run_due_by(uint64_t t);
	bool running_due_ = false;
	void publish() { published_.store(now_, std::memory_order_relaxed); }
	std::atomic<uint64_t> published_{0};
	uint64_t host_reads_ = 0;
	unsigned access_unread_ = 0;
};

// Whether a host peer owes the board an answer: from what the board sends
// until the peer's next answer, or until it has owed one for a limit of
// wall time, after which it never will (a request to a silent peer) and
// the board's time runs free again until it sends anew. A frame to a
// peer it names may wait kLimitMs; one to a group (a broadcast, which no
// peer may be there to answer) waits kAskAllMs, as long as a merely late
// peer on a loaded host takes, so that silence by design costs little
// wall time.
class HostOwed {
public:
	void sent(bool to_group = false);
	void answered() { peer_.owed = group_.owed = false; }
	bool owed();
	static constexpr uint64_t kLimitMs = 30000;
	static constexpr uint64_t kAskAllMs = 1500;

private:
	struct Ask {
		bool owed = false;
		uint64_t since_ms = 0;	// the first send not answered
	};
	Ask peer_, group_;
};

// The core's system state that the kernel reaches through the boundary.
// The core model proper (instruction interpreter, TLB) builds on it.
struct CpuState {
	uint32_t cpsr = 0xd3;	// supervisor mode, IRQ and FIQ disabled
	// Written only through Machine::set_irq and set_fiq, which also
	// publish them to the kernel.
	bool irq_line = false;
	bool fiq_line = false;

	// Coprocessor 15.
	uint32_t main_id = 0x41069265;		// ARM926EJ-S r0p5
	uint32_t cache_type = 0x1d172172;
	uint32_t tcm_status = 0;
	// The cache size selection and, per selection (level 1 data, level 1
	// instruction, level 2), the geometry it reads.
	uint32_t csselr = 0;
	uint32_t ccsidr[3] = {};
	// Test-and-clean reads still to report dirty lines (a test sets it).
	uint32_t dirty_reads = 0;
	uint32_t ctrl = 0x00050078;
	uint32_t ttb = 0;
	uint32_t dacr = 0;
	uint32_t fsr = 0, ifsr = 0;
	uint32_t far = 0;
	uint32_t fcse_pid = 0, context_id = 0;
	uint32_t aux_ctrl = 0;		// auxiliary control (XScale, ARM1176)
	uint32_t cp_access = 0;		// coprocessor access control (ARM1176)
	uint32_t cp15_ext = 0;		// arm::CP15_EXT_*: the core's additions
	uint32_t ext_ctrl = 0;		// an extension control register (FA526, Sheeva)
	uint32_t range_start = 0;	// a range operation's first address (Sheeva)
	bool range_open = false;	// ... written, its last not yet

	void (*entries[8])(void *) = {};
	int (*kabort)(uint32_t, uint32_t, uint32_t) = nullptr;
};

// Hooks the core model fills in: the interpreter, user-memory access with
// its TLB, and the cp15 operations it needs to see (TLB and cache).
struct CoreOps {
	uint32_t (*user_run)(void *uregs) = nullptr;
	uint32_t (*user_access)(uint32_t uva, void *kbuf, uint32_t len, uint32_t flags,
	    uint32_t *done, uint32_t *fsr, uint32_t *far) = nullptr;
	uint32_t (*user_cas32)(uint32_t uva, uint32_t expect, uint32_t nval, uint32_t *actual,
	    uint32_t *fsr, uint32_t *far) = nullptr;
	// Told of every coprocessor 15 access, decoded; for a write after the
	// machine has changed its registers and its mirror.
	void (*cp15_op)(const arm::Cp15Access &a, uint32_t val, bool write) = nullptr;
	// A cache-line operation on n lines, line bytes apart from va on.
	void (*cp15_lines)(const arm::Cp15Access &a, uint32_t va, uint32_t n, uint32_t line) = nullptr;
	// Told of every access to another coprocessor that was answered,
	// after its handler (for a read val is what it answered).
	void (*cp_op)(const arm::CpAccess &a, uint32_t val, bool write) = nullptr;
	// A coprocessor 15 register the core keeps (a cycle counter): a read
	// fills val; false when the core keeps no such register.
	bool (*cp15_reg)(const arm::Cp15Access &a, uint32_t &val, bool write) = nullptr;
};

// What answers one coprocessor number (other than 15): a read fills val, a
// write takes it; false when the access names nothing there, which the
// kernel sees as the undefined instruction the ARM would take.
using CoprocHandler = std::function<bool(const arm::CpAccess &a, uint32_t &val, bool write)>;

struct BoardDesc {
	std::string name;
	uint32_t ram_base = 0;
	uint32_t ram_size = 64u << 20;
	uint64_t cpu_hz = 200000000;
	// The RAM the kernel's start-up needs (less is refused before boot)
	// and the most the board decodes (more is cut, with a note); 0: no
	// bound.
	uint32_t ram_min = 0;
	uint32_t ram_decode = 0;
	int ram_fd = -1;	// RAM to take over instead of a fresh one
	std::vector<std::string> disks;	// disk images, in port order
	std::vector<std::string> scsi;	// disk images on the SCSI adapter's bus, targets 0 up
	std::string scsi_adapter;	// which adapter a board with a choice takes
	std::string net_card;		// which Ethernet card a board with a choice takes
	std::vector<std::string> usb;	// USB devices, "PORT=SPEC" (sim/dev/usb/usb_spec.h)
	std::string usb_pcap;		// capture of the USB traffic (link type 220), or none
	std::string wlan_pcap;		// radiotap capture of the air (link type 127), or none
	std::string wlan_peer;		// a host peer's socket on the air (hostpeer.wlan), or none
	// The Ethernet port: the address the loader presets (all zeros:
	// none), the host TAP device that is its cable (none: cable down),
	// the wall time to wait for a host's answer before an idle jump, and
	// the PHY's management address.
	uint8_t mac[6] = {0x02, 0x5a, 0x56, 0x00, 0x00, 0x01};
	std::string tap;
	unsigned tap_wait_ms = 5;
	unsigned phy_addr = 8;
	// The second serial line: "pty" puts it on a host pseudo-terminal
	// (its slave's name is printed before boot); empty: nothing attached.
	std::string serial1;
	// The boot-argument string the loader (or a board's firmware) hands on.
	std::string bootargs;
	std::function<void(class Machine &)> attach_devices;
	// A board whose loader places the image itself and chooses the
	// registers it enters with (none: the boot-argument string in RAM, r3
	// its address); where it places the image, and whether the MMU is on
	// at entry.
	std::function<void(class Machine &, uint32_t regs[4])> load;
	uint32_t load_pa = 0;
	bool entry_mmu_on = false;
};

class Mirror;

class Machine {
public:
	explicit Machine(const BoardDesc &board, Clock::Mode mode);
	~Machine();

	BoardDesc board;
	PhysMem ram;
	Bus bus;
	Clock clock;
	CpuState cpu;
	CoreOps core;
	// Coprocessors 0-14 by number: the core's own (core_install) and the
	// board's (attach_devices); empty: the number has nothing.
	CoprocHandler coproc[15];
	std::vector<std::unique_ptr<Device>> devices;

	// Console back end for tests: what the console UART sent, and what is
	// queued for it to receive.
	std::string console_out;
	std::deque<char> console_in;
	std::function<void()> console_in_ready;	// the UART model's hook
	// The console UART model's: what its transmitter holds goes on the
	// line at once (hw_reset, so a program's last bytes reach the host).
	std::function<void()> console_tx_drain;
	std::map<std::string, std::function<int64_t(int64_t)>> test_hooks;

	// A host console (the kernel image's terminal or pipe): when set, the
	// console UART's bytes go to console_host_out instead of console_out,
	// and console_poll is asked for input while the line is idle. Once the
	// host's input has ended, a kernel that keeps polling an idle console
	// for a key gets on_console_wait_at_end.
	std::function<void(char)> console_host_out;
	std::function<void()> console_poll;
	bool console_input_ended = false;
	std::function<void()> on_console_wait_at_end;

	// Whether the kernel waits for console input: the console model saw
	// it poll the idle line (a run of status reads with nothing else read
	// between, which a character's output does not make) and it has not
	// touched a register since, or it idles for an interrupt. A script's
	// answer goes only to a kernel that waits: before the console's
	// terminal is open, its receive interrupt drops what it takes.
	static constexpr unsigned kKeyWaitPolls = 3;
	void console_idle_polled(uint64_t polls)
	{
		if (polls >= kKeyWaitPolls) {
			console_key_wait_access_ = bus.accesses;
			note_progress();
		}
	}
	bool console_waits() const
	{
		return idling || (console_key_wait_access_ != 0 && console_key_wait_access_ == bus.accesses);
	}
	bool idling = false;	// in hw_idle's wait for the next event

	// What the watchdog (sim/machine/watchdog.h) watches, written by the
	// machine's thread alone: exceptions and interrupts taken, idle waits,
	// console bytes and key polls; and whether the machine waits on the
	// host (idle), which is never a stop.
	std::atomic<uint64_t> progress{0};
	void note_progress()
	{
		progress.store(progress.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
	}
	std::atomic<bool> waiting_host{false};
	// The kernel's report of where it is (hw_set_where).
	void (*where)(struct hw_where *) = nullptr;

	// Called by hw_reset before the process would exit (tests, warm boot).
	std::function<void(uint32_t)> on_reset;
	// Run when the image ends the run or the machine is destroyed (models
	// that leave files behind).
	std::vector<std::function<void()>> at_end;
	// Models that belong to the board rather than to one device (the air
	// its radios share, a chip on its bus), each under a key of its
	// model's own: made on first use, ended with the machine after its
	// devices, so that a later machine in the same process never finds
	// an earlier one's.
	std::map<const void *, std::shared_ptr<void>> parts;

	// Bytes the bus masters' models moved to or from RAM (a benchmark's
	// copy count).
	uint64_t dma_bytes = 0;

	// Register-access cost in virtual nanoseconds.
	uint64_t reg_cost_ns = 20;
	// Set by a model whose register the core polls while nothing but a
	// scheduled event can change it: in deterministic time the access
	// then lasts until the next event, which is all the polls between
	// would have reached.
	bool spin_wait = false;
	// Set by a model for a read that only reports the time (a free-running
	// counter): in real time it is a register read and no more, and the
	// events due run at the next other access, only every
	// kQuietRunEvery-th such read running them, so that a loop reading
	// nothing else still sees them run.
	bool quiet_read = false;
	uint32_t quiet_reads = 0;
	static constexpr uint32_t kQuietRunEvery = 16;

	template <class D, class... A>
	D *add_device(uint32_t base, uint32_t size, A &&...args)
	{
		auto d = std::make_unique<D>(std::forward<A>(args)...);
		D *p = d.get();
		bus.attach(base, size, p);
		devices.push_back(std::move(d));
		return p;
	}

	// IRQ and FIQ inputs of the core.
	void set_irq(bool level)
	{
		cpu.irq_line = level;
		publish_lines();
	}
	void set_fiq(bool level)
	{
		cpu.fiq_line = level;
		publish_lines();
	}
	// Copies the inputs into the kernel's view (hw_intr_pending).
	void publish_lines();
	// Takes a pending unmasked interrupt (a delivery point). Looked at in
	// line: every register access is one, and almost none finds one.
	void intr_point()
	{
		if ((cpu.fiq_line && !(cpu.cpsr & HW_PSR_F)) || (cpu.irq_line && !(cpu.cpsr & HW_PSR_I)))
			take_interrupts();
	}
	void take_interrupts();

	// TLB maintenance seen by the kernel-range mirror.
	void tlb_flush_all();
	void tlb_flush_va(uint32_t va);
	void tlb_ttb_changed(uint32_t old_ttb);
	void tlb_rights_changed(uint32_t old_dacr, uint32_t old_ctrl);

	[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
	// Ends the run over what the machine was given, not over anything it
	// met: one line and the status (kBadOption, or kHostIo for a host
	// file it cannot use), and no core, since nothing inside went wrong.
	static constexpr int kBadOption = 2, kHostIo = 1;
	[[noreturn]] void refuse(int status, const char *fmt, ...)
	    __attribute__((format(printf, 3, 4)));

	static Machine *current() { return current_; }
	static Machine *current_;
	Mirror &mirror() { return *mirror_; }

private:
	uint64_t console_key_wait_access_ = 0;
	std::unique_ptr<Mirror> mirror_;
	friend class Mirror;
};

// Creates the process's machine (replacing any earlier one).
Machine &machine_create(const BoardDesc &board, Clock::Mode mode = Clock::Mode::Deterministic);
void machine_destroy();

// Boards known to the machine, by configuration name ("DE2120", ...);
// nullptr for an unknown name.
const BoardDesc *board_find(const std::string &name);

} // namespace sim
