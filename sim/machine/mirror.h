// The host mirror of kernel mappings: the kernel range 0xC0000000-0xFFFFFFFF
// is reserved in the host process; a host fault there walks the current
// translation tables and maps the physical page behind the address, as a
// TLB fill would. Mirrored pages stay until the kernel invalidates them or,
// the mirror being as bounded as a TLB, until newer ones push them out.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/arm/mmu.h"

namespace sim {

class Machine;
class PhysMem;

constexpr uint64_t kKernelBase = 0xC0000000ull;
constexpr uint64_t kKernelEnd = 0x100000000ull;

// Reserves the kernel range (once per process) and installs the fault
// handler.
void mirror_reserve();

// The table walk of arm::walk with its descriptors read from ram straight,
// for the mirror's walks on every fill and every kernel copy.
uint32_t mirror_walk(const PhysMem &ram, uint32_t ttb, uint32_t va, arm::Translation *t,
    bool ext_small = false);

class Mirror {
public:
	// At most this many pages are mirrored at once: each is a host mapping
	// of its own, and the host allows a process only so many (65530 by
	// default). At worst a page and the reserved gap beside it are two
	// mappings, so a full mirror takes about 49000 and leaves the rest.
	static constexpr uint32_t kEntries = 24576;
	// Dropped pages keep their host mapping, closed, so that the next fill
	// of the page changes a mapping instead of splitting the reserved
	// range again; at most this many, each a host mapping or two more.
	static constexpr uint32_t kGhosts = 2048;

	explicit Mirror(Machine &m);
	~Mirror();

	// The invalidate operations of the TLB: all entries, or the one
	// holding va.
	void flush_all();
	void flush_va(uint32_t va);
	// The table base changed from old_ttb: held entries stay, as in the
	// TLB.
	void ttb_changed(uint32_t old_ttb);
	// The domain or control register changed: the rights of the held
	// entries follow from the bits each was filled with, without a walk.
	void rights_changed(uint32_t old_dacr, uint32_t old_ctrl);
	// Physical memory at pa was written other than through the mirror.
	void phys_written(uint32_t pa, uint32_t len);

	// What fill returns for a permitted store into a watched table page:
	// the faulting store is then made through store, or run with the page
	// open (open, then step_done once the instruction has executed).
	static constexpr uint32_t kStep = 0x80000000u;
	// Handles a host fault at va; returns 0 when the page is now mapped,
	// kStep, or else the ARM fault status for the abort.
	uint32_t fill(uint32_t va, bool write);
	void store(uint32_t va, const void *src, uint32_t len);
	void open(uint32_t va);
	// After the instruction that fill opened pages for; unfinished is set
	// when it has not completed (a repeated string store, still going).
	void step_done(bool unfinished);
	bool stepping() const { return nopen_ != 0; }
	// Frames the kernel's debugger watches for stores: each store into
	// one is seen as into a table page, and reported first.
	void debug_watch(uint32_t pa, bool on);
	bool debug_watched_va(uint32_t va) const;
	// Whether the page at va is writable now, filling it if need be.
	bool writable(uint32_t va);
	// Where machine code moving data for the kernel stores to or loads
	// from kernel address va: the RAM behind it, after the kernel's abort
	// handler for a page not mapped yet; else va itself, whose plain
	// access then faults as any kernel access does.
	uint8_t *kernel_reach(uint32_t va, bool write);
	// Pages mirrored now, and of them those the TLB holds (filled since
	// the last whole invalidate).
	uint32_t entries() const { return count_; }
	uint32_t held() const;
	// Host mapping calls made for mirrored pages so far.
	uint64_t host_calls() const { return host_calls_; }
	// For a board's test hook: from now on each kernel access to the RAM
	// page at pa faults and is counted, the page open for that one
	// instruction (kNone: none counted); and the count since.
	void count_reads(uint32_t pa);
	uint64_t reads_counted() const { return reads_counted_; }

private:
	static constexpr uint32_t kNone = UINT32_MAX;
	// The host address of the RAM behind kernel address va as a kernel
	// access would reach it (what the TLB holds, else a walk), without
	// mapping the page in the host; null with the ARM fault status in
	// *fsr when the access would abort, or when va is not RAM.
	uint8_t *kernel_host(uint32_t va, bool write, uint32_t *fsr);
	// One mirrored page. Either held (filled since the last whole
	// invalidate: it stands even when the tables change) or latent
	// (invalidated, its translation still what a walk gives now: kept
	// mapped only while the descriptors it came from stay as they are,
	// which the page-table pages' write protection sees to).
	struct Entry {
		uint32_t page;		// page index in the kernel range
		uint32_t pa;
		// The section or page the translation came from: what one
		// single-entry invalidate reaches.
		uint32_t unit_va;
		uint32_t l1;		// first-level descriptor
		uint32_t l2pa, l2;	// second-level descriptor (kNone: a section)
		uint32_t older, newer;	// fill order
		uint32_t dprev, dnext;	// entries of one domain
		uint32_t aprev, anext;	// entries of one frame
		uint32_t wprev, wnext;	// latent entries of one table page
		uint32_t hprev, hnext;	// latent entries of one descriptor hash
		uint8_t unit_shift;
		uint8_t domain;
		uint8_t ap;
		uint8_t prot;		// host protection in force
		bool valid;
		bool held;
		bool listed;		// in held_
	};
	uint32_t walk(uint32_t va, Entry *e);
	uint32_t check(const Entry &e, bool write) const;
	uint8_t rights(const Entry &e) const;
	uint32_t frame(uint32_t pa) const;
	bool watched(uint32_t frame) const;
	void protect(uint32_t s);
	void protect_frame(uint32_t frame);
	uint32_t install(const Entry &e);
	// Unmaps the entry; close false leaves its page open for
	// close_runs, before anything runs that may reach it.
	void drop(uint32_t s, bool close = true);
	void close_runs();
	void ghost(uint32_t page, uint32_t pa);
	void unghost(uint32_t page);
	void make_held(uint32_t s);
	void make_latent(uint32_t s);
	void unwatch(uint32_t s);
	void drop_latent_mib(uint32_t mib);
	void recheck_frame(uint32_t frame);
	void recheck_l1();

