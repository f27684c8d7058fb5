// Linux signal numbers and sets against the native ones. Linux names no
// real-time signal: its 32-63 have no native counterpart, while native
// 33-63 reach Linux as 32-62.
#include "sys/types.h"
#include "sys/signal.h"
#include "compat/linux/common/linux_signal.h"

namespace {

// Translates signal numbers and signal sets between Linux and native numbering. Two switch
// functions are evaluated at compile time into a pair of 64-entry tables, and the number and set
// conversions read those tables. An entry of 0 means no counterpart. The old-style set functions
// only split or join the two words and leave the mapping to the full set conversions.
constexpr int
n2l_one(int n)
{
	switch (n) {
	case 7: return 0;
	case 10: return 7;
	case 12: return 31;
	case 16: return 23;
	case 17: return 19;
	case 18: return 20;
	case 19: return 18;
	case 20: return 17;
	case 23: return 29;
	case 29: return 0;
	case 30: return 10;
	case 31: return 12;
	case 32: return 30;
	default: break;
	}
	return n >= 33 ? n - 1 : n;
}

constexpr int
l2n_one(int n)
{
	switch (n) {
	case 7: return 10;
	case 10: return 30;
	case 12: return 31;
	case 16: return 0;
	case 17: return 20;
	case 18: return 19;
	case 19: return 17;
	case 20: return 18;
	case 23: return 16;
	case 29: return 23;
	case 30: return 32;
	case 31: return 0;
	default: break;
	}
	return n >= 32 ? 0 : n;
}

struct sigmaps {
	int n2l[64], l2n[64];
	constexpr sigmaps() : n2l(), l2n()
	{
		for (int i = 0; i < 64; i++) {
			n2l[i] = n2l_one(i);
			l2n[i] = l2n_one(i);
		}
	}
};
constexpr sigmaps maps;
// The tables are not inverses everywhere: native 12 goes out as Linux 31, but Linux 31 comes in as
// 0.
static_assert(maps.n2l[33] == 32 && maps.l2n[16] == 0 && maps.l2n[31] == 0 &&
              maps.n2l[20] == 17 && maps.l2n[17] == 20);

} // namespace

int
native_to_linux_signo(int n)
{
	return n >= 0 && n < 64 ? maps.n2l[n] : 0;
}

int
linux_to_native_signo(int n)
{
	return n >= 0 && n < 64 ? maps.l2n[n] : 0;
}

void
linux_to_native_sigset(const linux_sigset_t *ls, sigset_t *ns)
{
	sigemptyset(ns);
	// Signals are numbered from 1, so the bit index is s - 1. A Linux bit without a native
	// counterpart is dropped silently.
	for (int s = 1; s < 64; s++)
		if ((ls->sig[(s - 1) / 32] & (1u << ((s - 1) % 32))) != 0 && maps.l2n[s] != 0)
			sigaddset(ns, maps.l2n[s]);
}

void
native_to_linux_sigset(const sigset_t *ns, linux_sigset_t *ls)
{
	ls->sig[0] = ls->sig[1] = 0;
	for (int s = 1; s < 64; s++)
		if (sigismember(ns, s) && maps.n2l[s] != 0) {
			const int t = maps.n2l[s];
			// Native 33 becomes 32, bit 31 of word 0; native 34 becomes 33, bit 0 of word 1.
			ls->sig[(t - 1) / 32] |= 1u << ((t - 1) % 32);
		}
}

void
linux_old_extra_to_native_sigset(const uint32_t *old, const uint32_t *extra, sigset_t *ns)
{
	const linux_sigset_t ls = {{*old, extra != nullptr ? *extra : 0}};
	linux_to_native_sigset(&ls, ns);
}

void
native_to_linux_old_extra_sigset(const sigset_t *ns, uint32_t *old, uint32_t *extra)
{
	linux_sigset_t ls;
	native_to_linux_sigset(ns, &ls);
	*old = ls.sig[0];
	if (extra != nullptr)
		*extra = ls.sig[1];
}
