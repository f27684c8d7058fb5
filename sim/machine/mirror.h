// The host mirror of kernel mappings: the kernel range 0xC0000000-0xFFFFFFFF
// is reserved in the host process; a host fault there walks the current
// translation tables and maps the physical page behind the address, as a
// TLB fill would. Mirrored pages stay until the kernel flushes the TLB.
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
	explicit Mirror(Machine &m);
	~Mirror();

	void flush_all();
	void flush_va(uint32_t va);

	// Handles a host fault at va; returns 0 when the page is now mapped,
	// else the ARM fault status for the abort.
	uint32_t fill(uint32_t va, bool write);
	// Whether the page at va is writable now, filling it if need be.
	bool writable(uint32_t va);

private:
	struct Entry {
		uint32_t pa;
		int prot;	// 0 when not mirrored
		// The section or page the translation came from: what one
		// single-entry invalidate reaches.
		uint32_t unit_va, unit_size;
		uint32_t domain;
	};
	uint32_t lookup(uint32_t va, bool write, uint32_t *pa, int *prot, uint32_t *unit_size,
	    uint32_t *domain);
	void map(uint32_t va, uint32_t pa, int prot, uint32_t unit_size, uint32_t domain);
	void unmap(uint32_t va);
	void revalidate(uint32_t index);

	Machine &m_;
	std::vector<Entry> pages_;
	std::vector<uint32_t> live_;	// indices of mirrored pages
};

} // namespace sim
