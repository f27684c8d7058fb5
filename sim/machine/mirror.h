// The host mirror of kernel mappings: the kernel range 0xC0000000-0xFFFFFFFF
// is reserved in the host process; a host fault there walks the current
// translation tables and maps the physical page behind the address, as a
// TLB fill would. Mirrored pages stay until the kernel invalidates them or,
// the mirror being as bounded as a TLB, until newer ones push them out.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class Machine;

constexpr uint64_t kKernelBase = 0xC0000000ull;
constexpr uint64_t kKernelEnd = 0x100000000ull;

// Reserves the kernel range (once per process) and installs the fault
// handler.
void mirror_reserve();

class Mirror {
public:
	// At most this many pages are mirrored at once: each is a host mapping
	// of its own, and the host allows a process only so many (65530 by
	// default). At worst a page and the reserved gap beside it are two
	// mappings, so a full mirror takes about 49000 and leaves the rest.
	static constexpr uint32_t kEntries = 24576;

	explicit Mirror(Machine &m);
	~Mirror();

	// The invalidate operations of the TLB: all entries, or the one
	// holding va.
	void flush_all();
	void flush_va(uint32_t va);
	// The domain or control register changed: the rights of the held
	// entries follow from the bits each was filled with, without a walk.
	void rights_changed();

	// Handles a host fault at va; returns 0 when the page is now mapped,
	// else the ARM fault status for the abort.
	uint32_t fill(uint32_t va, bool write);
	// Whether the page at va is writable now, filling it if need be.
	bool writable(uint32_t va);
	// Pages mirrored now.
	uint32_t entries() const { return count_; }

private:
	static constexpr uint32_t kNone = UINT32_MAX;
	struct Entry {
		uint32_t pa;
		// The section or page the translation came from: what one
		// single-entry invalidate reaches.
		uint32_t unit_va;
		uint32_t older, newer;	// fill order, by page index
		uint8_t unit_shift;
		uint8_t domain;
		uint8_t ap;
		uint8_t prot;	// host protection in force
		bool valid;
	};
	uint32_t walk(uint32_t va, Entry *e);
	uint32_t check(const Entry &e, bool write) const;
	uint8_t rights(const Entry &e) const;
	void install(uint32_t i, const Entry &e);
	void drop(uint32_t i);
	void revalidate(uint32_t i);

	Machine &m_;
	std::vector<Entry> pages_;
	uint32_t oldest_ = kNone, newest_ = kNone;
	uint32_t count_ = 0;
};

} // namespace sim