	Machine &m_;
	std::vector<uint32_t> slot_of_;	// by kernel page: its entry or kNone
	// By kernel page with no entry: the frame its closed host mapping
	// shows, or kNone; and the pages closed so, oldest first.
	std::vector<uint32_t> ghost_pa_;
	std::vector<uint8_t> in_ring_;
	std::vector<uint32_t> ghosts_;
	uint32_t ghost_next_ = 0;
	std::vector<Entry> slots_;
	uint32_t free_ = kNone;
	uint32_t oldest_ = kNone, newest_ = kNone;
	uint32_t count_ = 0;
	uint32_t dhead_[16];
	// Entries made held since the last flush, each slot once: the host
	// fault handler adds to it, so it never grows.
	std::vector<uint32_t> held_;
	// The pages dropped together and still to be closed.
	std::vector<uint32_t> closing_;
	void list_held(uint32_t s);
	// By RAM frame: the entries mirroring it, the latent entries whose
	// second-level descriptor lies in it, whether it is open for a store.
	std::vector<uint32_t> ahead_, whead_;
	std::vector<uint8_t> open_flag_;
	std::vector<uint8_t> debug_flag_;	// by RAM frame: the debugger watches it
	// By RAM frame: the latent entries whose descriptor lies in it, and
	// the stores into it that reached none of them since it was last
	// watched anew.
	std::vector<uint16_t> wcount_;
	std::vector<uint32_t> useless_;
	// Latent entries by the address of their second-level descriptor, so
	// that a plain store into a watched table page looks at the entries
	// of the descriptors it wrote and no others.
	static constexpr uint32_t kDescHash = 1u << 15;
	static uint32_t desc_hash(uint32_t l2pa) { return (l2pa >> 2) & (kDescHash - 1); }
	std::vector<uint32_t> hhead_;
	uint32_t open_[8];
	uint32_t nopen_ = 0;
	// The frame whose accesses are counted, and their count.
	uint32_t counted_frame_ = UINT32_MAX;
	uint64_t reads_counted_ = 0;
	bool counted(uint32_t f) const { return f != kNone && f == counted_frame_ && !open_flag_[f]; }
	// Latent entries by kernel megabyte; the first-level descriptors of
	// the kernel part as last seen, which those of megabytes with latent
	// entries are; the frame of the kernel part of the current table.
	uint32_t l1_latent_[1024] = {};
	uint64_t l1_latent_bits_[1024 / 64] = {};	// the megabytes l1_latent_ counts in
	alignas(8) uint32_t l1_shadow_[1024] = {};
	uint32_t l1_latent_total_ = 0;
	// Entries by kernel megabyte that came from a section or large page,
	// which one single-entry invalidate drops together.
	uint16_t wide_[1024] = {};
	uint32_t l1_frame_ = kNone;
	uint64_t host_calls_ = 0;
};

} // namespace sim
