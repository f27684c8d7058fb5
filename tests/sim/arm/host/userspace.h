// A minimal user address space on the simulated board for running ARM test
// programs on the core model: page tables, an ELF loader and a system-call
// server for write and exit.
#pragma once

#include <cstdint>
#include <string>

#include "sim/arm/core.h"

namespace armtest {

constexpr uint32_t kL1 = 0x4000;		// first-level table
constexpr uint32_t kL2Area = 0x8000;		// second-level tables, 1 KiB each
constexpr uint32_t kPageArea = 0x100000;	// frames handed out from here
constexpr uint32_t kStackTop = 0x7fff0000;

class UserSpace {
public:
	// Maps one 4 KiB small page with AP for all four subpages.
	void map_page(uint32_t va, uint32_t pa, uint32_t ap = 3, uint32_t domain = 0);
	uint32_t alloc_page();
	// Loads an ELF executable; false with a message on error.
	bool load_elf(const std::string &path, uint32_t *entry, bool *zorvex_note, std::string *err);
	void map_stack(uint32_t pages);
	// Domain 0 client, MMU, alignment checking and caches on.
	void enable_mmu();

private:
	uint32_t l2_for(uint32_t va, uint32_t domain);
	uint32_t next_l2_ = kL2Area;
	uint32_t next_page_ = kPageArea;
};

struct RunResult {
	std::string out;
	int status = -1;
	uint64_t insns = 0;
	bool zorvex_note = false;
	std::string error;	// empty when the program exited
};

// Runs a program (with the system's call convention) on a fresh machine;
// with mix, the core counts the instruction mix there (sim/arm/mix.h).
// With core, that core replaces the board's, its VFP unit's FPEXC set to
// fpexc.
RunResult run_program(const std::string &path, uint64_t *mix = nullptr,
    const sim::arm::CoreConfig *core = nullptr, uint32_t fpexc = 0);

// Runs the Linux build of a program under qemu-arm (as the named core);
// false if qemu-arm is missing or failed.
bool run_qemu(const std::string &path, std::string *out, double *seconds,
    const char *cpu = "arm926");

} // namespace armtest
