// One instruction of a given architecture level, run after a line that
// shows the program got that far: on a core below the level the
// instruction is undefined (SIGILL) and nothing after it prints. The
// program itself is built for the lowest level (the probes are the only
// instructions above it, each in its own section, which the build's level
// check leaves out).
#include "lib.h"

#if defined(PROBE_CLZ)
static uint32_t
probe(uint32_t v)
{
	uint32_t r;
	__asm__ volatile(".pushsection level_probe, \"ax\", %%progbits\n"
	    ".arch armv5te\n"
	    "1: clz %0, %1\n"
	    "   b 2f\n"
	    ".arch armv4\n"
	    ".popsection\n"
	    "   b 1b\n"
	    "2:\n"
	    : "=r"(r) : "r"(v));
	return r;
}
#define PROBE_NAME "clz"
#elif defined(PROBE_BX)
// BX to the next instruction, in ARM state, and back.
static uint32_t
probe(uint32_t v)
{
	uint32_t r = v;
	__asm__ volatile(".pushsection level_probe, \"ax\", %%progbits\n"
	    ".arch armv4t\n"
	    "1: adr r12, 3f\n"
	    // Encoded by hand: the linker turns an assembled BX of an
	    // ARMv4 program into a MOV to pc.
	    "   .inst 0xe12fff1c\n"	// bx r12
	    "3: b 2f\n"
	    ".arch armv4\n"
	    ".popsection\n"
	    "   b 1b\n"
	    "2: add %0, %0, #1\n"
	    : "+r"(r) : : "r12");
	return r;
}
#define PROBE_NAME "bx"
#elif defined(PROBE_TBLX)
// Into Thumb state by BX, and back to ARM state by Thumb's BLX (ARMv5).
static uint32_t
probe(uint32_t v)
{
	uint32_t r = v;
	__asm__ volatile(".pushsection level_probe, \"ax\", %%progbits\n"
	    ".arch armv5te\n"
	    ".arm\n"
	    "1: adr r12, 3f + 1\n"
	    "   .inst 0xe12fff1c\n"	// bx r12
	    ".thumb\n"
	    "3: adr r3, 4f\n"
	    "   blx r3\n"
	    ".align 2\n"
	    ".arm\n"
	    "4: b 2f\n"
	    ".arch armv4\n"
	    ".popsection\n"
	    "   b 1b\n"
	    "2: add %0, %0, #2\n"
	    : "+r"(r) : : "r3", "r12", "lr");
	return r;
}
#define PROBE_NAME "tblx"
#elif defined(PROBE_LDREX)
// An exclusive increment: the value before, plus the store's status
// (0 when it succeeded) in bit 16.
static uint32_t word = 0x1233;

static uint32_t
probe(uint32_t v)
{
	uint32_t old, status, tmp;
	__asm__ volatile(".pushsection level_probe, \"ax\", %%progbits\n"
	    ".arch armv6\n"
	    "1: ldrex %0, [%3]\n"
	    "   add %2, %0, #1\n"
	    "   strex %1, %2, [%3]\n"
	    "   b 2f\n"
	    ".arch armv4\n"
	    ".popsection\n"
	    "   b 1b\n"
	    "2:\n"
	    : "=&r"(old), "=&r"(status), "=&r"(tmp) : "r"(&word) : "memory");
	return (old + v) | status << 16;
}
#define PROBE_NAME "ldrex"
#else
#error "no probe chosen"
#endif

int
main(void)
{
	out_str("probe " PROBE_NAME "\n");
	out_flush();
	out_hex(probe(0x00012345));
	out_nl();
#if defined(PROBE_LDREX)
	out_hex(word);
	out_nl();
#endif
	out_str("done\n");
	out_flush();
	return 0;
}
