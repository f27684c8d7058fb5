/*
 * Runs an ARM executable as a user program on the simulated board and serves its system calls, or
 * runs a build of it under qemu-arm for comparison. Page tables and frames are written straight to
 * physical memory while the MMU is still off; the loader and the stack both take zeroed frames and
 * map them through the same two-level tables. Only then is translation enabled and user code
 * entered, in a loop that returns here on each exception.
 */
#include "tests/sim/arm/host/userspace.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <vector>

#include "sim/arm/core.h"
#include "sim/machine/machine.h"
#include "sys/hw.h"

namespace armtest {

namespace {

uint32_t
phys32(uint32_t pa)
{
	uint32_t v;
	hw_phys_read(pa, &v, 4);
	return v;
}

void
set_phys32(uint32_t pa, uint32_t v)
{
	hw_phys_write(pa, &v, 4);
}

} // namespace

uint32_t
UserSpace::l2_for(uint32_t va, uint32_t domain)
{
	// One first-level entry covers 1 MiB: va 0x7ffef000 gives index 0x7ff, so its entry lies at
	// 0x5ffc.
	uint32_t l1pa = kL1 + (va >> 20) * 4;
	uint32_t d = phys32(l1pa);
	// Type 1 is a coarse table already in place. It is reused with the domain it was made with, so
	// the first page mapped in a megabyte decides the domain.
	if ((d & 3) == 1)
		return d & ~0x3ffu;
	uint32_t t = next_l2_;
	next_l2_ += 1024;
	std::vector<uint8_t> zero(1024);
	hw_phys_write(t, zero.data(), 1024);
	set_phys32(l1pa, t | (domain << 5) | 0x11);
	return t;
}

void
UserSpace::map_page(uint32_t va, uint32_t pa, uint32_t ap, uint32_t domain)
{
	uint32_t t = l2_for(va, domain);
	// Multiplying by 0x55 copies the two AP bits into all four subpage fields: 3 becomes 0xff. The
	// low bits below add cacheable, bufferable and the small-page type.
	uint32_t aps = ap * 0x55;
	set_phys32(t + ((va >> 12) & 0xff) * 4, (pa & ~0xfffu) | (aps << 4) | 0xc | 0x2);
}

uint32_t
UserSpace::alloc_page()
{
	uint32_t pa = next_page_;
	next_page_ += 4096;
	std::vector<uint8_t> zero(4096);
	hw_phys_write(pa, zero.data(), 4096);
	return pa;
}

void
UserSpace::map_stack(uint32_t pages)
{
	// Counting from 1 puts the first page just under kStackTop, which itself stays unmapped; the
	// stack grows down into it.
	for (uint32_t i = 1; i <= pages; i++)
		map_page(kStackTop - i * 4096, alloc_page());
}

void
UserSpace::enable_mmu()
{
	hw_cp15_write(3, 0, 0, 0, 0x1);
	hw_cp15_write(2, 0, 0, 0, kL1);
	hw_cp15_write(8, 0, 7, 0, 0);
	hw_cp15_write(1, 0, 0, 0, hw_cp15_read(1, 0, 0, 0) | 0x1007);
}

bool
UserSpace::load_elf(const std::string &path, uint32_t *entry, bool *note, std::string *err)
{
	std::ifstream f(path, std::ios::binary);
	std::vector<uint8_t> img((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	Elf32_Ehdr eh;
	if (img.size() < sizeof(eh)) {
		*err = "cannot read " + path;
		return false;
	}
	memcpy(&eh, img.data(), sizeof(eh));
	if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32 ||
	    eh.e_machine != EM_ARM || eh.e_type != ET_EXEC) {
		*err = path + " is not an ARM executable";
		return false;
	}
	*entry = eh.e_entry;
	*note = false;
	for (int i = 0; i < eh.e_phnum; i++) {
		Elf32_Phdr ph;
		memcpy(&ph, img.data() + eh.e_phoff + i * eh.e_phentsize, sizeof(ph));
		// 20 bytes hold the 12-byte note header and the 7-byte name padded to 8. Only the first
		// note of a segment is examined.
		if (ph.p_type == PT_NOTE && ph.p_filesz >= 20) {
			const uint8_t *n = img.data() + ph.p_offset;
			uint32_t namesz, descsz, type;
			memcpy(&namesz, n, 4);
			memcpy(&descsz, n + 4, 4);
			memcpy(&type, n + 8, 4);
			*note = *note || (namesz == 7 && descsz == 4 && type == 1 &&
			    memcmp(n + 12, "Zorvex", 7) == 0);
		}
		if (ph.p_type != PT_LOAD)
			continue;
		uint32_t start = ph.p_vaddr & ~0xfffu, end = (ph.p_vaddr + ph.p_memsz + 0xfff) & ~0xfffu;
		for (uint32_t va = start; va < end; va += 4096) {
			uint32_t pa = alloc_page();
			map_page(va, pa);
			for (uint32_t off = 0; off < 4096; off++) {
				uint32_t a = va + off;
				// Bytes outside the file's part of the segment keep the frame's zeros, which is
				// how .bss gets cleared.
				if (a < ph.p_vaddr || a >= ph.p_vaddr + ph.p_filesz)
					continue;
				hw_phys_write(pa + off, img.data() + ph.p_offset + (a - ph.p_vaddr), 1);
			}
		}
	}
	return true;
}

RunResult
run_program(const std::string &path, uint64_t *mix, const sim::arm::CoreConfig *core,
    uint32_t fpexc)
{
	RunResult res;
	sim::Machine &m = sim::machine_create(*sim::board_find("DE2120"));
	if (core != nullptr) {
		sim::arm::core_install(m, *core);
		hw_vfp_write(HW_VFP_FPEXC, fpexc);
	}
	// Set after any core_install, so that the counts go to the core that will run.
	sim::arm::core_current()->mix = mix;
	UserSpace us;
	uint32_t entry;
	if (!us.load_elf(path, &entry, &res.zorvex_note, &res.error))
		return res;
	us.map_stack(16);
	us.enable_mmu();
	hw_uregs u = {};
	u.r[13] = kStackTop;
	u.r[15] = entry;
	u.cpsr = 0x10;
	uint64_t start = sim::arm::core_current()->retired;
	for (;;) {
		uint32_t exc = hw_user_run(&u);
		if (exc != HW_EXC_SWI) {
			char buf[160];
			snprintf(buf, sizeof buf, "exception %u at lr 0x%08x fsr 0x%x far 0x%08x insn 0x%08x",
			    exc, u.r[15], u.fsr, u.far, u.insn);
			res.error = buf;
			break;
		}
		uint32_t num;
		// In Thumb state the call number is the 8-bit immediate, with 0 meaning it is in r12.
		if (u.cpsr & 0x20) {
			num = u.insn & 0xff;
			if (num == 0)
				num = u.r[12];
		} else {
			uint32_t os = (u.insn >> 20) & 0xf;
			if (os != 0xa && os != 0) {
				res.error = "system call with a foreign operating-system field";
				break;
			}
			num = u.insn & 0x1ff;
		}
		// Carry clear reports success; the error paths set it again and put the error number in
		// r0.
		u.cpsr &= ~0x20000000u;
		if (num == 1) {
			res.status = (int)u.r[0];
			break;
		}
		if (num == 4) {
			// The descriptor in r0 is not looked at, so all writes end up in res.out.
			std::string tmp(u.r[2], '\0');
			uint32_t done, fsr, far;
			if (hw_user_access(u.r[1], tmp.data(), u.r[2], HW_UA_READ, &done, &fsr, &far) != 0) {
				u.r[0] = 14;	// EFAULT
				u.cpsr |= 0x20000000u;
			} else {
				res.out += tmp;
				u.r[0] = u.r[2];
			}
			continue;
		}
		u.r[0] = 78;	// ENOSYS
		u.cpsr |= 0x20000000u;
	}
	res.insns = sim::arm::core_current()->retired - start;
	sim::machine_destroy();
	return res;
}

bool
run_qemu(const std::string &path, std::string *out, double *seconds, const char *cpu)
{
	std::string cmd = std::string("qemu-arm -cpu ") + cpu + " " + path;
	auto t0 = std::chrono::steady_clock::now();
	FILE *p = popen(cmd.c_str(), "r");
	if (p == nullptr)
		return false;
	char buf[65536];
	size_t n;
	out->clear();
	while ((n = fread(buf, 1, sizeof buf, p)) > 0)
		out->append(buf, n);
	// The shell's nonzero status when qemu-arm is missing makes the result false, as does a
	// program that exits nonzero.
	int st = pclose(p);
	*seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	return st == 0;
}

} // namespace armtest
